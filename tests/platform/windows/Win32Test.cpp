// The kernel and window functions of the Win32 stand-in that the Windows flavour relies on:
// mutexes owned per thread, the UTF-8 conversions, window classes and windows, and text-mode files.
#include "GL.h"
#include "ParamNames.h"
#include "TestSupport.h"
#include "Utils.h"
#include "windows/TestWindow.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

namespace {

using velmora::test::Bytes;
using velmora::test::TempDir;
using velmora::test::TestWindow;
using velmora::test::WriteFile;

DWORD WaitOnAnotherThread(HANDLE mutex, DWORD milliseconds, bool release) {
  DWORD result = WAIT_FAILED;
  std::thread other([&] {
    result = WaitForSingleObject(mutex, milliseconds);
    if (release && (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED)) ReleaseMutex(mutex);
  });
  other.join();
  return result;
}

TEST(Mutex, IsOwnedPerThreadAndRecursively) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitOnAnotherThread(mutex, 20, true), WAIT_TIMEOUT);
  // Only the owner releases it, as often as it took it.
  bool releasedElsewhere = true;
  std::thread([&] { releasedElsewhere = ReleaseMutex(mutex); }).join();
  EXPECT_FALSE(releasedElsewhere);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_EQ(WaitOnAnotherThread(mutex, 20, true), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
  EXPECT_EQ(WaitOnAnotherThread(mutex, INFINITE, true), WAIT_OBJECT_0);
  EXPECT_TRUE(CloseHandle(mutex));
  EXPECT_FALSE(CloseHandle(mutex));
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_FAILED);
  EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"named"), nullptr);
}

TEST(Mutex, AThreadThatEndsOwningItAbandonsIt) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  std::thread([&] { WaitForSingleObject(mutex, INFINITE); }).join();
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(mutex));  // the waiter owns it now
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// A static destructor of a plug-in may take a mutex while the process ends, after the main
// thread's own objects are gone: that leaves nothing behind that would never be freed (the
// sanitizer build reports it as a leak).
TEST(Mutex, TakenFirstWhileTheProcessEndsLeavesNothingBehind) {
  static HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::atexit([] {
    if (WaitForSingleObject(mutex, INFINITE) == WAIT_OBJECT_0) ReleaseMutex(mutex);
  });
}

TEST(Mutex, AnInitialOwnerHoldsItAtOnce) {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitOnAnotherThread(mutex, 10, true), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseMutex(mutex));
  CloseHandle(mutex);
}

struct ConversionCase {
  const char* name;
  std::string narrow;
  std::wstring wide;
};

class Utf8Conversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(Utf8Conversion, GoesBothWaysWithSizesFirst) {
  const ConversionCase& c = GetParam();
  const int wideSize =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.narrow.data(), int(c.narrow.size()), nullptr, 0);
  ASSERT_EQ(wideSize, int(c.wide.size()));
  std::wstring wide(size_t(wideSize), L'?');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, c.narrow.data(), int(c.narrow.size()), wide.data(), wideSize), wideSize);
  EXPECT_EQ(wide, c.wide);
  const int narrowSize =
      WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), int(c.wide.size()), nullptr, 0, nullptr, nullptr);
  ASSERT_EQ(narrowSize, int(c.narrow.size()));
  std::string narrow(size_t(narrowSize), '?');
  WideCharToMultiByte(CP_UTF8, 0, c.wide.data(), int(c.wide.size()), narrow.data(), narrowSize, nullptr, nullptr);
  EXPECT_EQ(narrow, c.narrow);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Conversion,
                         ::testing::Values(ConversionCase{"Ascii", "fx.js", L"fx.js"},
                                           ConversionCase{"TwoThreeAndFourBytes",
                                                          "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
                                                          L"caf\u00e9 \u20ac \U0001F600"}),
                         velmora::test::NamedBy(&ConversionCase::name));

TEST(Utf8Conversion, RefusesWhatIsNoUtf8AndBuffersTooSmall) {
  wchar_t wide[8] = {};
  char narrow[8] = {};
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\x80", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  const wchar_t surrogate[] = {wchar_t(0xD800)};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, surrogate, 1, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_UNICODE_TRANSLATION));
  // Too small: nothing is written past what the caller gave.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcdef", 6, wide, 3), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(wide[0], L'\0');
  // -1: up to the NUL, which is counted.
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 8), 3);
  EXPECT_EQ(std::wstring(wide), L"ab");
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "ab", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST(Windows, ClassesAndWindowsKeepTheirNames) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = L"TestClass";
  ASSERT_NE(RegisterClassExW(&windowClass), 0);
  windowClass.lpszClassName = L"TESTCLASS";
  EXPECT_EQ(RegisterClassExW(&windowClass), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_ALREADY_EXISTS));
  EXPECT_EQ(CreateWindowExW(0, L"Unknown", L"", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr), nullptr);

  HWND window = CreateWindowExW(0, L"testclass", L"A title", 0, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  wchar_t name[6];
  EXPECT_EQ(GetClassNameW(window, name, 6), 5);
  EXPECT_EQ(std::wstring(name), L"TestC");  // cut to the buffer, NUL included
  EXPECT_EQ(GetWindowTextW(window, name, 6), 5);
  EXPECT_EQ(std::wstring(name), L"A tit");
  EXPECT_FALSE(UnregisterClassW(L"TestClass", nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_CLASS_HAS_WINDOWS));

  HDC dc = GetDC(window);
  EXPECT_EQ(GetDC(window), dc);
  EXPECT_EQ(WindowFromDC(dc), window);
  EXPECT_EQ(ReleaseDC(window, dc), 1);
  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(GetDC(window), nullptr);
  EXPECT_EQ(GetClassNameW(window, name, 6), 0);
  EXPECT_TRUE(UnregisterClassW(L"TestClass", nullptr));
}

TEST(Windows, AContextDrawsIntoTheWindowAndASwapShowsIt) {
  velmora::test::GLTestContext gl;
  HDC dc = wglGetCurrentDC();
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(wglGetCurrentContext(), gl.context());
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));
  glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(0, 0, 0));  // drawn, not yet shown
  ASSERT_TRUE(SwapBuffers(dc));
  EXPECT_EQ(GetPixel(dc, 1, 1), RGB(255, 0, 0));
  EXPECT_EQ(GetPixel(dc, 64, 0), CLR_INVALID);
  // The swap used no state of the caller's context.
  EXPECT_EQ(wglGetCurrentContext(), gl.context());
  EXPECT_EQ(wglGetCurrentDC(), dc);
  // A context current on one thread cannot be made current on another, nor deleted there.
  bool elsewhere = true, deleted = true;
  std::thread([&] {
    elsewhere = wglMakeCurrent(dc, static_cast<HGLRC>(gl.context()));
    deleted = wglDeleteContext(static_cast<HGLRC>(gl.context()));
  }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_FALSE(deleted);
}

TEST(Windows, AThreadThatEndsWithAContextCurrentLetsItGo) {
  TestWindow idle(8, 8);
  bool made = false;
  std::thread([&] { made = wglMakeCurrent(idle.dc, idle.context); }).join();
  ASSERT_TRUE(made);
  EXPECT_TRUE(wglMakeCurrent(idle.dc, idle.context));
  EXPECT_TRUE(wglMakeCurrent(nullptr, nullptr));
}

// A static destructor of a plug-in may make a context current while the process ends, after the
// main thread's own objects are gone: that leaves nothing behind that would never be freed (the
// sanitizer build reports it as a leak).
TEST(Windows, AContextFirstMadeCurrentWhileTheProcessEndsLeavesNothingBehind) {
  static TestWindow* idle = new TestWindow(8, 8);
  std::atexit([] {
    wglMakeCurrent(idle->dc, idle->context);
    wglMakeCurrent(nullptr, nullptr);
  });
}

// Handles are slots of a table, as Windows hands them out: an object that went leaves its handle to
// the next object of its kind, the lowest free one first.
TEST(Windows, HandlesOfObjectsThatWentAreHandedOutAgainLowestFirst) {
  std::optional<TestWindow> first(std::in_place, 8, 8), second(std::in_place, 8, 8);
  TestWindow third(8, 8);
  const HWND windows[] = {first->window, second->window};
  const HDC dcs[] = {first->dc, second->dc};
  const HGLRC contexts[] = {first->context, second->context};
  second.reset();
  first.reset();
  EXPECT_FALSE(IsWindow(windows[0]));
  EXPECT_FALSE(wglMakeCurrent(dcs[0], contexts[0]));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  TestWindow again(16, 16);
  EXPECT_EQ(again.window, windows[0]);
  EXPECT_EQ(again.dc, dcs[0]);
  EXPECT_EQ(again.context, contexts[0]);
  // The old handles name the new objects now.
  RECT client{};
  ASSERT_TRUE(GetClientRect(windows[0], &client));
  EXPECT_EQ(client.right, 16);
  ASSERT_TRUE(wglMakeCurrent(dcs[0], contexts[0]));
  EXPECT_EQ(wglGetCurrentContext(), again.context);

  TestWindow later(8, 8);
  EXPECT_EQ(later.window, windows[1]);
  EXPECT_EQ(later.dc, dcs[1]);
  EXPECT_EQ(later.context, contexts[1]);
  EXPECT_NE(third.window, later.window);
}

class TextMode : public ::testing::Test {
protected:
  TempDir temp;
  std::string Read(const std::string& content, const wchar_t* mode) {
    WriteFile(temp.path() / "file.txt", Bytes(content));
    // Backslashes separate folders, as on Windows.
    std::wstring path = Utils::WidePath(temp.path().string()) + L"\\file.txt";
    std::FILE* file = _wfopen(path.c_str(), mode);
    if (!file) return "<not opened>";
    std::string text;
    char buffer[3];  // small, so that a CR LF pair falls across reads
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    std::fclose(file);
    return text;
  }
};

TEST_F(TextMode, ReadsCrLfAsLfAndEndsAtCtrlZ) {
  EXPECT_EQ(Read("a\r\nbb\r\ncc\r\r\n\rd", L"r"), "a\nbb\ncc\r\n\rd");
  EXPECT_EQ(Read("a\r\nb\x1A"
                 "after",
                 L"rt"),
            "a\nb");
  EXPECT_EQ(Read("a\r\nb\x1A"
                 "after",
                 L"rb"),
            "a\r\nb\x1A"
            "after");
  EXPECT_EQ(Read("x", L"w"), "<not opened>");
}

TEST_F(TextMode, TheWholeFileReadsAsTextWithLfOnlyAndAsBytesWithCr) {
  WriteFile(temp.path() / "crlf.js", Bytes("a\r\nb\r\n"));
  const std::wstring path = Utils::WidePath((temp.path() / "crlf.js").string());
  EXPECT_EQ(Utils::ReadWholeTextFile(path), "a\nb\n");
  EXPECT_EQ(Utils::ReadWholeFile(path), Bytes("a\r\nb\r\n"));
  // A folder opens as no file.
  EXPECT_EQ(_wfopen(Utils::WidePath(temp.path().string()).c_str(), L"r"), nullptr);
}

}  // namespace
