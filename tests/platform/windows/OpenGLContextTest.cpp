// The Windows body of the plug-in's GL context: a WGL context on a hidden window whose class and
// window names carry random digits, and a Win32 frame mutex.
#include "OpenGLContext.h"
#include "ParamNames.h"

#include "GL.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

namespace {

std::string Ascii(const wchar_t* text) { return std::string(text, text + std::wcslen(text)); }

TEST(WindowsContext, NamesItsClassAndWindowWithFourHexDigits) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  // The context is current on the calling thread when init returns, on the hidden window's DC.
  ASSERT_NE(wglGetCurrentContext(), nullptr);
  HWND window = WindowFromDC(wglGetCurrentDC());
  ASSERT_NE(window, nullptr);
  wchar_t name[64];
  ASSERT_GT(GetClassNameW(window, name, 64), 0);
  EXPECT_TRUE(std::regex_match(Ascii(name), std::regex("Velmora2_Class[0-7][0-9a-f]{3}"))) << Ascii(name);
  ASSERT_GT(GetWindowTextW(window, name, 64), 0);
  EXPECT_TRUE(std::regex_match(Ascii(name), std::regex("OpenGL_WND[0-7][0-9a-f]{3}"))) << Ascii(name);
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
}

TEST(WindowsContext, MakeCurrentAndReleaseCurrent) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  HGLRC own = wglGetCurrentContext();
  context.releaseCurrent();
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(context.makeCurrent(), 0);
  EXPECT_EQ(wglGetCurrentContext(), own);
  context.releaseCurrent();
  EXPECT_EQ(wglGetCurrentContext(), nullptr);

  // Release deletes the context and its window, so that a second init leaves nothing behind.
  HWND window = nullptr;
  ASSERT_EQ(context.makeCurrent(), 0);
  window = WindowFromDC(wglGetCurrentDC());
  ASSERT_TRUE(IsWindow(window));
  EXPECT_EQ(context.release(), 0);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(context.makeCurrent(), 7);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

// What the stand-in is made to lack, and how it shows: no window fails init with 1; a context that
// was not created is not noticed by init and shows as makeCurrent failing with 7.
struct MissingCase {
  const char* name;
  const char* knob;
  int init;
};

class MissingPieces : public ::testing::TestWithParam<MissingCase> {};

TEST_P(MissingPieces, ShowWhereThePlatformSays) {
  setenv(GetParam().knob, "1", 1);
  OpenGLContext context;
  EXPECT_EQ(context.init(true), GetParam().init);
  unsetenv(GetParam().knob);
  EXPECT_EQ(context.makeCurrent(), 7);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Knobs, MissingPieces,
                         ::testing::Values(MissingCase{"NoWindow", "VELMORA_WIN32_NO_WINDOWS", 1},
                                           MissingCase{"NoContext", "VELMORA_WGL_NO_CONTEXT", 0}),
                         velmora::test::NamedBy(&MissingCase::name));

// Takes and gives back the frame on a thread of its own; false when it could not take it.
bool LockFromAnotherThread(OpenGLContext& context) {
  bool locked = false;
  std::thread([&] {
    locked = context.lockFrame();
    if (locked) context.releaseFrame();
  }).join();
  return locked;
}

TEST(WindowsContext, TheFrameMutexNestsPerThread) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_TRUE(context.lockFrame());
  ASSERT_TRUE(context.lockFrame());
  context.releaseFrame();
  context.releaseFrame();
  EXPECT_TRUE(LockFromAnotherThread(context));
}

TEST(WindowsContext, AnAbandonedFrameCountsAsNotTakenAndIsFreeAgain) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  std::thread([&] { ASSERT_TRUE(context.lockFrame()); }).join();  // ends holding the frame
  EXPECT_FALSE(context.lockFrame());
  // Nothing holds it now: another thread takes it at once.
  EXPECT_TRUE(LockFromAnotherThread(context));
  EXPECT_TRUE(context.lockFrame());
  context.releaseFrame();
}

struct SuffixCase {
  const char* name;
  std::wstring text;
  size_t capacity;
  bool appended;
};

class RandomHexSuffix : public ::testing::TestWithParam<SuffixCase> {};

TEST_P(RandomHexSuffix, AppendsFourDigitsOnlyWhereTheyFit) {
  const SuffixCase& c = GetParam();
  std::wstring buffer = c.text;
  buffer.resize(40, L'#');  // room past the capacity, which must stay untouched
  buffer[c.text.size()] = L'\0';
  std::srand(7);
  EXPECT_EQ(AppendRandomHexSuffix(buffer.data(), c.capacity), c.appended);
  const std::wstring text(buffer.c_str());
  if (c.appended) {
    ASSERT_EQ(text.size(), c.text.size() + 4);
    EXPECT_TRUE(std::regex_match(Ascii(text.c_str() + c.text.size()), std::regex("[0-7][0-9a-f]{3}")));
  } else {
    EXPECT_EQ(text, c.text);
  }
  for (size_t i = std::max(c.capacity, c.text.size() + 1); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], L'#') << i;
}

INSTANTIATE_TEST_SUITE_P(Buffers, RandomHexSuffix,
                         ::testing::Values(SuffixCase{"Room", L"OpenGL_WND", 32, true},
                                           SuffixCase{"Exact", L"abc", 8, true},
                                           SuffixCase{"OneShort", L"abc", 7, false},
                                           SuffixCase{"Full", L"abcdefg", 8, false}, SuffixCase{"Empty", L"", 5, true},
                                           SuffixCase{"NoRoom", L"", 0, false}),
                         velmora::test::NamedBy(&SuffixCase::name));

}  // namespace
