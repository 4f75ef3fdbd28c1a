// velmora info on paths that are no plug-in of either flavour.
#include "HostTestSupport.h"
#include "ParamNames.h"

// The macro names this test's own source file, a path that exists yet holds no plug-in; the
// FileWithoutList case hands it to velmora info.
#define VELMORA_TOOL_SOURCE_FILE __FILE__

namespace velmora::test {
namespace {

// One refusal: name becomes the test's suffix, path is the argument given to velmora info, and
// message is a piece its output must contain.
struct FailureCase {
  const char* name;
  std::string path;
  std::string message;
};

// Printing only the name makes gtest show a failing case by its name rather than by its bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class InfoFailures : public ::testing::TestWithParam<FailureCase> {};

TEST_P(InfoFailures, SayWhyAndExitWithStatus1) {
  std::string out;
  // Both expectations stream the tool's output, so a failure shows what it printed.
  EXPECT_EQ(RunCommand(VelmoraTool() + " info " + GetParam().path, out), 1) << out;
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoFailures,
    ::testing::Values(FailureCase{"NoSuchPath", "/no/such/Zarvel.plugin",
                                  "velmora info: error: no such file or folder"},
                      FailureCase{"FileWithoutList", VELMORA_TOOL_SOURCE_FILE, "carries no plug-in property list"},
                      FailureCase{"ModuleWithoutList", VELMORA_NOT_A_PLUGIN, "carries no plug-in property list"},
                      FailureCase{"FolderWithoutModule", "/tmp", "is no plug-in bundle"}),
    NamedBy(&FailureCase::name));

}  // namespace
}  // namespace velmora::test
