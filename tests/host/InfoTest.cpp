// velmora info on the flavour's plug-in: what it prints of the packaged effect and its property
// list, and the disagreements and failures it reports.
#include "HostTestSupport.h"

namespace velmora::test {
namespace {

using VelmoraInfo = HostTest;

// Builds one shell line from the environment prefix, the tool and its arguments, then returns what
// the command printed and hands its exit status back through status. With an empty environment the
// line starts with a blank, which the shell ignores.
std::string RunInfo(const std::string& arguments, int& status, const std::string& environment = "") {
  std::string output;
  // The environment comes first so that a variable assignment applies to the tool alone, and a "cd
  // ... &&" runs before it.
  status = RunCommand(environment + " " + VelmoraTool() + " info " + arguments, output);
  return output;
}

TEST_F(VelmoraInfo, PrintsThePackagedEffect) {
  int status = -1;
  const std::string out = RunInfo(BuiltPlugin(), status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("version     1.2.0 release build 0 (0x00090600)"), std::string::npos) << out;
  EXPECT_NE(out.find("out_flags   0x06008005 KEEP_RESOURCE_OPEN NON_PARAM_VARY CUSTOM_UI DEEP_COLOR_AWARE "
                     "SEND_UPDATE_PARAMS_UI"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("out_flags2  0x00001400 SUPPORTS_SMART_RENDER FLOAT_COLOR_AWARE"), std::string::npos) << out;
  EXPECT_NE(out.find("about       Zarvel: tinted luminance, a Velmora effect."), std::string::npos) << out;
  EXPECT_NE(out.find("registered  \"Zarvel\""), std::string::npos) << out;
  EXPECT_NE(out.find("11 declared"), std::string::npos) << out;
  // Every column starts where its heading does, however long the longest entry (the pop-up's
  // choices) is, with two blanks at least before the next.
  const std::vector<std::string> rows = {"  index  id  type          label                            range / choices",
                                         "  1      3   float slider  \"Amount\"                         0 .. 100",
                                         "  2      4   color         \"Tint\"                           -",
                                         "  10     12  popup         \"Palette\"                        "
                                         "Full Colour|256 Colours|16 Colours|8 Colours|C64|EGA|Two Levels"};
  const std::vector<std::string> defaults = {"default", "70 (precision 1)", "rgba(255, 170, 100, 255)",
                                             "1 (Full Colour)"};
  // Holds where the first row's default begins; every later row must begin its default at that
  // same offset.
  size_t column = std::string::npos;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(defaults[i]);
    // Prefixing a newline ties the row to the start of a line, so the same text inside another
    // line does not match.
    const size_t at = out.find("\n" + rows[i]);
    ASSERT_NE(at, std::string::npos) << out;
    // Cuts out the whole line. If no newline follows, the length wraps to a huge value and substr
    // simply takes the rest of the output.
    const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
    // Skips the blanks after the row's fixed text. For example, the row text followed by three
    // blanks and "default" gives start = row size + 3, which meets the two-blank minimum checked
    // next.
    const size_t start = line.find_first_not_of(' ', rows[i].size());
    ASSERT_NE(start, std::string::npos) << line;
    EXPECT_GE(start, rows[i].size() + 2) << line;
    EXPECT_EQ(line.substr(start), defaults[i]) << line;
    // The first row found fixes the column; from then on the check compares each row against it.
    if (column == std::string::npos) column = start;
    EXPECT_EQ(start, column) << line;
  }
}

TEST_F(VelmoraInfo, PrintsTheTwelvePropertiesOfTheList) {
  int status = -1;
  const std::string out = RunInfo(BuiltPlugin(), status);
  EXPECT_EQ(status, 0) << out;
  // The entry-point property differs by flavour: a macOS bundle lists mi64, any other flavour
  // lists 8664.
  const std::string entry = PluginFlavour == Flavour::MacBundle ? "mi64  \"EntryPointFunc\" (macOS x86-64 entry)"
                                                                : "8664  \"EntryPointFunc\" (Windows x86-64 entry)";
  const std::string expected =
      "properties  12, from " + PropertyListPlace(BuiltPlugin()) +
      "\n"
      "   1  kind  eFKT (effect)\n"
      "   2  name  \"Zarvel\"\n"
      "   3  catg  \"Velmora\"\n"
      "   4  " +
      entry +
      "\n"
      "   5  ePVR  2.0\n"
      "   6  eSVR  13.2\n"
      "   7  eVER  1.2.0 release build 0 (0x00090600)\n"
      "   8  eINF  0x00000000\n"
      "   9  eGLO  0x06008005 KEEP_RESOURCE_OPEN NON_PARAM_VARY CUSTOM_UI DEEP_COLOR_AWARE SEND_UPDATE_PARAMS_UI\n"
      "  10  eGL2  0x00001400 SUPPORTS_SMART_RENDER FLOAT_COLOR_AWARE\n"
      "  11  eMNA  \"VLMZarvel\"\n"
      "  12  aeFL  0x00000008\n";
  // The whole block is searched as one substring, so the count, the order and the numbering of the
  // entries must all match exactly.
  EXPECT_NE(out.find(expected), std::string::npos) << out;
}

// A plug-in path is a path, relative to the working folder, also when it is a bare file name.
TEST_F(VelmoraInfo, TakesAPathRelativeToTheWorkingFolder) {
  const std::filesystem::path plugin = BuiltPlugin();
  int status = -1;
  // The "cd" prefix makes the plug-in's folder the working folder, so only the bare file name is
  // passed as the path.
  const std::string out = RunInfo(plugin.filename().string(), status, "cd '" + plugin.parent_path().string() + "' &&");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("registered  \"Zarvel\""), std::string::npos) << out;
}

// After Effects holds the effect to what its list promised.
TEST_F(VelmoraInfo, ReportsAListThatDisagreesWithGlobalSetup) {
  // The config declares version 1.3 and flags 0. FLAGS2 5120 is 0x1400, the same value as the
  // packaged eGL2.
  const std::string plugin = ScriptPlugin(
      "function setup() {}",
      ConfigXml(
          {{"MAJOR_VERSION", "1"}, {"MINOR_VERSION", "3"}, {"FLAGS", "0"}, {"FLAGS2", "5120"}, {"AGEP_ID", "Zarvel"}}));
  int status = -1;
  const std::string out = RunInfo(plugin, status);
  // Disagreements between the list and GLOBAL_SETUP are not usage errors; they end with status 1.
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("velmora info: the property list's eVER is 0x00090600, GLOBAL_SETUP reported 0x00098000"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("velmora info: the property list's eGLO is 0x06008005, GLOBAL_SETUP reported 0x04008005"),
            std::string::npos)
      << out;
  // FLAGS2 agrees with the list, so no eGL2 line may appear.
  EXPECT_EQ(out.find("eGL2 is"), std::string::npos) << out;
  // Premiere clears the deep-colour flags it turns into pixel formats: it compares nothing.
  RunInfo(plugin + " --host premiere", status);
  // Under Premiere the comparison is skipped altogether, so the same plug-in exits with 0.
  EXPECT_EQ(status, 0);
}

TEST_F(VelmoraInfo, PremiereDeclaresItsPixelFormats) {
  int status = -1;
  const std::string out = RunInfo(BuiltPlugin() + " --host premiere", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("formats     0x62677261 0x62677278 0x62677258 0x62677241 0x62675241 0x62675258"),
            std::string::npos)
      << out;
  // Premiere prints pixel formats in place of the registration line.
  EXPECT_EQ(out.find("registered"), std::string::npos) << out;
}

TEST_F(VelmoraInfo, AFailingSetUpSaysWhyAndExitsWithStatus1) {
  int status = -1;
  // Setting the knob to 1 in the tool's environment makes GLOBAL_SETUP fail.
  const std::string out = RunInfo(BuiltPlugin(), status, std::string(NoGLContextKnob) + "=1");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("GLOBAL_SETUP failed with PF_Err_INTERNAL_STRUCT_DAMAGED"), std::string::npos) << out;
}

TEST_F(VelmoraInfo, UsageErrorsExitWith2) {
  int status = -1;
  // Both a missing plug-in argument and an unknown host name count as usage errors, which exit
  // with 2.
  RunInfo("", status);
  EXPECT_EQ(status, 2);
  RunInfo(BuiltPlugin() + " --host photoshop", status);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace velmora::test
