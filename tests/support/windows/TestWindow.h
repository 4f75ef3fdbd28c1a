#pragma once

// A hidden window of the Win32 stand-in whose device context has the GL pixel format, with a WGL
// context for it that is current nowhere until a test makes it so.

#include <windows.h>

#include <string>

namespace velmora::test {

class TestWindow {
public:
  // Throws std::runtime_error when the window, its pixel format or the context cannot be made.
  TestWindow(int width, int height);
  // Deletes the context (made current nowhere first, when it is current here), releases the
  // device context, destroys the window and unregisters its class.
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND window = nullptr;
  HDC dc = nullptr;
  HGLRC context = nullptr;

private:
  std::wstring className;
};

}  // namespace velmora::test
