/*
 * Registers the options panel with the host and builds it when the host calls back.
 * RegisterWorkspacePanel hands the host's basic suite over as the create refcon, and
 * CreateWorkspacePanelHook casts that refcon back to give the new OptionsPanel its suites. The
 * hook then records the panel in s_pOptionsPanel. Once that pointer is set, later registrations
 * skip the hook and only toggle visibility.
 */
#include "WorkspacePanel.h"

#include "OptionsPanel.h"

#include <new>

OptionsPanel* s_pOptionsPanel = nullptr;

void RegisterWorkspacePanel(PF_InData* in_data, AEGP_PluginID pluginId, const char* matchName) {
  const SPBasicSuite* basic = in_data ? in_data->pica_basicP : nullptr;
  RequiredSuite<AEGP_WorkspacePanelSuite1> panels(basic, kAEGPWorkspacePanelSuite, kAEGPWorkspacePanelSuiteVersion1);
  const auto* name = reinterpret_cast<const A_u_char*>(matchName);
  if (!s_pOptionsPanel) {
    // The refcon type is not const, so the basic suite's const is dropped only to pass through the
    // host; the hook restores it.
    auto* refcon = reinterpret_cast<AEGP_CreatePanelRefcon>(const_cast<SPBasicSuite*>(basic));
    if (const A_Err err = panels->AEGP_RegisterCreatePanelHook(pluginId, name, CreateWorkspacePanelHook, refcon, 1))
      throw int(err);
  }
  if (const A_Err err = panels->AEGP_ToggleVisibility(name)) throw int(err);
}

A_Err CreateWorkspacePanelHook(AEGP_GlobalRefcon, AEGP_CreatePanelRefcon refcon, AEGP_PlatformViewRef container,
                               AEGP_PanelH panel, AEGP_PanelFunctions1* outFunctionTable, AEGP_PanelRefcon* outRefcon) {
  // A container keeps the panel it has; a second one is refused and changes nothing.
  if (OptionsPanel::LeadsToPanel(static_cast<HWND>(container))) return A_Err_PARAMETER;
  try {
    // The panel lives as long as the module: nothing destroys it.
    auto* created = new OptionsPanel(reinterpret_cast<const SPBasicSuite*>(refcon), panel, static_cast<HWND>(container),
                                     outFunctionTable);
    // The panel is recorded even when the host gives no refcon slot.
    if (outRefcon) *outRefcon = reinterpret_cast<AEGP_PanelRefcon>(created);
    s_pOptionsPanel = created;
    return A_Err_NONE;
  } catch (int err) {
    return err;
  } catch (const std::bad_alloc&) {
    return A_Err_ALLOC;
  }
}
