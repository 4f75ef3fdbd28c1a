#include "PanelGLState.h"

#include "OpenGLContext.h"

void PanelGLState::attach(HWND window) {
  if (m_Ready && window == m_Window) return;
  if (window != m_Window) {
    if (m_Context) {
      wglMakeCurrent(nullptr, nullptr);
      wglDeleteContext(m_Context);
      m_Context = nullptr;
    }
    if (m_DC) {
      ReleaseDC(m_Window, m_DC);
      m_DC = nullptr;
    }
    m_Window = nullptr;
    m_Ready = false;
  }
  m_Window = window;
  m_DC = GetDC(window);
  // The plug-in's own pixel format; failures show as a context that cannot be made current.
  const PIXELFORMATDESCRIPTOR format = WindowPixelFormat();
  SetPixelFormat(m_DC, ChoosePixelFormat(m_DC, &format), &format);
  m_Context = wglCreateContext(m_DC);
  m_Ready = true;
}
