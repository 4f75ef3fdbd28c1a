// The plug-in out of memory: allocations the built module makes fail on demand, and whatever
// fails, no exception reaches the host and what the plug-in tells the host stays true. This binary
// replaces the global allocation functions, so that the module's own requests can be made to fail;
// it holds these tests alone.
#include "HostTestSupport.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

// The base address of the module whose allocations fail, and how many of its allocations on this
// thread pass before one fails (0: none fails).
const void* s_ModuleBase = nullptr;
thread_local int t_Passing = 0;
thread_local bool t_Failing = false;

bool FromModule(const void* caller) {
  Dl_info info;
  return s_ModuleBase && dladdr(caller, &info) && info.dli_fbase == s_ModuleBase;
}

void* Allocate(std::size_t size, const void* caller) {
  if (t_Failing && FromModule(caller) && t_Passing-- == 0) {
    t_Failing = false;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every form the module may call, on malloc and free, so that each allocation and its release
// meet in the same allocator.
void* operator new(std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new[](std::size_t size) { return Allocate(size, __builtin_return_address(0)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size, __builtin_return_address(0));
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace velmora::test {
namespace {

class OutOfMemory : public HostTest {
protected:
  // Loads the plug-in; its allocations are the ones that fail from now on.
  void Load(const std::string& script) {
    StartScript(script);
    Dl_info info;
    ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(module->entry()), &info));
    s_ModuleBase = info.dli_fbase;
  }

  // The module's allocation after `passing` others on this thread fails; false when no allocation
  // failed by the end of command.
  template <class Command>
  bool FailingAfter(int passing, Command&& command) {
    t_Passing = passing;
    t_Failing = true;
    command();
    const bool struck = !t_Failing;
    t_Failing = false;
    return struck;
  }

  void TearDown() override {
    HostTest::TearDown();
    s_ModuleBase = nullptr;
  }
};

// The first command makes the entry lock; out of memory there, it answers the host's error for an
// exception instead of letting the exception into the host, and the next command makes the lock.
TEST_F(OutOfMemory, MakingTheEntryLockIsAnError) {
  Load(GainScript);
  std::string message;
  PF_Err err = PF_Err_NONE;
  ASSERT_TRUE(FailingAfter(0, [&] { err = host->about(&message); }));
  EXPECT_EQ(err, PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->paramsSetup(), PF_Err_NONE);
  EXPECT_TRUE(EntryLockFree());
}

// PARAMS_SETUP out of memory at each allocation in turn: whatever it answers, the host holds
// exactly the parameters num_params counts (the host reports a difference), and a later
// PARAMS_SETUP declares them all.
TEST_F(OutOfMemory, ParamsSetupCountsWhatTheHostAdded) {
  Load(
      "function setup() {\n"
      "  QV_initParam('a', QV_Type.FLOAT, 'A');\n"
      "  QV_initParam('b', QV_Type.COLOR, 'B');\n"
      "  QV_initParam('c', QV_Type.ANGLE, 'C');\n"
      "}\n");
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  int failures = 0;
  for (int passing = 0;; ++passing) {
    PF_Err err = PF_Err_NONE;
    if (!FailingAfter(passing, [&] { err = host->paramsSetup(); })) break;
    ++failures;
    EXPECT_EQ(err, PF_Err_INVALID_CALLBACK) << passing;
    EXPECT_EQ(host->violations(), std::vector<std::string>()) << passing;
  }
  EXPECT_GT(failures, 0);
  ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(host->records().params.size(), 3u);
}

class OutOfMemoryFrames : public OutOfMemory, public ::testing::WithParamInterface<Path> {};

// A frame out of memory at each of the module's allocations in turn fails, with a message that
// names memory (never the allocator's own name for it, never a code alone), and the next frame
// renders the input as it should. The script's draw() works through a render
// target, a surface and the quantiser before its last pass.
TEST_P(OutOfMemoryFrames, FailWithTheCauseAndTheNextFrameRenders) {
  const std::string script = OnePassScript("pass") +
                             "var drawPass = draw;\n"
                             "draw = function() {\n"
                             "  var t = QV_initRenderTarget(8, 4, 8);\n"
                             "  QV_renderShader(shader, t, false);\n"
                             "  var s = QV_textureToSurface(t);\n"
                             "  QV_surfaceQuantize(s, false, 3, 3, 1.0, true);\n"
                             "  QV_release(QV_surfaceToTexture(s));\n"
                             "  QV_release(s);\n"
                             "  QV_release(t);\n"
                             "  drawPass();\n"
                             "};\n";
  SetUpEffect(script, {ShaderMember("pass", PassShader)}, OptionsFor(GetParam()));
  Dl_info info;
  ASSERT_TRUE(dladdr(reinterpret_cast<const void*>(module->entry()), &info));
  s_ModuleBase = info.dli_fbase;
  auto input = PatternWorld(8, 4, 8);
  int failures = 0;
  for (int passing = 0;; ++passing) {
    Frame frame(*host, instance, *input, SettingsFor(GetParam()));
    PF_Err err = PF_Err_NONE;
    if (!FailingAfter(passing, [&] { err = frame.run(); })) break;
    ++failures;
    EXPECT_NE(err, PF_Err_NONE) << passing;
    EXPECT_NE(frame.error.find("Not enough memory"), std::string::npos) << passing << ": " << frame.error;
    EXPECT_EQ(frame.error.find("bad_alloc"), std::string::npos) << passing << ": " << frame.error;
    Frame next(*host, instance, *input, SettingsFor(GetParam()));
    ASSERT_EQ(next.run(), PF_Err_NONE) << passing << ": " << next.error;
    EXPECT_EQ(next.output->pixels(), input->pixels()) << passing;
  }
  EXPECT_GT(failures, 0);
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(Paths, OutOfMemoryFrames, ::testing::Values(Path::AfterEffects, Path::SmartFX, Path::Premiere),
                         [](const auto& info) { return std::string(PathName(info.param)); });

}  // namespace
}  // namespace velmora::test
