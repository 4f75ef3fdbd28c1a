#include "HostTestSupport.h"

#include <filesystem>

#define VELMORA_TOOL_SOURCE_FILE __FILE__

namespace velmora::test {
namespace {

using VelmoraInfo = HostTest;

std::string RunInfo(const std::string& arguments, int& status, const std::string& environment = "") {
  std::string output;
  status = RunCommand(environment + " " + VelmoraTool() + " info " + arguments, output);
  return output;
}

TEST_F(VelmoraInfo, PrintsThePackagedEffect) {
  int status = -1;
  const std::string out = RunInfo(BuiltBundle(), status);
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
  EXPECT_NE(out.find("1      3   float slider  \"Amount\"                         0 .. 100              70 (precision 1)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("2      4   color         \"Tint\"                           -                     "
                     "rgba(255, 170, 100, 255)"),
            std::string::npos)
      << out;
}

TEST_F(VelmoraInfo, PremiereDeclaresItsPixelFormats) {
  int status = -1;
  const std::string out = RunInfo(BuiltBundle() + " --host premiere", status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("formats     0x62677261 0x62677278 0x62677258 0x62677241 0x62675241 0x62675258"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("registered"), std::string::npos) << out;
}

struct FailureCase {
  const char* name;
  std::string arguments;
  std::string environment;
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InfoFailures : public HostTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(InfoFailures, SayWhyAndExitWithStatus1) {
  const FailureCase& c = GetParam();
  int status = -1;
  const std::string out = RunInfo(c.arguments, status, c.environment);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(c.message), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoFailures,
    ::testing::Values(
        FailureCase{"NoSuchPath", "/no/such/Zarvel.plugin", "", "velmora info: error: no such file or folder"},
        FailureCase{"NotAModule", VELMORA_TOOL_SOURCE_FILE, "", "as a plug-in module"},
        FailureCase{"NoEntryPoint", VELMORA_NOT_A_PLUGIN, "", "exports no EntryPointFunc: it is no effect plug-in"},
        FailureCase{"FolderWithoutModule", "/tmp", "", "is no plug-in bundle"},
        FailureCase{"FailingSetUp", VELMORA_ZARVEL_BUNDLE, "VELMORA_CGL_NO_CONTEXT=1",
                    "GLOBAL_SETUP failed with PF_Err_INTERNAL_STRUCT_DAMAGED"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VelmoraInfo, UsageErrorsExitWith2) {
  int status = -1;
  RunInfo("", status);
  EXPECT_EQ(status, 2);
  RunInfo(BuiltBundle() + " --host photoshop", status);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace velmora::test
