// The Windows flavour through IPlugin with real modules as the host passes them: the archive from
// the module's "BLOB" resource, the file system when there is none or it is no archive, and the
// hidden window's buffers swapped once every five renders.
#include "ParamNames.h"
#include "PluginTestSupport.h"

#include "GL.h"
#include "Utils.h"

#include <windows.h>

#include <future>
#include <thread>

namespace velmora::test {
namespace {

class ModuleSetUp : public PluginTest {
protected:
  // The effect that lies in the working directory, for modules that do not carry one.
  void SetUp() override {
    WriteFile(dir.path() / "cwd" / "fx.js", Bytes("function setup() { QV_initParam('fromDisk', QV_Type.FLOAT); }"));
    WriteFile(dir.path() / "cwd" / "config.xml", Bytes("<MAJOR_VERSION>4</MAJOR_VERSION><AGEP_ID>Disk</AGEP_ID>"));
    cwd.emplace(dir.path() / "cwd");
  }
  bool SetUpModule(const char* path) {
    module = LoadLibraryW(Utils::WidePath(path).c_str());
    return module && plugin.globalSetup(module, nullptr);
  }
  std::optional<WorkingDirectory> cwd;
  HMODULE module = nullptr;
};

struct ModuleCase {
  const char* name;
  const char* path;
  const char* param;
  unsigned version;
  const char* id;
};

class ModuleArchives : public ModuleSetUp, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleArchives, ComeFromTheResourceOrElseFromTheFileSystem) {
  ASSERT_TRUE(SetUpModule(GetParam().path));
  ASSERT_EQ(plugin.getNumParams(), 1u);
  EXPECT_EQ(plugin.getParamDesc(0).name, GetParam().param);
  EXPECT_EQ(plugin.getVersion(), GetParam().version);
  EXPECT_EQ(plugin.getString(AGEP_ID), GetParam().id);
  // The plug-in's context is unbound once set-up let go of the frame.
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, ModuleArchives,
    ::testing::Values(ModuleCase{"WithArchive", VELMORA_MODULE_ARCHIVE, "fromModule", 3u, "Module"},
                      ModuleCase{"WithoutResource", VELMORA_MODULE_PLAIN, "fromDisk", 4u, "Disk"},
                      ModuleCase{"ResourceIsNoZip", VELMORA_MODULE_NOTZIP, "fromDisk", 4u, "Disk"}),
    NamedBy(&ModuleCase::name));

TEST_F(ModuleSetUp, FailsWhenTheContextCannotBeMadeCurrent) {
  setenv("VELMORA_WGL_NO_CONTEXT", "1", 1);
  EXPECT_FALSE(SetUpModule(VELMORA_MODULE_ARCHIVE));
  unsetenv("VELMORA_WGL_NO_CONTEXT");
  // No script ran without GL entry points, and no frame lock is left held.
  EXPECT_FALSE(context().initialized);
  EXPECT_EQ(plugin.getNumParams(), 0u);
  EXPECT_FALSE(plugin.lockFrame());
  FrameLockGuard guard(plugin);
  EXPECT_FALSE(guard.isLocked());
}

using WindowsFrameLock = PluginTest;

TEST_F(WindowsFrameLock, AGuardWhoseLockFailedReleasesNothing) {
  ASSERT_TRUE(SetUpScript("function setup() {}"));
  // Another thread holds the frame, with the plug-in's context current there.
  std::promise<void> held, done;
  std::thread holder([&] {
    ASSERT_TRUE(plugin.lockFrame());
    held.set_value();
    done.get_future().wait();
    plugin.releaseFrame();
  });
  held.get_future().wait();
  {
    FrameLockGuard guard(plugin);  // the context is busy on the holder: the lock fails here
    EXPECT_FALSE(guard.isLocked());
  }
  // The holder's frame and context were left alone: this thread still cannot take them.
  EXPECT_FALSE(plugin.lockFrame());
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  done.set_value();
  holder.join();
  ASSERT_TRUE(plugin.lockFrame());
  plugin.releaseFrame();
}

TEST_F(WindowsFrameLock, AnAbandonedFrameLeavesTheContextFreeForEveryThread) {
  ASSERT_TRUE(SetUpScript("function setup() {}"));
  std::thread([&] { ASSERT_TRUE(plugin.lockFrame()); }).join();  // ends holding the frame
  // The wait reports the frame abandoned: not taken, and the context is not left current here,
  // where it would be busy for every other thread.
  EXPECT_FALSE(plugin.lockFrame());
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_TRUE(LockFromAnotherThread(plugin));
  // This thread's count of held locks did not move: its next lock is an outermost one again.
  ASSERT_TRUE(plugin.lockFrame());
  HGLRC own = wglGetCurrentContext();
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(plugin.lockFrame());
  plugin.releaseFrame();
  EXPECT_EQ(wglGetCurrentContext(), own);
  plugin.releaseFrame();
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_TRUE(LockFromAnotherThread(plugin));
}

using Flip = PluginTest;

TEST_F(Flip, FiveRendersSwapTheHiddenWindowOnce) {
  ASSERT_TRUE(SetUpScript("function setup() {} function draw() {}"));
  void* instance = NewInstance();
  plugin.setSequenceData(instance);
  ASSERT_TRUE(plugin.lockFrame());
  HDC dc = wglGetCurrentDC();
  ASSERT_NE(dc, nullptr);
  // Something to show in the window's own framebuffer, which rendering never draws into.
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  for (int frame = 1; frame <= 5; ++frame) {
    EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 0)) << frame;
    plugin.render(0.0, 8, 8, 8, 1.0f);
  }
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  // A render without an instance does not count.
  plugin.setSequenceData(nullptr);
  for (int frame = 0; frame < 5; ++frame) plugin.render(0.0, 8, 8, 8, 1.0f);
  plugin.setSequenceData(instance);
  for (int frame = 1; frame <= 4; ++frame) plugin.render(0.0, 8, 8, 8, 1.0f);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
  plugin.render(0.0, 8, 8, 8, 1.0f);
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 0, 255));
  plugin.releaseFrame();
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

}  // namespace
}  // namespace velmora::test
