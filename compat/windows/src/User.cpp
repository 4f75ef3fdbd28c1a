// user32: window classes, windows with their places and sizes, and their device contexts. Windows
// are records in memory; none is ever shown.
#include "Internal.h"

#include <algorithm>
#include <cwchar>

namespace win32 {

namespace {

// A registered class: it is matched by its name, compared ignoring case, together with its
// instance handle. The same name may be registered again under another instance.
struct WindowClass {
  std::wstring name;
  HINSTANCE instance = nullptr;
  WNDCLASSEXW description{};
};

// The class list is made once on the heap and never deleted, so static destructors cannot tear it
// down under a late caller. Callers hold the registry mutex while they touch it.
std::vector<WindowClass>& Classes() {
  static auto* classes = new std::vector<WindowClass>();
  return *classes;
}

// Where a window's client area starts on the screen: windows have no frame, and a child sits in
// its parent's client area. Called with the registry locked.
POINT ScreenOrigin(Registry& registry, const Window& window) {
  // The loop adds each ancestor's position to the window's own. A child at (10,20) in a top-level
  // parent at (100,50) has its origin at (110,70). The walk stops at a parent handle that is no
  // longer registered.
  POINT origin{window.x, window.y};
  for (HWND parent = window.parent; parent;) {
    auto above = registry.find(parent);
    if (!above) break;
    origin.x += above->x;
    origin.y += above->y;
    parent = above->parent;
  }
  return origin;
}

// Moves a point between the screen (sign -1: from it) and a window's client area (+1: to the screen).
BOOL Translate(HWND handle, LPPOINT point, int sign) {
  if (!point) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  const POINT origin = ScreenOrigin(registry, *window);
  // With that origin, ScreenToClient turns the screen point (150,90) into (40,20), and
  // ClientToScreen turns (40,20) back into (150,90).
  point->x += sign * origin.x;
  point->y += sign * origin.y;
  return TRUE;
}

// Copies a text into a caller's buffer of maxCount characters, cut to fit with its NUL; the
// number of characters copied.
int CopyText(const std::wstring& text, LPWSTR buffer, int maxCount) {
  if (!buffer || maxCount <= 0) return 0;
  // One slot is kept for the NUL. With maxCount 4 and the text "hello", count is 3, the buffer
  // holds "hel" and 3 is returned. With maxCount 1, only the NUL is written.
  const size_t count = std::min(text.size(), size_t(maxCount) - 1);
  text.copy(buffer, count);
  buffer[count] = L'\0';
  return int(count);
}

}  // namespace

Registry& Objects() {
  static auto* registry = new Registry();
  return *registry;
}

// This is a linear scan over the live windows. A null handle never matches, even if a window's
// handle were somehow null.
std::shared_ptr<Window> Registry::find(HWND handle) {
  if (!handle) return nullptr;
  for (auto& window : windows)
    if (window->handle == handle) return window;
  return nullptr;
}

std::shared_ptr<DeviceContext> Registry::findDC(HDC handle) {
  if (!handle) return nullptr;
  // Only a window that has been through GetDC has a device context, so windows without one are
  // skipped.
  for (auto& window : windows)
    if (window->dc && window->dc->handle == handle) return window->dc;
  return nullptr;
}

}  // namespace win32

using namespace win32;

extern "C" {

ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass) {
  // A class must have an exact structure size and a real, non-empty name string. Atom names given
  // as an integer resource are refused.
  if (!windowClass || windowClass->cbSize != sizeof(WNDCLASSEXW) || !windowClass->lpszClassName ||
      IS_INTRESOURCE(windowClass->lpszClassName) || !*windowClass->lpszClassName)
    return Fail<ATOM>(ERROR_INVALID_PARAMETER, 0);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto& classes = Classes();
  // A duplicate is the same instance with the same name in any letter case, so registering "Main"
  // and then "MAIN" fails.
  for (const WindowClass& c : classes)
    if (c.instance == windowClass->hInstance && SameTextIgnoringCase(c.name, windowClass->lpszClassName))
      return Fail<ATOM>(ERROR_CLASS_ALREADY_EXISTS, 0);
  WindowClass added;
  added.name = windowClass->lpszClassName;
  added.instance = windowClass->hInstance;
  added.description = *windowClass;
  added.description.lpszClassName = nullptr;  // the caller's text may go; the copy is in name
  added.description.lpszMenuName = nullptr;
  classes.push_back(std::move(added));
  // Class atoms of registered classes start at 0xC000.
  return ATOM(0xC000 + classes.size() - 1);
}

BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (!className || IS_INTRESOURCE(className)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto& classes = Classes();
  auto it = std::find_if(classes.begin(), classes.end(), [&](const WindowClass& c) {
    return c.instance == instance && SameTextIgnoringCase(c.name, className);
  });
  if (it == classes.end()) return Fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
  // A class stays registered while any window of that name and instance still exists.
  for (const auto& window : registry.windows)
    if (window->instance == instance && SameTextIgnoringCase(window->className, className))
      return Fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
  classes.erase(it);
  return TRUE;
}

HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU, HINSTANCE instance, LPVOID) {
  // A negative width or height is refused before the lock is taken, and so is a non-string class
  // name.
  if (!className || IS_INTRESOURCE(className) || width < 0 || height < 0)
    return Fail<HWND>(ERROR_INVALID_PARAMETER, nullptr);
  // Test knob: a desktop whose heap has no room for another window.
  if (velmora::compat::KnobSet("VELMORA_WIN32_NO_WINDOWS")) return Fail<HWND>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  const auto& classes = Classes();
  auto it = std::find_if(classes.begin(), classes.end(), [&](const WindowClass& c) {
    return c.instance == instance && SameTextIgnoringCase(c.name, className);
  });
  if (it == classes.end()) return Fail<HWND>(ERROR_CLASS_DOES_NOT_EXIST, nullptr);
  // A given parent must be a live window. A null parent makes a top-level window whose position is
  // already in screen coordinates.
  if (parent && !registry.find(parent)) return Fail<HWND>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  auto window = std::make_shared<Window>();
  window->className = it->name;
  window->title = WideText(windowName);
  window->instance = instance;
  // The window procedure is copied when the window is made, so later changes to the class record
  // do not reach existing windows.
  window->procedure = it->description.lpfnWndProc;
  window->style = style;
  window->exStyle = exStyle;
  window->x = x;
  window->y = y;
  window->width = width;
  window->height = height;
  window->parent = parent;
  window->thread = std::this_thread::get_id();
  // Handles come from a pool that DestroyWindow refills, so a destroyed window's handle can be
  // handed out again.
  window->handle = reinterpret_cast<HWND>(registry.windowHandles.take());
  registry.windows.push_back(window);
  return window->handle;
}

BOOL WINAPI DestroyWindow(HWND handle) {
  // The device context is held outside the locked block so that its surface can be destroyed after
  // the registry mutex is released.
  std::shared_ptr<DeviceContext> dc;
  {
    Registry& registry = Objects();
    std::lock_guard guard(registry.mutex);
    auto window = registry.find(handle);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The window is erased by pointer identity. The local shared_ptr keeps it alive until the end
    // of the block.
    std::erase(registry.windows, window);
    // Its handles are free for the next window and device context, as Windows reuses them.
    registry.windowHandles.give(reinterpret_cast<uintptr_t>(window->handle));
    dc = window->dc;
    if (dc) registry.dcHandles.give(reinterpret_cast<uintptr_t>(dc->handle));
  }
  if (dc && dc->surface != EGL_NO_SURFACE) {
    // A surface still current somewhere is destroyed by EGL once it is released there.
    eglDestroySurface(velmora::compat::SurfacelessDisplay(), dc->surface);
  }
  return TRUE;
}

BOOL WINAPI IsWindow(HWND handle) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  return registry.find(handle) ? TRUE : FALSE;
}

int WINAPI GetClassNameW(HWND handle, LPWSTR className, int maxCount) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // Unlike GetWindowTextW, a missing or zero-sized buffer here sets an error instead of quietly
  // returning 0.
  if (!className || maxCount <= 0) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  return CopyText(window->className, className, maxCount);
}

int WINAPI GetWindowTextW(HWND handle, LPWSTR text, int maxCount) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  return CopyText(window->title, text, maxCount);
}

HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR cursorName) {
  // The system cursors are ids under a null instance; there are no cursor resources of modules.
  if (instance || !IS_INTRESOURCE(cursorName)) return Fail<HCURSOR>(ERROR_RESOURCE_NAME_NOT_FOUND, nullptr);
  // The cursor handle is the system cursor id itself; no cursor object is created.
  return reinterpret_cast<HCURSOR>(reinterpret_cast<uintptr_t>(cursorName));
}

HDC WINAPI GetDC(HWND handle) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail<HDC>(ERROR_INVALID_WINDOW_HANDLE, nullptr);
  // The device context is made on the first call only. Later calls return the same handle, and its
  // size is copied from the window at that moment.
  if (!window->dc) {
    window->dc = std::make_shared<DeviceContext>();
    window->dc->handle = reinterpret_cast<HDC>(registry.dcHandles.take());
    window->dc->window = handle;
    window->dc->width = window->width;
    window->dc->height = window->height;
  }
  return window->dc->handle;
}

int WINAPI ReleaseDC(HWND handle, HDC dc) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  // Nothing is freed here. The result only says whether the context belongs to this window: 1 if
  // it does, 0 otherwise.
  return window && window->dc && window->dc->handle == dc ? 1 : 0;
}

BOOL WINAPI GetClientRect(HWND handle, LPRECT rect) {
  if (!rect) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  *rect = RECT{0, 0, window->width, window->height};
  return TRUE;
}

BOOL WINAPI ScreenToClient(HWND handle, LPPOINT point) { return Translate(handle, point, -1); }

BOOL WINAPI ClientToScreen(HWND handle, LPPOINT point) { return Translate(handle, point, +1); }

BOOL WINAPI MoveWindow(HWND handle, int x, int y, int width, int height, BOOL repaint) {
  if (width < 0 || height < 0) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  {
    Registry& registry = Objects();
    std::lock_guard guard(registry.mutex);
    auto window = registry.find(handle);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // The surface is resized first, and only when the size really changes. If the resize fails,
    // the window keeps its old place and size.
    if (window->dc && (width != window->width || height != window->height) &&
        !ResizeSurface(*window->dc, width, height))
      return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    window->x = x;
    window->y = y;
    window->width = width;
    window->height = height;
  }
  // The repaint is requested after the block ends, with the registry mutex already released.
  return repaint ? InvalidateRect(handle, nullptr, TRUE) : TRUE;
}

HWND WINAPI WindowFromDC(HDC dc) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  // The lookup goes through the windows that own device contexts. A handle from a destroyed window
  // is no longer found.
  auto context = registry.findDC(dc);
  return context ? context->window : nullptr;
}

}  // extern "C"
