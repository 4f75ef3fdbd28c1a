// The workspace panel's own OpenGL binding: the window it draws into, that window's device context
// and a WGL context made for it.
#pragma once

#include <windows.h>

struct PanelGLState {
  HWND m_Window = nullptr;
  HDC m_DC = nullptr;
  HGLRC m_Context = nullptr;
  bool m_Ready = false;  // m_Context was made for m_Window

  // Binds to a window: nothing to do for the bound one; another one first lets the old binding go.
  void attach(HWND window);
  // Lets the context go, with what the options window made in it, and then the device context.
  void release();
};
