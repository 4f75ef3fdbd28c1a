/*
 * Checks the plug-in's frame lock through lockFrame, releaseFrame and FrameLockGuard. The lock
 * fails before set-up, makes the plug-in's own GL context current while held, counts nested locks,
 * and is released by the guard even when an exception unwinds. Each test compares the current
 * context with what ContextAfterFrameRelease gives for the caller's context, and
 * LockFromAnotherThread shows that no lock is left held.
 */
#include "PluginTestSupport.h"

#include <stdexcept>

namespace velmora::test {
namespace {

using FrameLock = PluginTest;

// Before any set-up there is no GL context: the lock fails, a release with nothing held does no
// harm, and the guard reports that it holds nothing.
TEST_F(FrameLock, WithoutAContextThereIsNothingToLock) {
  EXPECT_FALSE(plugin.lockFrame());
  plugin.releaseFrame();
  FrameLockGuard guard(plugin);
  EXPECT_FALSE(guard.isLocked());
}

TEST_F(FrameLock, MakesThePluginContextCurrentAndLeavesWhatTheFlavourLeaves) {
  GLTestContext caller;
  ASSERT_TRUE(SetUpScript("function setup() {}"));
  ASSERT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));

  ASSERT_TRUE(plugin.lockFrame());
  void* own = CurrentGLContext();
  EXPECT_NE(own, nullptr);
  EXPECT_NE(own, caller.context());
  plugin.releaseFrame();
  EXPECT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));
}

TEST_F(FrameLock, NestsAndIsFreeAfterAsManyReleases) {
  GLTestContext caller;
  ASSERT_TRUE(SetUpScript("function setup() {}"));
  ASSERT_TRUE(plugin.lockFrame());
  void* own = CurrentGLContext();
  ASSERT_TRUE(plugin.lockFrame());
  plugin.releaseFrame();
  // The outer lock still holds: our context stays current until the last release.
  EXPECT_EQ(CurrentGLContext(), own);
  plugin.releaseFrame();
  EXPECT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));
  // Only a thread other than this one can show that the count is back at zero.
  EXPECT_TRUE(LockFromAnotherThread(plugin));
}

TEST_F(FrameLock, GuardReleasesWhenAnExceptionPasses) {
  GLTestContext caller;
  ASSERT_TRUE(SetUpScript("function setup() {}"));
  try {
    FrameLockGuard outer(plugin);
    ASSERT_TRUE(outer.isLocked());
    throw std::runtime_error("leaves the scope");
  } catch (const std::runtime_error&) {}
  EXPECT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));
  EXPECT_TRUE(LockFromAnotherThread(plugin));
}

TEST_F(FrameLock, GlobalSetupAndResetupLeaveItFree) {
  ASSERT_TRUE(SetUpScript("function setup() { QV_initParam('a', 1); }"));
  EXPECT_TRUE(LockFromAnotherThread(plugin));
  {
    FrameLockGuard held(plugin);  // the adapter's reload path resets inside a held lock
    EXPECT_TRUE(plugin.resetup());
  }
  EXPECT_TRUE(LockFromAnotherThread(plugin));
  EXPECT_EQ(plugin.getNumParams(), 1u);
}

}  // namespace
}  // namespace velmora::test
