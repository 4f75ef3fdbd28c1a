#pragma once

// The host of our own with the plug-in the build made, in plug-ins of the test's own: the built
// code with an archive packed from the members a test gives. Each test binary drives one flavour,
// the macOS bundle or the Windows module (PluginFlavour); what differs between them has a body per
// flavour in <flavour>/PluginFlavour.cpp. Each test case runs in a process of its own, so every
// test loads a plug-in that has never been set up.

#include "HostSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

using hostsim::App;
using hostsim::Callback;
using hostsim::Fault;
using hostsim::Frame;
using hostsim::FrameSettings;
using hostsim::Host;
using hostsim::HostOptions;
using hostsim::Instance;
using hostsim::World;

inline ArchiveMember Member(std::string name, std::string_view text) { return {std::move(name), Bytes(text)}; }

// config.xml from key and value pairs, in order.
std::string ConfigXml(const std::vector<std::pair<std::string, std::string>>& keys);

// Version 1.2.0 stage 3, deep and float colour, smart render; About "Test", registered as "Zarvel Test".
std::string DefaultConfig();

// ---- What differs between the flavours ----------------------------------------------------

enum class Flavour { MacBundle, WindowsModule };
// The flavour this binary drives.
extern const Flavour PluginFlavour;

// The plug-in the build made: the Zarvel bundle, or the AEVelmora2 module.
std::string BuiltPlugin();
// A plug-in of the built code inside parent with the archive where the flavour looks for it (a
// bundle's blob.dat, a module's "BLOB" resource), or without one; returns its path.
std::string WritePluginArchive(const std::filesystem::path& parent, const std::optional<std::vector<uint8_t>>& archive);
// Replaces the property list of a plug-in WritePluginArchive made; none removes it.
void SetPropertyList(const std::string& plugin, const std::optional<std::vector<uint8_t>>& list);
// A copy of the built plug-in whose module file (a bundle's executable) is cut short; returns the
// plug-in's path, and the module file's in `moduleFile`.
std::string WriteCutPlugin(const std::filesystem::path& parent, Cut cut, std::string& moduleFile);
// Where the host reads a plug-in's property list, as it names the place.
std::string PropertyListPlace(const std::string& plugin);
// The property that names the entry point of this flavour (mi64 or 8664), and of the other one.
extern const uint32_t PluginCodeKey;
extern const uint32_t OtherCodeKey;

// ---- The same for both ---------------------------------------------------------------------

// The built plug-ins of both flavours, and the velmora tool.
std::string BuiltBundle();
std::string BuiltModule();
std::string VelmoraTool();

// A path as one word of a shell command line.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Runs a command line; its exit status, with standard output and error together in output.
int RunCommand(const std::string& command, std::string& output);

// What a child process runs a program under: limits set in the child, and another user (0: the
// test's own). SIGXFSZ has its default action there, whatever the test process does with it.
struct ChildLimits {
  rlim_t fileSize = RLIM_INFINITY;
  rlim_t processes = RLIM_INFINITY;
  uid_t user = 0;
};
// How a program run as a child ended: its wait status (exit 125 when the limits could not be
// set), what it printed on standard output and error together, and its peak resident memory.
struct Finished {
  int waitStatus = -1;
  std::string output;
  uint64_t peakBytes = 0;
  // The status it exited with; -1 when a signal ended it.
  int exitStatus() const { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }
};
// Runs the program argv[0] with its arguments as a process of its own, without a shell.
Finished RunProcess(const std::vector<std::string>& argv, const ChildLimits& limits = {});

// The keys of an effect's config.xml that its property list is written from: the version and
// flags given, the packaged effect's name, category and match prefix.
std::vector<std::pair<std::string, std::string>> EffectKeys(const std::string& major, const std::string& minor,
                                                            const std::string& build, const std::string& stage,
                                                            const std::string& flags, const std::string& flags2);

// A shader of the archive: name.frag.
inline ArchiveMember ShaderMember(const std::string& name, std::string_view source) {
  return Member(name + ".frag", source);
}

// Samples the input unchanged.
inline const char* const PassShader =
    "uniform sampler2D sInput0;\n"
    "void main() { gl_FragColor = texture2D(sInput0, gl_TexCoord[0].xy); }\n";

// A script whose set-up makes one float parameter, "gain": enough for the tests of the set-up
// commands, which look at what the plug-in declares rather than at what it draws.
inline const char* const GainScript = "function setup() { QV_initParam('gain', QV_Type.FLOAT, 'Gain'); }";

// Script text: nearest(t) makes a texture or render target sample without filtering, so that
// every depth passes through a pass exactly.
inline const char* const NearestFunction =
    "function nearest(t) {\n"
    "  QV_setTextureParam(t, QV_GL.TEXTURE_MIN_FILTER, QV_GL.NEAREST);\n"
    "  QV_setTextureParam(t, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);\n"
    "}\n";

// A script whose draw() samples the named texture through one shader, with nearest filtering
// so that every depth passes through exactly, into the instance's render target, flipped so that
// the host's top row stays on top.
std::string OnePassScript(const std::string& shader);

// A script whose frames tell which engine objects made them. draw() writes the instance's render
// target and input texture, by their numbers within their kinds (1 for the first of each), into
// every pixel as (A, R, G, B) = (1, target, input, 0); float frames hold the numbers exactly. The
// output is as many rows taller than the input as the render target's number, as preRender sees
// it. The script makes no render target or texture of its own, and one float parameter, "Gain".
extern const char* const TagsScript;
// The shader "tags" that TagsScript draws with.
inline ArchiveMember TagsShader() {
  return ShaderMember("tags", "uniform vec2 tags;\nvoid main() { gl_FragColor = vec4(tags.x, tags.y, 0.0, 1.0); }\n");
}

// Host 16-bit channels (0 to 32768) as the engine's textures widen them and the render path
// narrows them back.
uint16_t Widen16(uint16_t host);
uint16_t Narrow16(uint16_t engine);

// Channel values of a world, whatever its depth: bytes, 16-bit values or floats as doubles.
std::vector<double> Channels(const World& world);
// A world of w x h pixels whose channels follow a pattern that differs in every channel, row
// and column, with values valid at its depth (alpha included).
std::unique_ptr<World> PatternWorld(A_long width, A_long height, int bpc, A_long padding = 0);

// The paths a frame takes: After Effects' classic and SmartFX paths, and Premiere Pro's.
enum class Path { AfterEffects, SmartFX, Premiere };

inline const char* PathName(Path path) {
  return path == Path::AfterEffects ? "AfterEffects" : path == Path::SmartFX ? "SmartFX" : "Premiere";
}

inline void PrintTo(Path path, std::ostream* os) { *os << PathName(path); }

inline HostOptions OptionsFor(Path path) {
  HostOptions options;
  options.app = path == Path::Premiere ? App::Premiere : App::AfterEffects;
  return options;
}

inline FrameSettings SettingsFor(Path path) {
  FrameSettings settings;
  settings.smart = path == Path::SmartFX;
  return settings;
}

class HostTest : public ::testing::Test {
protected:
  void TearDown() override;

  // A plug-in of the built code with an archive of the members.
  std::string Plugin(const std::vector<ArchiveMember>& members);
  std::string ScriptPlugin(const std::string& script, const std::string& config = DefaultConfig());
  // One with the archive's bytes exactly as given, or none at all.
  std::string PluginWithArchive(const std::optional<std::vector<uint8_t>>& archive);

  // Loads the plug-in into a new host; no command is sent yet.
  Host& Start(const std::string& plugin, HostOptions options = {});
  Host& StartScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());
  // As StartScript, then GLOBAL_SETUP and PARAMS_SETUP, both expected to succeed.
  Host& SetUpScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());

  // As SetUpScript with shaders, then an instance made as the host makes one (SEQUENCE_SETUP,
  // and UPDATE_PARAMS_UI, which the effect asks for).
  Instance& SetUpEffect(const std::string& script, const std::vector<ArchiveMember>& shaders, HostOptions options = {},
                        const std::string& config = DefaultConfig());

  // A command from another thread gets through the entry point in time: no command left the
  // entry lock held.
  bool EntryLockFree();

  // GLOBAL_SETUP of a plug-in running GainScript, which must succeed having asked for the
  // platform-data selectors given, in order, to find its archive: the effect registers as
  // "Zarvel Test" at its version 1.2.0 stage 3.
  void ExpectArchiveFoundThrough(const std::vector<A_long>& selectors, HostOptions options = {});

  // Whatever a test provoked, the plug-in must never break the interface; tests that provoke a
  // violation on purpose clear this.
  bool expectNoViolations = true;

  TempDir dir;
  std::unique_ptr<hostsim::Module> module;
  std::unique_ptr<Host> host;
  Instance instance;

private:
  int plugins = 0;
};

class ListWriter : public HostTest {
protected:
  // Runs the property-list writer on a config.xml with the entry property code (mi64, 8664); its
  // exit status, its messages in output.
  int WriteList(const std::string& config, const std::filesystem::path& list, uint32_t code, std::string& output);
};

// A plug-in the host refuses before it runs any of its code, and part of the message it gives.
// The cases of each flavour are instantiated beside its tests.
class RefusedPlugins;
struct RefusedPlugin {
  const char* name;
  // Makes the plug-in; returns its path.
  std::function<std::string(RefusedPlugins&)> make;
  std::string message;
};

inline void PrintTo(const RefusedPlugin& c, std::ostream* os) { *os << c.name; }

class RefusedPlugins : public HostTest, public ::testing::WithParamInterface<RefusedPlugin> {
public:
  const std::filesystem::path& folder() const { return dir.path(); }
  // A plug-in of the built code whose property list is the given one, or none.
  std::string PluginWithList(const std::optional<std::vector<uint8_t>>& list);
};

// What a command left current on a thread where `caller` was current (null: none): the caller's
// context, or on Windows none when the command used the plug-in's context. Never the plug-in's.
bool CallerContextKept(const GLTestContext* caller);

}  // namespace velmora::test
