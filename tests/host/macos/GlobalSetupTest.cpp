// Where the macOS flavour learns its own location: the bundle reference, or the bundle's path.
#include "HostTestSupport.h"

namespace velmora::test {
namespace {

using GlobalSetup = HostTest;

// The archive is found through the bundle reference (selector 6) or, when the host gives none,
// through the bundle's path (selector 2).
TEST_F(GlobalSetup, FindsTheArchiveByBundleReference) { ExpectArchiveFoundThrough({PF_PlatData_BUNDLE_REF}); }

TEST_F(GlobalSetup, FindsTheArchiveByPathAlone) {
  HostOptions options;
  options.bundleReference = false;
  ExpectArchiveFoundThrough({PF_PlatData_BUNDLE_REF, PF_PlatData_EXE_FILE_PATH}, options);
}

}  // namespace
}  // namespace velmora::test
