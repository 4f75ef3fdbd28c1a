// Where the macOS flavour learns its own location: the bundle reference, or the bundle's path.
#include "HostTestSupport.h"

namespace velmora::test {
namespace {

const char* const Script = GainScript;

using GlobalSetup = HostTest;

// The archive is found through the bundle reference (selector 6) or, when the host gives none,
// through the bundle's path (selector 2).
TEST_F(GlobalSetup, FindsTheArchiveByBundleReference) {
  StartScript(Script);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::Records r = host->records();
  EXPECT_EQ(r.platformData, std::vector<A_long>{PF_PlatData_BUNDLE_REF});
  EXPECT_EQ(r.registrations.at(0).name, "Zarvel Test");
  EXPECT_EQ(r.version, 0x00090600u);
}

TEST_F(GlobalSetup, FindsTheArchiveByPathAlone) {
  HostOptions options;
  options.bundleReference = false;
  StartScript(Script, options);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::Records r = host->records();
  EXPECT_EQ(r.platformData, (std::vector<A_long>{PF_PlatData_BUNDLE_REF, PF_PlatData_EXE_FILE_PATH}));
  EXPECT_EQ(r.registrations.at(0).name, "Zarvel Test");
  EXPECT_EQ(r.version, 0x00090600u);
}

}  // namespace
}  // namespace velmora::test
