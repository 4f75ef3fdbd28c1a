#pragma once

// The host of our own with the Zarvel module the build made, in bundles of the test's own: the
// module binary with an archive packed from the members a test gives. Each test case runs in a
// process of its own, so every test loads a module that has never been set up.

#include "HostSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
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

// The bundle the build made, and the velmora tool.
std::string BuiltBundle();
std::string VelmoraTool();

// Runs a command line; its exit status, with standard output and error together in output.
int RunCommand(const std::string& command, std::string& output);

// A shader of the archive: name.frag.
inline ArchiveMember ShaderMember(const std::string& name, std::string_view source) {
  return Member(name + ".frag", source);
}

// Samples the input unchanged.
inline const char* const PassShader =
    "uniform sampler2D sInput0;\n"
    "void main() { gl_FragColor = texture2D(sInput0, gl_TexCoord[0].xy); }\n";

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

// Host 16-bit channels (0 to 32768) as the engine's textures widen them and the render path
// narrows them back.
uint16_t Widen16(uint16_t host);
uint16_t Narrow16(uint16_t engine);

// Channel values of a world, whatever its depth: bytes, 16-bit values or floats as doubles.
std::vector<double> Channels(const World& world);
// A world of w x h pixels whose channels follow a pattern that differs in every channel, row
// and column, with values valid at its depth (alpha included).
std::unique_ptr<World> PatternWorld(A_long width, A_long height, int bpc, A_long padding = 0);

class HostTest : public ::testing::Test {
protected:
  void TearDown() override;

  // A bundle holding the built module and an archive of the members.
  std::string Bundle(const std::vector<ArchiveMember>& members);
  std::string ScriptBundle(const std::string& script, const std::string& config = DefaultConfig());

  // Loads the bundle into a new host; no command is sent yet.
  Host& Start(const std::string& bundle, HostOptions options = {});
  Host& StartScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());
  // As StartScript, then GLOBAL_SETUP and PARAMS_SETUP, both expected to succeed.
  Host& SetUpScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());

  // As SetUpScript with shaders, then an instance made as the host makes one (SEQUENCE_SETUP,
  // and UPDATE_PARAMS_UI, which the effect asks for).
  Instance& SetUpEffect(const std::string& script, const std::vector<ArchiveMember>& shaders,
                        HostOptions options = {}, const std::string& config = DefaultConfig());

  // A command from another thread gets through the entry point in time: no command left the
  // entry lock held.
  bool EntryLockFree();

  // Whatever a test provoked, the plug-in must never break the interface; tests that provoke a
  // violation on purpose clear this.
  bool expectNoViolations = true;

  TempDir dir;
  std::unique_ptr<hostsim::Module> module;
  std::unique_ptr<Host> host;
  Instance instance;

private:
  int bundles = 0;
};

}  // namespace velmora::test
