// What the plug-in told the host through its commands and callbacks.
#pragma once

#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "AE_EffectUI.h"
#include "AE_GeneralPlug.h"
#include "Callback.h"
#include "Panel.h"

#include <optional>
#include <string>
#include <vector>

namespace hostsim {

struct DeclaredParam {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};  // as added; its text pointers are cleared, the texts are below
  std::string name;
  std::vector<std::string> choices;  // popup entries
  std::string checkboxText;
};

struct UIUpdate {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};
  std::string name;
};

struct Registration {
  std::string name;
  AEGP_PluginID id = 0;
  AEGP_GlobalRefcon refcon = nullptr;
};

struct ParamCheckout {
  PF_ParamIndex index = 0;
  A_long time = 0;
  A_long timeStep = 0;
  A_u_long timeScale = 0;
};

struct LayerCheckout {
  PF_ParamIndex index = 0;
  A_long id = 0;
  PF_RenderRequest request{};
};

// What the plug-in told the host.
struct Records {
  bool globalSetupDone = false;
  A_u_long version = 0;
  PF_OutFlags outFlags = 0;
  PF_OutFlags2 outFlags2 = 0;
  A_long numParams = 0;  // as the out-data of PARAMS_SETUP said
  std::vector<DeclaredParam> params;
  std::optional<PF_CustomUIInfo> customUI;
  std::vector<Registration> registrations;
  std::vector<PanelHook> panelHooks;
  std::vector<Panel> panels;
  std::vector<PrPixelFormat> pixelFormats;
  int pixelFormatClears = 0;
  std::vector<UIUpdate> uiUpdates;
  std::vector<std::string> messages;          // texts the plug-in asked the host to show
  std::vector<std::string> suitesAsked;       // "name version", and " (missing)" when not given
  std::vector<A_long> platformData;           // the platform-data selectors asked for, in order
  std::vector<Callback> calls;                // every callback, in order
  std::vector<A_long> uiCapabilities;         // what the custom UI asked of the host, in order
  std::vector<ParamCheckout> checkouts;       // parameters checked out, in order
  std::vector<LayerCheckout> layerCheckouts;  // SmartFX layer checkouts, in order
  int copies = 0;                             // worlds copied by the host's copy callback
  int fills = 0;                              // worlds filled by the host's fill callback
};

}  // namespace hostsim
