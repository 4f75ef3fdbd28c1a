// The workspace panel: it takes over the window procedure of the host's container window, gives
// the window an OpenGL context of its own and draws a frame of the options window on every paint.
#pragma once

#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"
#include "HostSuite.h"
#include "PanelGLState.h"

#include <windows.h>

class OptionsPanel {
public:
  // The container window's property that leads its window procedure to the panel.
  static constexpr const wchar_t* PropertyName = L"Velmora_PlatPtr";

  // Throws A_Err_MISSING_SUITE when the host lacks the App or the Workspace Panel suite; the
  // container is then left as it was.
  OptionsPanel(const SPBasicSuite* basic, AEGP_PanelH panel, HWND window, AEGP_PanelFunctions1* functions);
  OptionsPanel(const OptionsPanel&) = delete;
  OptionsPanel& operator=(const OptionsPanel&) = delete;

  // Whether a window leads to a panel already: it carries the panel property, or the panel's
  // procedure is its own. A second panel there would pass the messages it does not handle on to
  // the panel's procedure, which leads them back to it without end.
  static bool LeadsToPanel(HWND window);

  static LRESULT CALLBACK staticWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

private:
  HWND m_Window;
  AEGP_PanelH m_Panel;
  WNDPROC m_PrevWndProc = nullptr;
  RequiredSuite<PF_AppSuite6> m_AppSuite;  // held for the panel's life; nothing calls it
  RequiredSuite<AEGP_WorkspacePanelSuite1> m_PanelSuite;
  PanelGLState m_GL;
};
