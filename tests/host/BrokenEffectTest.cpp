// A broken effect never looks like a working one: the command that meets the fault (the global
// set-up for the archive, the configuration, the script's set-up and the shaders; the frame for
// the script's per-frame calls, the frame's size and its inputs) fails, and the host is asked to
// show a message that names the cause. Through the real module, on every path of both hosts, and
// through the velmora tool.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include "BlobReader.h"
#include "ImageFiles.h"

#include <cstring>
#include <filesystem>
#include <tuple>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// The members of an effect that works: one pass over the input.
std::vector<ArchiveMember> Working() {
  return {ShaderMember("pass", PassShader), Member("fx.js", OnePassScript("pass")),
          Member("config.xml", DefaultConfig())};
}

// The working effect with one member replaced, or left out (nullopt).
std::vector<ArchiveMember> With(const std::string& name, const std::optional<std::string>& text) {
  std::vector<ArchiveMember> members = Working();
  std::erase_if(members, [&](const ArchiveMember& m) { return m.name == name; });
  if (text) members.push_back(Member(name, *text));
  return members;
}

std::optional<std::vector<uint8_t>> Archive(const std::vector<ArchiveMember>& members) { return WriteArchive(members); }

// The working effect's archive with the first byte of a member's stored data inverted: its
// directory entry and checksum no longer match what it holds.
std::optional<std::vector<uint8_t>> DamagedMember(const std::string& name) {
  std::vector<uint8_t> zip = WriteArchive(Working(), false);
  for (size_t at = 0; at + 30 <= zip.size(); ++at) {
    if (std::memcmp(&zip[at], "PK\3\4", 4) != 0) continue;
    // A local header: 30 bytes, the name, the extra field, then the data.
    const size_t nameLength = zip[at + 26] | size_t(zip[at + 27]) << 8;
    const size_t extraLength = zip[at + 28] | size_t(zip[at + 29]) << 8;
    if (std::string(zip.begin() + long(at) + 30, zip.begin() + long(at + 30 + nameLength)) != name) continue;
    zip.at(at + 30 + nameLength + extraLength) ^= 0xFF;
    return BlobReader::Scramble(zip);
  }
  throw std::runtime_error("no member " + name);
}

// A script that declares one line per line of text, so that the line of a fault is known.
std::string Script(const std::string& preRender, const std::string& draw) {
  return "var shader;\n"                                           // line 1
         "function setup() { shader = QV_initShader('pass'); }\n"  // line 2
         "function preRender(w, h) {\n"                            // line 3
         "  " +
         preRender +
         "\n"  // line 4
         "}\n"
         "function draw() {\n"  // line 6
         "  " +
         draw +
         "\n"  // line 7
         "  QV_setShaderParamVal(shader, 'sInput0', QV_getSequenceTexture());\n"
         "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
         "}\n";
}

// The command that meets the fault.
enum class Meets { GlobalSetup, FrameSetup, Render };

struct BrokenCase {
  const char* name;
  std::function<std::optional<std::vector<uint8_t>>()> archive;  // nullopt: the plug-in carries none
  Meets meets;
  PF_Err code;
  std::vector<std::string> message;  // the parts the message holds, in order
};

void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const std::vector<BrokenCase>& BrokenCases() {
  static const std::vector<BrokenCase> cases = {
      // The archive.
      {"NoArchive",
       [] { return std::optional<std::vector<uint8_t>>(); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"No effect archive: ",
        " is missing or empty.\nconfig.xml is not in the working folder either.\n"
        "fx.js is not in the working folder either."}},
      {"EmptyArchive",
       [] { return std::optional(std::vector<uint8_t>()); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"No effect archive: ", " is missing or empty."}},
      {"TruncatedArchive",
       [] {
         std::vector<uint8_t> bytes = *Archive(Working());
         bytes.resize(bytes.size() / 2);
         return std::optional(bytes);
       },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"No effect archive: ", " is no effect archive, or a damaged one."}},
      {"RandomArchive",
       [] {
         std::vector<uint8_t> bytes(4096);
         uint32_t x = 12345;
         for (uint8_t& b : bytes) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
         return std::optional(bytes);
       },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"No effect archive: ", " is no effect archive, or a damaged one."}},
      {"DamagedScript",
       [] { return DamagedMember("fx.js"); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"fx.js in the effect archive is damaged."}},
      {"DamagedShader",
       [] { return DamagedMember("pass.frag"); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"pass.frag in the effect archive is damaged.\nShader \"pass\"\nShader file not found or shader is empty!"}},
      // The script.
      {"NoScript",
       [] { return Archive(With("fx.js", std::nullopt)); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"The effect archive holds no fx.js."}},
      {"EmptyScript",
       [] { return Archive(With("fx.js", "")); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"fx.js in the effect archive is empty."}},
      {"SyntaxError",
       [] { return Archive(With("fx.js", "var a;\nfunction setup( {\n")); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in set-up: SyntaxError: expected identifier (fx.js line 2)"}},
      {"ThrowsInSetup",
       [] { return Archive(With("fx.js", "var a;\nfunction setup() {\n  throw new Error('no tint');\n}\n")); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in set-up: Error: no tint (fx.js line 3)"}},
      {"ThrowsInPreRender",
       [] { return Archive(With("fx.js", Script("throw new Error('too early');", ""))); },
       Meets::FrameSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in preRender(): Error: too early (fx.js line 4)"}},
      {"ThrowsAValueInDraw",
       [] { return Archive(With("fx.js", Script("", "throw 'no frame today';"))); },
       Meets::Render,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in draw(): no frame today"}},
      {"CallsAnUndefinedFunctionInDraw",
       [] { return Archive(With("fx.js", Script("", "blur(3);"))); },
       Meets::Render,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in draw(): ReferenceError: identifier 'blur' undefined (fx.js line 7)"}},
      {"NoDraw",
       [] { return Archive(With("fx.js", "function setup() {}")); },
       Meets::Render,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Script error in draw(): ReferenceError: identifier 'draw' undefined"}},
      // The shaders.
      {"ShaderDoesNotCompile",
       [] { return Archive(With("pass.frag", "void main() { gl_FragColor = nope; }\n")); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Shader \"pass\"\nShader compilation failed:\n", "nope"}},
      {"ShaderDoesNotLink",
       [] { return Archive(With("pass.frag", "uniform float amount;\n")); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Shader \"pass\"\nProgram linking failed:\n"}},
      {"ShaderMissing",
       [] { return Archive(With("pass.frag", std::nullopt)); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"Shader \"pass\"\nShader file not found or shader is empty!"}},
      // The configuration. A malformed one is an exception inside the engine's set-up.
      {"MalformedConfig",
       [] { return Archive(With("config.xml", "<MAJOR_VERSION>1</MAJOR_VERSION>\n<FLAGS>0</FLAGS> stray\n")); },
       Meets::GlobalSetup,
       PF_Err_INVALID_CALLBACK,
       {"config.xml is malformed: ", " (line 2)."}},
      {"NoConfig",
       [] { return Archive(With("config.xml", std::nullopt)); },
       Meets::GlobalSetup,
       PF_Err_INTERNAL_STRUCT_DAMAGED,
       {"The effect archive holds no config.xml."}},
  };
  return cases;
}

// The parts in order, each after the one before.
::testing::AssertionResult HoldsInOrder(const std::string& text, const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const std::string& part : parts) {
    const size_t found = text.find(part, at);
    if (found == std::string::npos)
      return ::testing::AssertionFailure() << "\"" << part << "\" is not in \"" << text << "\"";
    at = found + part.size();
  }
  return ::testing::AssertionSuccess();
}

class BrokenEffects : public HostTest, public ::testing::WithParamInterface<std::tuple<BrokenCase, Path>> {
protected:
  void SetUp() override {
    // The working folder holds no effect files: a plug-in without an archive finds nothing there.
    cwd.emplace(empty.path());
  }
  TempDir empty;
  std::optional<WorkingDirectory> cwd;
};

// The command meeting the fault returns its code and asks the host to show what failed; the
// commands before it succeed, and no frame the effect did not render reaches the output.
TEST_P(BrokenEffects, FailWithTheirCause) {
  const auto& [c, path] = GetParam();
  Start(PluginWithArchive(c.archive()), OptionsFor(path));
  const PF_Err setup = host->globalSetup();
  if (c.meets == Meets::GlobalSetup) {
    EXPECT_EQ(setup, c.code);
    ASSERT_FALSE(host->records().messages.empty());
    EXPECT_TRUE(HoldsInOrder(host->records().messages.back(), c.message));
    EXPECT_EQ(host->globalData(), nullptr);
    return;
  }
  ASSERT_EQ(setup, PF_Err_NONE) << host->records().messages.back();
  ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  auto input = PatternWorld(4, 3, 8);
  Frame frame(*host, instance, *input, SettingsFor(path));
  EXPECT_EQ(frame.run(), c.code);
  const bool smart = path == Path::SmartFX;
  const std::string command =
      c.meets == Meets::FrameSetup ? (smart ? "SMART_PRE_RENDER" : "FRAME_SETUP") : (smart ? "SMART_RENDER" : "RENDER");
  EXPECT_TRUE(HoldsInOrder(frame.error, {command + " failed with " + hostsim::ErrorName(c.code) + ": "}));
  EXPECT_TRUE(HoldsInOrder(frame.error, c.message));
  if (frame.output) {
    EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(4 * 3 * 4, 0));
  }
  EXPECT_EQ(host->records().copies, 0);
}

// Every case under both hosts, and on the SmartFX path where the fault is met by a frame: the
// set-up is the same whichever path the frames take later.
std::vector<std::tuple<BrokenCase, Path>> CasesOnPaths() {
  std::vector<std::tuple<BrokenCase, Path>> cases;
  for (const BrokenCase& c : BrokenCases())
    for (Path path : {Path::AfterEffects, Path::SmartFX, Path::Premiere})
      if (path != Path::SmartFX || c.meets != Meets::GlobalSetup) cases.emplace_back(c, path);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenEffects, ::testing::ValuesIn(CasesOnPaths()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + PathName(std::get<1>(info.param));
});

class BrokenEffectTool : public HostTest, public ::testing::WithParamInterface<BrokenCase> {};

// velmora render prints the plug-in's message and exits with 1, writing nothing; velmora info does
// the same for a fault of the set-up, which is all it runs.
TEST_P(BrokenEffectTool, SaysWhyAndWritesNothing) {
  const BrokenCase& c = GetParam();
  const fs::path work = dir.path() / "work";
  fs::create_directories(work);
  WorkingDirectory cwd(work);
  const std::string plugin = PluginWithArchive(c.archive());
  const fs::path in = dir.path() / "in.png", out = dir.path() / "out.png";
  WriteFile(in, PngBytes(4, 3, 4, std::vector<uint8_t>(4 * 3 * 4, 200)));
  std::string output;
  EXPECT_EQ(
      RunCommand(VelmoraTool() + " render '" + plugin + "' --in '" + in.string() + "' --out '" + out.string() + "'",
                 output),
      1)
      << output;
  EXPECT_TRUE(HoldsInOrder(output, c.message));
  EXPECT_EQ(output.find("wrote"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(out));

  const int status = RunCommand(VelmoraTool() + " info '" + plugin + "'", output);
  if (c.meets == Meets::GlobalSetup) {
    EXPECT_EQ(status, 1) << output;
    EXPECT_TRUE(
        HoldsInOrder(output, {"velmora info: error: GLOBAL_SETUP failed with " + hostsim::ErrorName(c.code) + ": "}));
    EXPECT_TRUE(HoldsInOrder(output, c.message));
  } else {
    EXPECT_EQ(status, 0) << output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenEffectTool, ::testing::ValuesIn(BrokenCases()), NamedBy(&BrokenCase::name));

}  // namespace
}  // namespace velmora::test
