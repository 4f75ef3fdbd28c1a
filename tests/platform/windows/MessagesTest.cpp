// The window functions of the Win32 stand-in that a workspace panel and its host rely on: window
// procedures and their replacement, window properties, painting through the message queue, the
// client area on the screen, and the mouse.
#include "GL.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// What the recording procedure of the test windows received, in order.
thread_local std::vector<UINT> t_received;

// Logs every message for the calling thread, answers `WM_USER` with 42 and hands everything else
// to `DefWindowProcW`.
LRESULT CALLBACK Recording(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  t_received.push_back(message);
  return message == WM_USER ? 42 : DefWindowProcW(window, message, wParam, lParam);
}

// Answers `WM_USER` with 7 itself and forwards every other message to the procedure saved in the
// "previous" property, which must be set before such a message is sent.
LRESULT CALLBACK Replacement(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) return 7;
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(window, L"previous"));
  return CallWindowProcW(previous, window, message, wParam, lParam);
}

class WindowMessages : public ::testing::Test {
protected:
  void SetUp() override {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Recording;
    windowClass.lpszClassName = L"MessagesTest";
    ASSERT_NE(RegisterClassExW(&windowClass), 0);
  }
  // Style 0 throughout; a child's x and y are measured from its parent's client area, as the
  // screen test below shows.
  HWND Make(int x, int y, int width, int height, HWND parent = nullptr) {
    HWND window = CreateWindowExW(0, L"MessagesTest", L"", 0, x, y, width, height, parent, nullptr, nullptr, nullptr);
    EXPECT_NE(window, nullptr);
    return window;
  }
  // Dispatches what the thread's queue holds; the messages dispatched.
  std::vector<UINT> Pump() {
    std::vector<UINT> seen;
    MSG msg;
    // The cap of 100 stops a message that keeps coming back, such as a paint that is never
    // validated, from looping forever.
    while (seen.size() < 100 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      seen.push_back(msg.message);
      DispatchMessageW(&msg);
    }
    return seen;
  }
};

TEST_F(WindowMessages, ProceduresAreReplacedAndTheOldOnesStillCalled) {
  HWND window = Make(0, 0, 8, 8);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Recording));
  // Replacing the procedure returns the old one, which is then stored as a property so that
  // `Replacement` can chain to it.
  const LONG_PTR previous = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Replacement));
  EXPECT_EQ(previous, reinterpret_cast<LONG_PTR>(&Recording));
  ASSERT_TRUE(SetPropW(window, L"previous", reinterpret_cast<HANDLE>(previous)));

  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 7);  // handled by the replacement alone
  // `Recording` saw nothing, so `WM_USER` never reached it.
  EXPECT_TRUE(t_received.empty());
  EXPECT_EQ(SendMessageW(window, WM_USER + 1, 0, 0), 0);
  // `WM_USER + 1` passed through to `Recording`, which returned `DefWindowProcW`'s 0.
  EXPECT_EQ(t_received, std::vector<UINT>{WM_USER + 1});
  // A null procedure is not called, and 0 is returned.
  EXPECT_EQ(CallWindowProcW(nullptr, window, WM_USER, 0, 0), 0);

  // The previous value 0 is also the failure value, so the last error is what tells success apart.
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, 99), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_USERDATA), 99);
  // An unknown index gives 0 together with `ERROR_INVALID_INDEX`.
  EXPECT_EQ(GetWindowLongPtrW(window, 12345), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_INDEX));
  DestroyWindow(window);
  // Once the window is destroyed, its handle is refused with `ERROR_INVALID_WINDOW_HANDLE`, and
  // sends to it return 0.
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_EQ(SendMessageW(window, WM_USER, 0, 0), 0);
}

// Property names are compared without regard to letter case and belong to a single window. An atom
// from `MAKEINTRESOURCEW` also works as a name; `RemovePropW` returns the stored value, then null
// once it is gone. A null name is refused, and a destroyed window keeps no properties and accepts
// none.
TEST_F(WindowMessages, PropertiesBelongToOneWindowAndIgnoreLetterCase) {
  HWND one = Make(0, 0, 8, 8), two = Make(0, 0, 8, 8);
  int a = 0, b = 0;
  ASSERT_TRUE(SetPropW(one, L"Velmora_Prop", &a));
  EXPECT_EQ(GetPropW(one, L"VELMORA_PROP"), &a);
  EXPECT_EQ(GetPropW(two, L"Velmora_Prop"), nullptr);
  ASSERT_TRUE(SetPropW(one, L"velmora_prop", &b));  // the same property, replaced
  EXPECT_EQ(GetPropW(one, L"Velmora_Prop"), &b);
  ASSERT_TRUE(SetPropW(one, MAKEINTRESOURCEW(0xC123), &a));
  EXPECT_EQ(GetPropW(one, MAKEINTRESOURCEW(0xC123)), &a);
  EXPECT_EQ(RemovePropW(one, L"Velmora_Prop"), &b);
  EXPECT_EQ(GetPropW(one, L"Velmora_Prop"), nullptr);
  EXPECT_EQ(RemovePropW(one, L"Velmora_Prop"), nullptr);
  EXPECT_FALSE(SetPropW(one, nullptr, &a));
  DestroyWindow(one);
  EXPECT_EQ(GetPropW(one, MAKEINTRESOURCEW(0xC123)), nullptr);
  EXPECT_FALSE(SetPropW(one, L"x", &a));
}

TEST_F(WindowMessages, AnInvalidatedWindowIsPaintedThroughItsQueueUntilItIsValid) {
  HWND window = Make(0, 0, 40, 30);
  RECT update{};
  // A fresh window has no invalid region, so no paint is queued.
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));
  EXPECT_TRUE(Pump().empty());

  RECT part{10, 10, 20, 20}, beyond{30, 25, 99, 99};
  ASSERT_TRUE(InvalidateRect(window, &part, FALSE));
  ASSERT_TRUE(InvalidateRect(window, &beyond, FALSE));
  // Worked example: `part` spans 10..20 and `beyond` spans 30..99; their union is (10,10)-(99,99),
  // cut to the 40x30 client area as (10,10)-(40,30).
  ASSERT_TRUE(GetUpdateRect(window, &update, FALSE));
  // One rectangle around both, cut to the client area.
  EXPECT_EQ(update.left, 10);
  EXPECT_EQ(update.top, 10);
  EXPECT_EQ(update.right, 40);
  EXPECT_EQ(update.bottom, 30);

  // A paint stays due until someone validates the window: peeking and removing does not.
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_PAINT);
  EXPECT_EQ(msg.hwnd, window);
  // `WM_PAINT` is generated from the invalid region, so it is still found after being removed
  // once.
  ASSERT_TRUE(PeekMessageW(&msg, window, WM_PAINT, WM_PAINT, PM_NOREMOVE));
  // The key range excludes `WM_PAINT`, so this filter finds nothing.
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_KEYDOWN, WM_KEYUP, PM_REMOVE));
  // The recording procedure passes WM_PAINT on to DefWindowProcW, which validates.
  EXPECT_EQ(Pump(), std::vector<UINT>{WM_PAINT});
  EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));

  // UpdateWindow paints at once, and only a window that needs it.
  t_received.clear();
  // With nothing invalid, `UpdateWindow` sends nothing. After the whole window is invalidated, it
  // sends `WM_PAINT` straight to the procedure, bypassing the queue, and the queue then stays
  // empty because the procedure validated.
  ASSERT_TRUE(UpdateWindow(window));
  EXPECT_TRUE(t_received.empty());
  InvalidateRect(window, nullptr, FALSE);
  ASSERT_TRUE(UpdateWindow(window));
  EXPECT_EQ(t_received, std::vector<UINT>{WM_PAINT});
  EXPECT_TRUE(Pump().empty());

  // A window without a client area never needs painting; a null window is refused.
  HWND empty = Make(0, 0, 0, 10);
  ASSERT_TRUE(InvalidateRect(empty, nullptr, FALSE));
  EXPECT_FALSE(GetUpdateRect(empty, nullptr, FALSE));
  EXPECT_FALSE(InvalidateRect(nullptr, nullptr, FALSE));
}

// The quit request is posted first, yet both posted messages come out before it, and the pending
// paint still follows it; posting to a handle that is not a window fails.
TEST_F(WindowMessages, PostedMessagesComeBeforeQuitAndQuitBeforePaints) {
  HWND window = Make(0, 0, 8, 8);
  InvalidateRect(window, nullptr, FALSE);
  PostQuitMessage(3);
  ASSERT_TRUE(PostMessageW(window, WM_USER, 1, 2));
  ASSERT_TRUE(PostMessageW(nullptr, WM_USER + 1, 0, 0));
  EXPECT_FALSE(PostMessageW(reinterpret_cast<HWND>(&t_received), WM_USER, 0, 0));

  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER);
  EXPECT_EQ(msg.wParam, WPARAM(1));
  EXPECT_EQ(msg.lParam, LPARAM(2));
  // Dispatch returns `Recording`'s 42 for `WM_USER`.
  EXPECT_EQ(DispatchMessageW(&msg), 42);
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_USER + 1);
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(DispatchMessageW(&msg), 0);  // a message of the thread, for no window
  // `WM_QUIT` makes `GetMessageW` return FALSE, with the exit code 3 in `wParam`.
  EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, WPARAM(3));
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_EQ(msg.message, WM_PAINT);
}

// `posted` is set before the post, so finding it true once `GetMessageW` returns shows the call
// blocked until the other thread posted.
TEST_F(WindowMessages, GetMessageWaitsForAMessagePostedFromAnotherThread) {
  HWND window = Make(0, 0, 8, 8);
  std::atomic<bool> posted{false};
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    posted = true;
    PostMessageW(window, WM_USER, 5, 0);  // into the queue of the window's own thread
  });
  MSG msg{};
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
  EXPECT_TRUE(posted);
  EXPECT_EQ(msg.message, WM_USER);
  EXPECT_EQ(msg.wParam, WPARAM(5));
  other.join();
  // That thread's own queue got nothing.
  bool elsewhere = true;
  // A new thread starts with an empty queue.
  std::thread([&] { elsewhere = PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); }).join();
  EXPECT_FALSE(elsewhere);
}

// Worked example: the top window's client area starts at (100,50) and the child's at (110,70), so
// screen (115,75) maps to (15,25) in the top window and (5,5) in the child. Moving the top window
// to (0,0) puts the child at (10,20), giving (105,55).
TEST_F(WindowMessages, ClientAreasSitOnTheScreenWhereTheirWindowsAre) {
  HWND top = Make(100, 50, 300, 200);
  HWND child = Make(10, 20, 30, 40, top);
  RECT client{};
  ASSERT_TRUE(GetClientRect(child, &client));
  EXPECT_EQ(client.right, 30);
  EXPECT_EQ(client.bottom, 40);
  POINT p{115, 75};
  ASSERT_TRUE(ScreenToClient(top, &p));
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);
  p = POINT{115, 75};
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 5);
  ASSERT_TRUE(ClientToScreen(child, &p));
  EXPECT_EQ(p.x, 115);
  EXPECT_EQ(p.y, 75);
  ASSERT_TRUE(MoveWindow(top, 0, 0, 300, 200, FALSE));
  p = POINT{115, 75};
  ASSERT_TRUE(ScreenToClient(child, &p));
  EXPECT_EQ(p.x, 105);
  EXPECT_EQ(p.y, 55);
  EXPECT_FALSE(GetClientRect(nullptr, &client));
  EXPECT_FALSE(ScreenToClient(top, nullptr));
}

TEST(Mouse, TheCursorMovesAndItsButtonsGoDownAndUp) {
  ASSERT_TRUE(SetCursorPos(30, 40));
  // `mouse_event` takes the signed relative move as a `DWORD`, so (-5,7) from (30,40) lands on
  // (25,47).
  mouse_event(MOUSEEVENTF_MOVE, DWORD(-5), 7, 0, 0);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 25);
  EXPECT_EQ(p.y, 47);
  EXPECT_FALSE(GetCursorPos(nullptr));

  struct Button {
    int key;
    DWORD down, up;
  };
  for (const Button& b : {Button{VK_LBUTTON, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP},
                          Button{VK_RBUTTON, MOUSEEVENTF_RIGHTDOWN, MOUSEEVENTF_RIGHTUP},
                          Button{VK_MBUTTON, MOUSEEVENTF_MIDDLEDOWN, MOUSEEVENTF_MIDDLEUP}}) {
    SCOPED_TRACE(b.key);
    EXPECT_EQ(GetAsyncKeyState(b.key), 0);
    mouse_event(b.down, 0, 0, 0, 0);
    // Bit 0x8000 of `GetAsyncKeyState` means the button is down.
    EXPECT_EQ(GetAsyncKeyState(b.key) & 0x8000, 0x8000);
    // The other buttons stay as they were, and other threads see the same desktop.
    for (int other : {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON})
      if (other != b.key) {
        EXPECT_EQ(GetAsyncKeyState(other), 0);
      }
    SHORT seen = 0;
    // Button state is shared across threads, so another thread sees the same press.
    std::thread([&] { seen = GetAsyncKeyState(b.key); }).join();
    EXPECT_EQ(seen & 0x8000, 0x8000);
    mouse_event(b.up, 0, 0, 0, 0);
    EXPECT_EQ(GetAsyncKeyState(b.key), 0);
  }
  // Key codes outside 0..255 report 0.
  EXPECT_EQ(GetAsyncKeyState(-1), 0);
  EXPECT_EQ(GetAsyncKeyState(256), 0);
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 25);  // pressing does not move
}

// The window gets a double-buffered GL context through a pixel format before it is resized.
TEST_F(WindowMessages, AResizedWindowDrawsAndShowsItsNewSize) {
  HWND window = Make(0, 0, 16, 16);
  HDC dc = GetDC(window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.cColorBits = 32;
  ASSERT_TRUE(SetPixelFormat(dc, ChoosePixelFormat(dc, &format), &format));
  HGLRC context = wglCreateContext(dc);
  ASSERT_TRUE(wglMakeCurrent(dc, context));

  // Resizing to 48x24 with repaint requested leaves an update region, and the new area reads black
  // until something draws there.
  ASSERT_TRUE(MoveWindow(window, 0, 0, 48, 24, TRUE));
  EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE));
  EXPECT_EQ(GetPixel(dc, 40, 20), RGB(0, 0, 0));
  // The context draws on the new surface once it is made current again.
  ASSERT_TRUE(wglMakeCurrent(dc, context));
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ASSERT_TRUE(SwapBuffers(dc));
  // (47,23) is the last pixel of the 48x24 surface; (48,0) lies one column past it, so `GetPixel`
  // returns `CLR_INVALID`.
  EXPECT_EQ(GetPixel(dc, 47, 23), RGB(0, 255, 0));
  EXPECT_EQ(GetPixel(dc, 48, 0), CLR_INVALID);
  // A negative width is refused.
  EXPECT_FALSE(MoveWindow(window, 0, 0, -1, 5, FALSE));
  wglDeleteContext(context);
}

}  // namespace
