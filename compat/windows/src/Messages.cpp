// user32: window procedures and their replacement, window properties, the update area of a window,
// and message queues with the dispatch of their messages.
#include "Internal.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>

namespace win32 {

namespace {

struct Queue {
  std::deque<MSG> posted;
  bool quit = false;
  int exitCode = 0;
};

// The queues, guarded by the registry's mutex like the windows whose paints they deliver.
std::map<std::thread::id, Queue>& Queues() {
  static auto* queues = new std::map<std::thread::id, Queue>();
  return *queues;
}

// Something arrived in some queue: every waiting thread looks at its own.
std::condition_variable& Arrived() {
  static auto* arrived = new std::condition_variable();
  return *arrived;
}

bool InFilter(UINT message, UINT filterMin, UINT filterMax) {
  return (filterMin == 0 && filterMax == 0) || (message >= filterMin && message <= filterMax);
}

POINT CursorNow() {
  POINT point{};
  GetCursorPos(&point);
  return point;
}

MSG Message(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{};
  msg.hwnd = window;
  msg.message = message;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = GetTickCount();
  msg.pt = CursorNow();
  return msg;
}

RECT ClientArea(const Window& window) { return RECT{0, 0, window.width, window.height}; }

bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersection(const RECT& a, const RECT& b) {
  return RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
              std::min(a.bottom, b.bottom)};
}

RECT Union(const RECT& a, const RECT& b) {
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}

bool Contains(const RECT& outer, const RECT& inner) {
  return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right &&
         outer.bottom >= inner.bottom;
}

// The key of a property name: the text, or "#n" for an integer atom.
std::wstring PropertyKey(LPCWSTR name) {
  if (IS_INTRESOURCE(name)) return L"#" + std::to_wstring(uintptr_t(name));
  return name;
}

// A window's property by name, taken off the window when asked; null when it has none.
HANDLE FindProperty(HWND handle, LPCWSTR name, bool remove) {
  if (!name) return nullptr;
  const std::wstring key = PropertyKey(name);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return nullptr;
  auto& properties = window->properties;
  for (auto it = properties.begin(); it != properties.end(); ++it) {
    if (!SameTextIgnoringCase(it->first, key)) continue;
    HANDLE data = it->second;
    if (remove) properties.erase(it);
    return data;
  }
  return nullptr;
}

// The procedure of a window, looked up under the lock and called without it, so that it may send
// messages of its own.
bool ProcedureOf(HWND handle, WNDPROC& procedure) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  procedure = window->procedure;
  return true;
}

// The next message for the calling thread, with the registry locked: posted messages first, then
// WM_QUIT, then a paint for a window that needs one; a paint stays due until the window is valid.
bool Next(MSG& out, HWND filter, UINT filterMin, UINT filterMax, bool remove) {
  Registry& registry = Objects();
  const std::thread::id self = std::this_thread::get_id();
  Queue& queue = Queues()[self];
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if ((filter && it->hwnd != filter) || !InFilter(it->message, filterMin, filterMax)) continue;
    out = *it;
    if (remove) queue.posted.erase(it);
    return true;
  }
  if (queue.quit && InFilter(WM_QUIT, filterMin, filterMax)) {
    out = Message(nullptr, WM_QUIT, WPARAM(queue.exitCode), 0);
    if (remove) queue.quit = false;
    return true;
  }
  if (!InFilter(WM_PAINT, filterMin, filterMax)) return false;
  for (const auto& window : registry.windows) {
    if (window->thread != self || !window->invalid) continue;
    const HWND handle = window->handle;
    if (filter && handle != filter) continue;
    out = Message(handle, WM_PAINT, 0, 0);
    return true;
  }
  return false;
}

}  // namespace

}  // namespace win32

using namespace win32;

extern "C" {

LONG_PTR WINAPI GetWindowLongPtrW(HWND handle, int index) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->procedure);
    case GWLP_USERDATA: return window->userData;
    default: return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
  }
}

LONG_PTR WINAPI SetWindowLongPtrW(HWND handle, int index, LONG_PTR value) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail<LONG_PTR>(ERROR_INVALID_WINDOW_HANDLE, 0);
  // A previous value of 0 is told from a failure by the last error.
  SetLastError(ERROR_SUCCESS);
  LONG_PTR previous = 0;
  switch (index) {
    case GWLP_WNDPROC:
      previous = reinterpret_cast<LONG_PTR>(window->procedure);
      window->procedure = reinterpret_cast<WNDPROC>(value);
      return previous;
    case GWLP_USERDATA:
      previous = window->userData;
      window->userData = value;
      return previous;
    default: return Fail<LONG_PTR>(ERROR_INVALID_INDEX, 0);
  }
}

LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_PAINT) ValidateRect(window, nullptr);
  return 0;
}

BOOL WINAPI SetPropW(HWND handle, LPCWSTR name, HANDLE data) {
  if (!name) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  const std::wstring key = PropertyKey(name);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  for (auto& [k, v] : window->properties) {
    if (SameTextIgnoringCase(k, key)) {
      v = data;
      return TRUE;
    }
  }
  window->properties.emplace_back(key, data);
  return TRUE;
}

HANDLE WINAPI GetPropW(HWND handle, LPCWSTR name) { return FindProperty(handle, name, false); }

HANDLE WINAPI RemovePropW(HWND handle, LPCWSTR name) { return FindProperty(handle, name, true); }

BOOL WINAPI InvalidateRect(HWND handle, const RECT* rect, BOOL) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Only the client area can need painting; a window without one never does.
  const RECT area = rect ? Intersection(*rect, ClientArea(*window)) : ClientArea(*window);
  if (IsEmpty(area)) return TRUE;
  window->update = window->invalid ? Union(window->update, area) : area;
  window->invalid = true;
  Arrived().notify_all();
  return TRUE;
}

BOOL WINAPI ValidateRect(HWND handle, const RECT* rect) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // The update area is kept as one rectangle: it is valid again once all of it is.
  if (!rect || Contains(*rect, window->update)) window->invalid = false;
  return TRUE;
}

BOOL WINAPI GetUpdateRect(HWND handle, LPRECT rect, BOOL) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto window = registry.find(handle);
  if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (rect) *rect = window->invalid ? window->update : RECT{};
  return window->invalid ? TRUE : FALSE;
}

BOOL WINAPI UpdateWindow(HWND handle) {
  RECT update{};
  if (!IsWindow(handle)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  if (GetUpdateRect(handle, &update, FALSE)) SendMessageW(handle, WM_PAINT, 0, 0);
  return TRUE;
}

LRESULT WINAPI SendMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC procedure = nullptr;
  if (!ProcedureOf(handle, procedure) || !procedure) return 0;
  return procedure(handle, message, wParam, lParam);
}

BOOL WINAPI PostMessageW(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
  const MSG msg = Message(handle, message, wParam, lParam);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  std::thread::id thread = std::this_thread::get_id();
  if (handle) {
    auto window = registry.find(handle);
    if (!window) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    thread = window->thread;
  }
  Queues()[thread].posted.push_back(msg);
  Arrived().notify_all();
  return TRUE;
}

void WINAPI PostQuitMessage(int exitCode) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  Queue& queue = Queues()[std::this_thread::get_id()];
  queue.quit = true;
  queue.exitCode = exitCode;
  Arrived().notify_all();
}

BOOL WINAPI PeekMessageW(LPMSG message, HWND filter, UINT filterMin, UINT filterMax, UINT removeMessage) {
  if (!message) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  if (filter && !registry.find(filter)) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  return Next(*message, filter, filterMin, filterMax, (removeMessage & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL WINAPI GetMessageW(LPMSG message, HWND filter, UINT filterMin, UINT filterMax) {
  if (!message) return Fail(ERROR_INVALID_PARAMETER, BOOL(-1));
  Registry& registry = Objects();
  std::unique_lock lock(registry.mutex);
  for (;;) {
    if (filter && !registry.find(filter)) return Fail(ERROR_INVALID_WINDOW_HANDLE, BOOL(-1));
    if (Next(*message, filter, filterMin, filterMax, true)) return message->message == WM_QUIT ? FALSE : TRUE;
    Arrived().wait(lock);
  }
}

LRESULT WINAPI DispatchMessageW(const MSG* message) {
  // Messages posted to no window belong to the thread's own loop.
  if (!message || !message->hwnd) return 0;
  return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

}  // extern "C"
