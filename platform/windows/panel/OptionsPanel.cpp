#include "OptionsPanel.h"

#include "IPlugin.h"

namespace {

// The panel offers the host no snap sizes and no flyout menu: every entry of its function table
// does nothing and succeeds.
template <class... Arguments>
A_Err Nothing(AEGP_PanelRefcon, Arguments...) {
  return A_Err_NONE;
}

}  // namespace

OptionsPanel::OptionsPanel(const SPBasicSuite* basic, AEGP_PanelH panel, HWND window, AEGP_PanelFunctions1* functions)
    : m_Window(window),
      m_Panel(panel),
      m_AppSuite(basic, kPFAppSuite, kPFAppSuiteVersion6),
      m_PanelSuite(basic, kAEGPWorkspacePanelSuite, kAEGPWorkspacePanelSuiteVersion1) {
  m_PrevWndProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(m_Window, GWLP_WNDPROC));
  SetWindowLongPtrW(m_Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OptionsPanel::staticWindowProc));
  SetPropW(m_Window, PropertyName, this);
  if (functions) {
    functions->GetSnapSizes = Nothing<void*, A_long*>;
    functions->PopulateFlyout = Nothing<void*>;
    functions->DoFlyoutCommand = Nothing<A_long>;
  }
}

bool OptionsPanel::LeadsToPanel(HWND window) {
  return GetPropW(window, PropertyName) ||
         GetWindowLongPtrW(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&OptionsPanel::staticWindowProc);
}

LRESULT CALLBACK OptionsPanel::staticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* panel = static_cast<OptionsPanel*>(GetPropW(window, PropertyName));
  return panel ? panel->windowProc(window, message, wParam, lParam) : DefWindowProcW(window, message, wParam, lParam);
}

LRESULT OptionsPanel::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  switch (message) {
    case WM_PAINT:
      m_GL.attach(window);
      // Drawn only into the panel's own context: without one, or when it cannot be made current,
      // whatever context is current on this thread stays current and untouched.
      if (m_GL.m_Context && wglMakeCurrent(m_GL.m_DC, m_GL.m_Context)) {
        GetPlugin(0)->showOptions(m_GL.m_Window);
        SwapBuffers(m_GL.m_DC);
      }
      handled = true;
      break;
    // The options window polls the mouse; these need nothing more.
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_MOUSEMOVE:
    case WM_MOUSEWHEEL: handled = true; break;
    default: break;
  }
  // Every message asks for another paint, so the panel keeps drawing while the host talks to it.
  InvalidateRect(window, nullptr, FALSE);
  if (!handled && m_PrevWndProc) return CallWindowProcW(m_PrevWndProc, window, message, wParam, lParam);
  return DefWindowProcW(window, message, wParam, lParam);
}
