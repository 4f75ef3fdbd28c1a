#pragma once

#include "AE_GeneralPlug.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

// A create-panel hook a plug-in registered with the Workspace Panel suite.
struct PanelHook {
  std::string matchName;
  AEGP_PluginID pluginId = 0;
  AEGP_CreatePanelHook hook = nullptr;
  AEGP_CreatePanelRefcon refcon = nullptr;
  bool paintBackground = false;
};

// A workspace panel the host made when one was toggled visible: its container window (a window of
// the Win32 stand-in, as an HWND) and what the plug-in's hook answered. A panel whose hook failed
// has its container destroyed again; the next toggle tries anew.
struct Panel {
  std::string matchName;
  std::string title;
  AEGP_PlatformViewRef container = nullptr;
  AEGP_PanelH handle = nullptr;
  A_Err created = A_Err_NONE;
  AEGP_PanelFunctions1 functions{};
  AEGP_PanelRefcon refcon = nullptr;
  bool shown = false;
  std::vector<uint32_t> hostMessages;  // what reached the host's own procedure of the container
};

}  // namespace hostsim
