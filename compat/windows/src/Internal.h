// What the parts of the Win32 stand-in share: the thread's last error, wide-text helpers and the
// window-system objects behind window, device-context and rendering-context handles.
#pragma once

#include <windows.h>

#include "SurfacelessDisplay.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace win32 {

// Sets the thread's last error and returns the given failure value, for one-line refusals.
template <class T>
T Fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// A NUL-terminated wide text; empty for null.
inline std::wstring_view WideText(LPCWSTR text) { return text ? std::wstring_view(text) : std::wstring_view(); }
// Letter case ignored for the ASCII letters, as resource, class and module names compare.
bool SameTextIgnoringCase(std::wstring_view a, std::wstring_view b);
// UTF-8 of a wide text; false for a text that is no sequence of Unicode scalars.
bool ToUtf8(std::wstring_view wide, std::string& out);
// A file-system path from a wide Windows path: UTF-8, backslashes turned into slashes.
bool ToFileSystemPath(LPCWSTR path, std::string& out);

// Handle values of one kind of object, given out as a Windows handle table gives them: the lowest
// free slot first, so the value of an object that went is the next object's. A handle names an
// object only while it lives. Used with the lock of the objects it numbers held.
class HandleSlots {
public:
  explicit HandleSlots(uintptr_t base) : m_Base(base) {}
  uintptr_t take();
  void give(uintptr_t handle);

private:
  static constexpr uintptr_t Step = 4;  // handles are multiples of 4, as Windows makes them
  uintptr_t m_Base;
  std::vector<bool> m_Used;
};

struct DeviceContext;

struct Window {
  HWND handle = nullptr;
  std::wstring className;
  std::wstring title;
  HINSTANCE instance = nullptr;
  WNDPROC procedure = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  int x = 0, y = 0, width = 0, height = 0;
  HWND parent = nullptr;
  std::shared_ptr<DeviceContext> dc;
  std::thread::id thread;  // the creating thread, whose queue holds the window's messages
  LONG_PTR userData = 0;
  std::vector<std::pair<std::wstring, HANDLE>> properties;
  bool invalid = false;  // needs painting; `update` then bounds what does
  RECT update{};
};

// A window's device context. Its pixel format gives it a pbuffer surface of the window's size;
// `front` holds what the last SwapBuffers presented, bottom row first, RGBA.
struct DeviceContext {
  HDC handle = nullptr;
  HWND window = nullptr;
  int pixelFormat = 0;
  EGLConfig config = nullptr;
  EGLSurface surface = EGL_NO_SURFACE;
  int width = 0, height = 0;
  std::vector<uint8_t> front;
};

// The window-system objects live in one registry; a handle is looked up here before it is used, so
// a stale or made-up handle is refused instead of followed.
struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Window>> windows;
  HandleSlots windowHandles{0x00010000};
  HandleSlots dcHandles{0x01000000};
  std::shared_ptr<Window> find(HWND handle);
  std::shared_ptr<DeviceContext> findDC(HDC handle);
};
Registry& Objects();

// The pixel formats: EGL configurations for OpenGL rendering into pbuffers, index 1 first.
const std::vector<EGLConfig>& PixelFormats();

// Gives a device context that has a pixel format a drawing surface of a new size, and a black
// visible picture of that size; false, with the old surface kept, when none can be made. Called
// with the registry locked.
bool ResizeSurface(DeviceContext& dc, int width, int height);

}  // namespace win32
