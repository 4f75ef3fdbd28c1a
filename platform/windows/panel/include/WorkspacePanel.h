// Putting the options window into the host's workspace: the registration of the panel and the hook
// through which the host creates it. Nothing in this build calls RegisterWorkspacePanel.
#pragma once

#include "AE_Effect.h"
#include "AE_GeneralPlug.h"

class OptionsPanel;

// The panel the host created; null until then.
extern OptionsPanel* s_pOptionsPanel;

// Registers the create-panel hook under the match name (once: not again when a panel exists) and
// toggles the panel's visibility. Failures are thrown as host error codes (int): a missing
// Workspace Panel suite as A_Err_MISSING_SUITE, the host's own errors unchanged.
void RegisterWorkspacePanel(PF_InData* in_data, AEGP_PluginID pluginId, const char* matchName);

// The host's create-panel callback: the create refcon is the host's basic suite. Builds the panel
// in the container window; a thrown host error code is the result, a failed allocation
// A_Err_ALLOC. A container that has a panel already keeps it: the call is refused with
// A_Err_PARAMETER, and nothing changes.
A_Err CreateWorkspacePanelHook(AEGP_GlobalRefcon pluginRefcon, AEGP_CreatePanelRefcon refcon,
                               AEGP_PlatformViewRef container, AEGP_PanelH panel,
                               AEGP_PanelFunctions1* outFunctionTable, AEGP_PanelRefcon* outRefcon);
