/*
 * Tests the global set-up that reads fx.js, config.xml and shaders from an effect package and runs
 * the script's setup(). These cases check what reaches the host: parameters, shader resources,
 * packed version, flags and strings, and how handles are numbered. Parameterised suites cover the
 * working-directory fallback, the packing of config numbers, and failing scripts, where set-up
 * still succeeds with whatever the script created. A malformed config or a missing GL context
 * stops set-up.
 */
#include "ParamNames.h"
#include "PluginTestSupport.h"

#include "Shader.h"

#include <cstdlib>

namespace velmora::test {
namespace {

// Uses the prelude's constants and both shorthand forms, and loads its shader by name.
const char* const ArchiveScript =
    "import Q;\n"
    "var p, s;\n"
    "function setup() {\n"
    "  p = Q.V.initParam('fromArchive', QV_Type.FLOAT, 'From archive');\n"
    "  Q.V.setParamValue(p, QV_GL.REPEAT + QV_ParamFlags.RemoveScale);\n"
    "  s = QV_initShader('pass');\n"
    "}\n";

// Written to the working directory so a test can tell which source was read: its parameter is
// named fromDisk, not fromArchive.
const char* const DiskScript =
    "function setup() {\n"
    "  QV_setParamValue(QV_initParam('fromDisk', QV_Type.FLOAT), QV_GL.CLAMP_TO_EDGE);\n"
    "  QV_initShader('pass');\n"
    "}\n";

using GlobalSetup = PluginTest;

TEST_F(GlobalSetup, ReadsScriptConfigAndShadersFromTheArchive) {
  // What lies in the working directory is not consulted once the archive is open.
  WriteFile(dir.path() / "cwd" / "fx.js", Bytes(DiskScript));
  WriteFile(dir.path() / "cwd" / "config.xml", Bytes("<AGEP_ID>Disk</AGEP_ID>"));
  WorkingDirectory cwd(dir.path() / "cwd");
  GLTestContext caller;

  ASSERT_TRUE(SetUpScript(ArchiveScript, {Member("pass.frag", PassShader)}));
  EXPECT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));

  ASSERT_EQ(plugin.getNumParams(), 1u);
  const Parameter& p = plugin.getParamDesc(0);
  EXPECT_EQ(p.name, "fromArchive");
  EXPECT_EQ(p.label, "From archive");
  // The first parameter handle is the 0x01000000 kind tag plus the lowest free number, 1.
  EXPECT_EQ(p.id, 0x01000001u);
  // The script added two prelude constants, and the sum lands in float lane 0.
  EXPECT_EQ(p.value.f[0], float(0x2901 + 32));
  // Sequence 0 was cloned after setup(): the host's reads find its copy.
  EXPECT_EQ(&p, &context().GetSequence(0)->GetParamById(0x01000001u));

  EXPECT_EQ(plugin.getErrorText(), "");
  const Shader& shader = context().GetResource<Shader>(0x02000001u);
  EXPECT_TRUE(shader.usable());

  // Packed from DefaultConfig: major 2 in bits 0 to 5, minor 1 from bit 6, build 7 from bit 14 and
  // stage 3 from bit 30.
  EXPECT_EQ(plugin.getVersion(), 2u | (1u << 6) | (7u << 14) | (3u << 30));
  // FLAGS is " 12 " in DefaultConfig; the blanks around the number do not stop it being read.
  EXPECT_EQ(plugin.getFlags(), 12u);
  EXPECT_EQ(plugin.getFlags2(), 33554432u);
  EXPECT_EQ(plugin.getString(ABOUT), "Tests & more");
  EXPECT_EQ(plugin.getString(AGEP_ID), "Zarvel Test");
  // String slots the config does not fill come back empty.
  EXPECT_EQ(plugin.getString(PluginString(1)), "");
  EXPECT_EQ(plugin.getString(PluginString(7)), "");
  EXPECT_EQ(plugin.getNumFeedbackFrames(), 0u);
  EXPECT_TRUE(plugin.isInputRequested());
  EXPECT_EQ(plugin.flatten(nullptr), nullptr);
}

// Lowest free handles per kind, reuse after release, sentinels and tags without a factory, all as
// the script sees them; a restart of the engine hands out the same numbers again.
const char* const HandleScript =
    "function setup() {\n"
    "  var a = QV_initParam('a', 1), b = QV_initParam('b', 1), c = QV_initParam('c', 1);\n"
    "  QV_release(b);\n"
    "  var d = QV_initParam('d', 1), e = QV_initParam('e', 1);\n"
    "  var r1 = QV_initRenderTarget(4, 4, 8), r2 = QV_initRenderTarget(4, 4, 8);\n"
    "  QV_release(r1);\n"
    "  var r3 = QV_initRenderTarget(4, 4, 8);\n"
    "  var h = QV_initParam('handles', QV_Type.COLOR);\n"
    "  QV_setParamValue(h, [d - 0x01000000, e - 0x01000000, r3 - 0x03000000, r2 - 0x03000000]);\n"
    "  var ok = QV_initParam('ok', QV_Type.BOOL);\n"
    "  QV_setParamValue(ok, QV_getParamValue(0x01000077) === false && QV_getParamValue(r2) === false &&\n"
    "      QV_release(0) && QV_release(0x05000001) && QV_release(0x7F000001) && QV_release(0x03000077) &&\n"
    "      QV_getParamValue(b) === QV_getParamValue(d));\n"
    "}\n";

// Run 0 checks the handles after the first set-up and run 1 after resetup() restarted the engine;
// both must give the same numbers.
TEST_F(GlobalSetup, HandlesAreLowestFreeAndStartAgainWithTheEngine) {
  ASSERT_TRUE(SetUpScript(HandleScript));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ASSERT_EQ(plugin.getNumParams(), 6u);
    // The host order follows the handle number, so d sits between a and c because it reuses b's
    // freed number 2.
    const char* names[] = {"a", "d", "c", "e", "handles", "ok"};
    for (unsigned i = 0; i < 6; ++i) {
      EXPECT_EQ(plugin.getParamDesc(i).name, names[i]);
      EXPECT_EQ(plugin.getParamDesc(i).id, 0x01000001u + i);
    }
    // d took 2 and e took 4, since 1 to 3 were in use; releasing r1 freed render-target number 1
    // for r3, while r2 kept 2.
    EXPECT_EQ(Value("handles", 0), 2.0f);
    EXPECT_EQ(Value("handles", 1), 4.0f);
    EXPECT_EQ(Value("handles", 2), 1.0f);
    EXPECT_EQ(Value("handles", 3), 2.0f);
    // ok is 1 only if every check in the script held: unknown handles and render targets read as
    // false, releasing the zero sentinel or handles of tags without a factory returns true, and
    // b's stale handle reads d's value.
    EXPECT_EQ(Param("ok").value.i[0], 1);
    // An index past the last parameter yields the shared sentinel.
    EXPECT_EQ(&plugin.getParamDesc(6), &Parameter::invalid);
    ASSERT_TRUE(plugin.resetup());
  }
}

// How the package's archive is presented: absent, arbitrary bytes, or five bytes that start with
// the zip local-file signature.
enum class Blob { Missing, NotAZip, FiveBytes };

class FileSystemFallback : public PluginTest, public ::testing::WithParamInterface<Blob> {};

TEST_P(FileSystemFallback, ReadsFromTheWorkingDirectory) {
  std::optional<std::vector<uint8_t>> archive;
  if (GetParam() == Blob::NotAZip) archive = Bytes("this is no archive, scrambled or not");
  if (GetParam() == Blob::FiveBytes) archive = Bytes("PK\x03\x04!");

  WriteFile(dir.path() / "cwd" / "fx.js", Bytes(DiskScript));
  WriteFile(dir.path() / "cwd" / "config.xml", Bytes("<MAJOR_VERSION>4</MAJOR_VERSION><AGEP_ID>Disk</AGEP_ID>"));
  WriteFile(dir.path() / "cwd" / "pass.frag", Bytes(PassShader));
  WorkingDirectory cwd(dir.path() / "cwd");

  // In each archive case, set-up still succeeds by reading fx.js, config.xml and pass.frag from
  // the working directory.
  ASSERT_TRUE(SetUpArchiveBytes(archive));
  ASSERT_EQ(plugin.getNumParams(), 1u);
  EXPECT_EQ(plugin.getParamDesc(0).name, "fromDisk");
  EXPECT_EQ(plugin.getParamDesc(0).value.f[0], float(0x812F));
  EXPECT_TRUE(context().GetResource<Shader>(0x02000001u).usable());
  // Only MAJOR_VERSION is given, so the packed version is just 4 in the low bits.
  EXPECT_EQ(plugin.getVersion(), 4u);
  EXPECT_EQ(plugin.getString(AGEP_ID), "Disk");
}

std::string BlobName(const ::testing::TestParamInfo<Blob>& info) {
  static const char* const names[] = {"Missing", "NotAZip", "FiveBytes"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Archives, FileSystemFallback, ::testing::Values(Blob::Missing, Blob::NotAZip, Blob::FiveBytes),
                         BlobName);

struct ConfigCase {
  const char* name;
  const char* major;
  const char* minor;
  const char* build;
  const char* stage;
  const char* flags;
  uint32_t version;
  uint32_t flagsValue;
};

class ConfigNumbers : public PluginTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigNumbers, PackAndConvert) {
  const ConfigCase& c = GetParam();
  std::string config = std::string("<MAJOR_VERSION>") + c.major + "</MAJOR_VERSION><MINOR_VERSION>" + c.minor +
                       "</MINOR_VERSION><BUILD_VERSION>" + c.build + "</BUILD_VERSION><STAGE_VERSION>" + c.stage +
                       "</STAGE_VERSION><FLAGS>" + c.flags + "</FLAGS>";
  ASSERT_TRUE(SetUpBundle({Member("fx.js", "function setup() {}"), Member("config.xml", config)}));
  EXPECT_EQ(plugin.getVersion(), c.version);
  EXPECT_EQ(plugin.getFlags(), c.flagsValue);
  EXPECT_EQ(plugin.getFlags2(), 0u);
}

// Fields are masked to 6, 8, 16 and 2 bits. MajorTooLarge keeps 65 & 63 = 1 and StageTooLarge
// keeps 4 & 3 = 0. MinorAndBuildTooLarge drops 256 and 65536 to 0 and leaves 2 << 30. A build of
// -1 fills its 16 bits, giving 0x3FFFC000, and FLAGS of -1 reads as 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Values, ConfigNumbers,
    ::testing::Values(ConfigCase{"InRange", "2", "1", "7", "3", " 12 ", 2u | (1u << 6) | (7u << 14) | (3u << 30), 12u},
                      // Bits that do not fit their field fall off.
                      ConfigCase{"MajorTooLarge", "65", "0", "0", "0", "", 1u, 0u},
                      ConfigCase{"StageTooLarge", "0", "0", "0", "4", "x", 0u, 0u},
                      ConfigCase{"AllFull", "63", "255", "65535", "1", "4294967295", 0x7FFFFFFFu, 0xFFFFFFFFu},
                      ConfigCase{"MinorAndBuildTooLarge", "0", "256", "65536", "2", "-1", 2u << 30, 0xFFFFFFFFu},
                      // Leading blanks and a sign are read; reading stops at the first non-digit.
                      ConfigCase{"BlanksSignAndText", "  +5", "3rd", "", "", "\t7 8", 5u | (3u << 6), 7u},
                      ConfigCase{"NegativeBuild", "", "", "-1", "", "abc", 0x3FFFC000u, 0u}),
    NamedBy(&ConfigCase::name));

// Without config.xml the script still runs; every number is 0 and every text is empty.
TEST_F(GlobalSetup, MissingConfigGivesZerosAndEmptyTexts) {
  ASSERT_TRUE(SetUpBundle({Member("fx.js", "function setup() { QV_initParam('a', 1); }")}));
  EXPECT_EQ(plugin.getNumParams(), 1u);
  EXPECT_EQ(plugin.getVersion(), 0u);
  EXPECT_EQ(plugin.getFlags(), 0u);
  EXPECT_EQ(plugin.getString(ABOUT), "");
  EXPECT_EQ(plugin.getString(AGEP_ID), "");
}

// The stray text and the unclosed FLAGS make the config unparseable. SetUpBundle lets the
// exception out, and the script never runs.
TEST_F(GlobalSetup, MalformedConfigThrowsAndChangesNothing) {
  bool threw = false;
  try {
    SetUpBundle({Member("fx.js", "function setup() { QV_initParam('a', 1); }"),
                 Member("config.xml", "<MAJOR_VERSION>1</MAJOR_VERSION> stray text <FLAGS>")});
  } catch (const std::exception&) {
    threw = true;
  }
  EXPECT_TRUE(threw);
  EXPECT_EQ(plugin.getVersion(), 0u);
  EXPECT_EQ(plugin.getString(AGEP_ID), "");
  EXPECT_EQ(plugin.getNumParams(), 0u);
  EXPECT_FALSE(context().initialized);
  // No GL context was made.
  EXPECT_FALSE(plugin.lockFrame());
}

// Setting NoGLContextKnob to 1 makes GL context creation fail, so set-up reports false and no
// parameter is made.
TEST_F(GlobalSetup, FailsWithoutARenderer) {
  setenv(NoGLContextKnob, "1", 1);
  EXPECT_FALSE(SetUpScript("function setup() { QV_initParam('a', 1); }"));
  unsetenv(NoGLContextKnob);
  EXPECT_EQ(plugin.getNumParams(), 0u);
  EXPECT_FALSE(context().initialized);
  // The configuration was read before the context failed.
  EXPECT_EQ(plugin.getString(AGEP_ID), "Zarvel Test");
}

struct ScriptCase {
  const char* name;
  const char* script;  // null: no fx.js in the archive
  unsigned params;
  const char* error;  // the start of the error text
};

class FailingScripts : public PluginTest, public ::testing::WithParamInterface<ScriptCase> {};

// The set-up goes on with whatever the script created, and the error text says what failed.
TEST_P(FailingScripts, StillSetUpWithWhateverTheScriptCreatedAndSayWhy) {
  std::vector<ArchiveMember> members = {Member("config.xml", DefaultConfig)};
  if (GetParam().script) members.push_back(Member("fx.js", GetParam().script));
  EXPECT_TRUE(SetUpBundle(members));
  EXPECT_EQ(plugin.getNumParams(), GetParam().params);
  EXPECT_TRUE(context().initialized);
  // rfind from position 0 can only match at the start, so this checks that the error text begins
  // with the expected prefix.
  EXPECT_EQ(plugin.getErrorText().rfind(GetParam().error, 0), 0u) << plugin.getErrorText();
}

// ThrowsInSetup keeps the parameter made before the throw. A syntax error, such as a second import
// Q, stops the script before setup() runs, so no parameter exists.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FailingScripts,
    ::testing::Values(ScriptCase{"Missing", nullptr, 0, "The effect archive holds no fx.js.\n"},
                      ScriptCase{"SyntaxError", "function setup( {", 0, "Script error in set-up: SyntaxError: "},
                      ScriptCase{"ThrowsInSetup", "function setup() { QV_initParam('a', 1); throw 1; }", 1,
                                 "Script error in set-up: 1\n"},
                      ScriptCase{"SecondImport", "import Q;\nfunction setup() { QV_initParam('a', 1); }\nimport Q;", 0,
                                 "Script error in set-up: SyntaxError: "},
                      // What fails past the script's last line is no line of fx.js.
                      ScriptCase{"NoSetup", "var a = 1;\n", 0,
                                 "Script error in set-up: ReferenceError: identifier 'setup' undefined\n"},
                      ScriptCase{"Unclosed", "function setup() {\n  QV_initParam('a', 1);\n", 0,
                                 "Script error in set-up: SyntaxError: parse error (end of input)\n"}),
    NamedBy(&ScriptCase::name));

}  // namespace
}  // namespace velmora::test
