// The general (AEGP) suites of After Effects an effect may call: registration, the layer, comp
// and item of the effect, rendering an earlier frame, and the workspace panel.
#pragma once

#include "AE_Effect.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef A_long AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;
// Each handle points to its own incomplete struct, so the compiler rejects a layer where a comp is
// wanted; the void* refcons above and below accept any pointer unchecked.
typedef struct _AEGP_LayerH* AEGP_LayerH;
typedef struct _AEGP_CompH* AEGP_CompH;
typedef struct _AEGP_ItemH* AEGP_ItemH;
typedef struct _AEGP_EffectRefH* AEGP_EffectRefH;
typedef struct _AEGP_LayerRenderOptionsH* AEGP_LayerRenderOptionsH;
typedef struct _AEGP_FrameReceiptH* AEGP_FrameReceiptH;
typedef struct _AEGP_WorldH* AEGP_WorldH;
typedef struct _AEGP_PanelH* AEGP_PanelH;
typedef void* AEGP_PlatformViewRef;  // the panel's container window
typedef struct _AEGP_PanelRefcon* AEGP_PanelRefcon;
typedef struct _AEGP_CreatePanelRefcon* AEGP_CreatePanelRefcon;
typedef void* AEGP_CancelRefcon;

#define AEGP_MAX_PLUGIN_NAME_SIZE 32

// ---------------------------------------------------------------------------------------------
// "AEGP Utility Suite"

#define kAEGPUtilitySuite "AEGP Utility Suite"
// The suite is acquired through SPBasicSuite's AcquireSuite with this name and version, and the
// number matches the suffix of the table below.
#define kAEGPUtilitySuiteVersion7 7

typedef struct AEGP_UtilitySuite7 {
  // Its AEGP_PluginID comes from AEGP_RegisterWithAEGP, the only function here that hands one out.
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID aegp_plugin_id, const A_char* info_string);
  A_Err (*AEGP_StartUndoGroup)(const A_char* undo_name);
  A_Err (*AEGP_EndUndoGroup)(void);
  // Registers the effect with the general plug-in interface under a name and hands out its id.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_name, AEGP_PluginID* plugin_id);
} AEGP_UtilitySuite7;

// ---------------------------------------------------------------------------------------------
// "AEGP PF Interface Suite"

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

typedef struct AEGP_PFInterfaceSuite1 {
  // First link of a chain: the effect's layer goes to AEGP_GetLayerParentComp, its comp to
  // AEGP_GetItemFromComp, and that item to AEGP_GetItemDimensions or AEGP_GetItemPixelAspectRatio.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
  // The effect handle made here is what AEGP_NewFromUpstreamOfEffect reads and what
  // AEGP_DisposeEffect takes to release it.
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_ref, AEGP_EffectRefH* effectPH);
} AEGP_PFInterfaceSuite1;

// ---------------------------------------------------------------------------------------------
// "AEGP Layer Suite", "AEGP Comp Suite", "AEGP Item Suite"

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion11 11

typedef struct AEGP_LayerSuite11 {
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
} AEGP_LayerSuite11;

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion9 9

typedef struct AEGP_CompSuite9 {
  A_Err (*AEGP_GetItemFromComp)(AEGP_CompH compH, AEGP_ItemH* itemPH);
} AEGP_CompSuite9;

#define kAEGPItemSuite "AEGP Item Suite"
#define kAEGPItemSuiteVersion10 10

typedef struct AEGP_ItemSuite10 {
  A_Err (*AEGP_GetItemDimensions)(AEGP_ItemH itemH, A_long* widthPL, A_long* heightPL);
  A_Err (*AEGP_GetItemPixelAspectRatio)(AEGP_ItemH itemH, A_Ratio* pix_aspect_ratioPRt);
} AEGP_ItemSuite10;

// ---------------------------------------------------------------------------------------------
// An earlier frame of the effect's layer: "AEGP Effect Suite", "AEGP Layer Render Options Suite",
// "AEGP Render Suite", "AEGP World Suite"

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion3 3

typedef struct AEGP_EffectSuite3 {
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);
} AEGP_EffectSuite3;

#define kAEGPLayerRenderOptionsSuite "AEGP Layer Render Options Suite"
#define kAEGPLayerRenderOptionsSuiteVersion1 1

typedef struct AEGP_LayerRenderOptionsSuite1 {
  // Rendering an earlier frame runs: build options from the effect handle, move them with
  // AEGP_SetTime, pass them to AEGP_RenderAndCheckoutLayerFrame, read the receipt's world with
  // AEGP_GetReceiptWorld and AEGP_FillOutPFEffectWorld, then AEGP_CheckinFrame the receipt and
  // AEGP_Dispose the options.
  A_Err (*AEGP_NewFromUpstreamOfEffect)(AEGP_PluginID plugin_id, AEGP_EffectRefH effectH,
                                        AEGP_LayerRenderOptionsH* optionsPH);
  A_Err (*AEGP_SetTime)(AEGP_LayerRenderOptionsH optionsH, A_Time time);
  A_Err (*AEGP_Dispose)(AEGP_LayerRenderOptionsH optionsH);
} AEGP_LayerRenderOptionsSuite1;

// A cancel check gets back the refcon given to the render call and reports its answer through
// *cancelPB.
typedef A_Err (*AEGP_RenderSuiteCheckForCancellation)(AEGP_CancelRefcon refcon, A_Boolean* cancelPB);

#define kAEGPRenderSuite "AEGP Render Suite"
#define kAEGPRenderSuiteVersion5 5

typedef struct AEGP_RenderSuite5 {
  A_Err (*AEGP_RenderAndCheckoutLayerFrame)(AEGP_LayerRenderOptionsH optionsH,
                                            AEGP_RenderSuiteCheckForCancellation cancel_functionP0,
                                            AEGP_CancelRefcon cancel_function_refconP0, AEGP_FrameReceiptH* receiptPH);
  // Takes back the receipt that AEGP_RenderAndCheckoutLayerFrame handed out, closing the checkout
  // pair.
  A_Err (*AEGP_CheckinFrame)(AEGP_FrameReceiptH receiptH);
  A_Err (*AEGP_GetReceiptWorld)(AEGP_FrameReceiptH receiptH, AEGP_WorldH* worldPH);
} AEGP_RenderSuite5;

#define kAEGPWorldSuite "AEGP World Suite"
#define kAEGPWorldSuiteVersion3 3

typedef struct AEGP_WorldSuite3 {
  // Fills a PF_EffectWorld describing the AEGP world, so the effect's usual pixel code can read
  // the rendered frame.
  A_Err (*AEGP_FillOutPFEffectWorld)(AEGP_WorldH worldH, PF_EffectWorld* pf_worldP);
} AEGP_WorldSuite3;

// ---------------------------------------------------------------------------------------------
// "AEGP Workspace Panel Suite"

typedef struct AEGP_PanelFunctions1 {
  // Each panel function gets back the AEGP_PanelRefcon that the create hook wrote to outRefcon.
  A_Err (*GetSnapSizes)(AEGP_PanelRefcon refcon, void* snapSizes, A_long* numSizesP);
  A_Err (*PopulateFlyout)(AEGP_PanelRefcon refcon, void* itemsP);
  A_Err (*DoFlyoutCommand)(AEGP_PanelRefcon refcon, A_long commandID);
} AEGP_PanelFunctions1;

// The host passes the refcon given at registration and the panel's container view and handle; the
// hook fills outFunctionTable and outRefcon for later panel calls.
typedef A_Err (*AEGP_CreatePanelHook)(AEGP_GlobalRefcon plugin_refconP, AEGP_CreatePanelRefcon refconP,
                                      AEGP_PlatformViewRef container, AEGP_PanelH panelH,
                                      AEGP_PanelFunctions1* outFunctionTable, AEGP_PanelRefcon* outRefcon);

#define kAEGPWorkspacePanelSuite "AEGP Workspace Panel Suite"
#define kAEGPWorkspacePanelSuiteVersion1 1

typedef struct AEGP_WorkspacePanelSuite1 {
  // The UTF-8 match name registered here is the key that AEGP_UnRegisterCreatePanelHook,
  // AEGP_ToggleVisibility and AEGP_IsShown take; AEGP_SetTitle instead needs the AEGP_PanelH given
  // to the hook.
  A_Err (*AEGP_RegisterCreatePanelHook)(AEGP_PluginID pluginID, const A_u_char* utf8_match_nameZ,
                                        AEGP_CreatePanelHook create_panelPF, AEGP_CreatePanelRefcon user_refconP,
                                        A_Boolean paint_backgroundB);
  A_Err (*AEGP_UnRegisterCreatePanelHook)(const A_u_char* utf8_match_nameZ);
  A_Err (*AEGP_SetTitle)(AEGP_PanelH panelH, const A_u_char* utf8_nameZ);
  A_Err (*AEGP_ToggleVisibility)(const A_u_char* utf8_match_nameZ);
  // Two answers: whether the panel's tab is shown and whether the panel is frontmost.
  A_Err (*AEGP_IsShown)(const A_u_char* utf8_match_nameZ, A_Boolean* out_tab_is_shownB,
                        A_Boolean* out_panel_is_frontmostB);
} AEGP_WorkspacePanelSuite1;

#ifdef __cplusplus
}
#endif
