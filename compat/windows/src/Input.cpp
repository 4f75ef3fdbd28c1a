// user32: the cursor, the state of the keys and mouse buttons, and the call that plays the user's
// hand on the mouse.
#include "Internal.h"

#include <array>
#include <atomic>

namespace {

struct Desktop {
  std::mutex mutex;
  POINT cursor{};
  std::array<std::atomic<bool>, 256> down{};
};

Desktop& TheDesktop() {
  static auto* desktop = new Desktop();
  return *desktop;
}

void SetDown(int virtualKey, bool down) { TheDesktop().down[size_t(virtualKey)] = down; }

}  // namespace

using win32::Fail;

extern "C" {

BOOL WINAPI GetCursorPos(LPPOINT point) {
  if (!point) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  Desktop& desktop = TheDesktop();
  std::lock_guard guard(desktop.mutex);
  *point = desktop.cursor;
  return TRUE;
}

BOOL WINAPI SetCursorPos(int x, int y) {
  Desktop& desktop = TheDesktop();
  std::lock_guard guard(desktop.mutex);
  desktop.cursor = POINT{x, y};
  return TRUE;
}

SHORT WINAPI GetAsyncKeyState(int virtualKey) {
  if (virtualKey < 0 || virtualKey >= int(TheDesktop().down.size())) return 0;
  return TheDesktop().down[size_t(virtualKey)] ? SHORT(0x8000) : SHORT(0);
}

void WINAPI mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD, ULONG_PTR) {
  if (flags & MOUSEEVENTF_MOVE) {
    Desktop& desktop = TheDesktop();
    std::lock_guard guard(desktop.mutex);
    // The movements are signed values passed in unsigned words.
    desktop.cursor.x += LONG(int32_t(dx));
    desktop.cursor.y += LONG(int32_t(dy));
  }
  if (flags & MOUSEEVENTF_LEFTDOWN) SetDown(VK_LBUTTON, true);
  if (flags & MOUSEEVENTF_LEFTUP) SetDown(VK_LBUTTON, false);
  if (flags & MOUSEEVENTF_RIGHTDOWN) SetDown(VK_RBUTTON, true);
  if (flags & MOUSEEVENTF_RIGHTUP) SetDown(VK_RBUTTON, false);
  if (flags & MOUSEEVENTF_MIDDLEDOWN) SetDown(VK_MBUTTON, true);
  if (flags & MOUSEEVENTF_MIDDLEUP) SetDown(VK_MBUTTON, false);
}

}  // extern "C"
