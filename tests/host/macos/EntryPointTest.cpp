// The macOS entry point keeps the caller's GL context: whatever context was current when a
// command came in is current again when it leaves.
#include "HostTestSupport.h"

namespace velmora::test {
namespace {

using EntryPoint = HostTest;

// Global set-up makes the plug-in's own context current for its work; the caller's comes back,
// and so does no context at all.
TEST_F(EntryPoint, RestoresTheCallersContext) {
  StartScript(GainScript);
  {
    GLTestContext caller;
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    EXPECT_EQ(CurrentGLContext(), caller.context());
  }
  ASSERT_EQ(CurrentGLContext(), nullptr);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(host->send(PF_Cmd_GLOBAL_SETDOWN), PF_Err_NONE);
  EXPECT_EQ(CurrentGLContext(), nullptr);
}

}  // namespace
}  // namespace velmora::test
