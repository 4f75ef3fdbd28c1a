#include "PanelGLState.h"

#include "DrawOptionsFrame.h"
#include "OpenGLContext.h"

void PanelGLState::attach(HWND window) {
  if (m_Ready && window == m_Window) return;
  if (window != m_Window) release();
  m_Window = window;
  m_DC = GetDC(window);
  // The plug-in's own pixel format; failures show as a context that cannot be made current.
  const PIXELFORMATDESCRIPTOR format = WindowPixelFormat();
  SetPixelFormat(m_DC, ChoosePixelFormat(m_DC, &format), &format);
  m_Context = wglCreateContext(m_DC);
  m_Ready = true;
}

void PanelGLState::release() {
  if (m_Context) {
    // The options window gives back what it made in the context, in it. A context that can no
    // longer be made current (its window went) takes those objects along when it is deleted.
    if (wglMakeCurrent(m_DC, m_Context)) ReleaseOptionsFrame(m_Window);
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
