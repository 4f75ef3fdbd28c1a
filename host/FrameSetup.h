// The commands before and after a frame: FRAME_SETUP and FRAME_SETDOWN on the classic path,
// SMART_PRE_RENDER and SMART_RENDER on the SmartFX path.
#pragma once

#include "AE_EffectCB.h"

PF_Err FrameSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err FrameSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_SmartRenderExtra* extra);

// Composition size and pixel aspect: After Effects through the layer's composition, Premiere Pro
// through the sequence.
void GetCompDimensions(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect);
void GetCompDimensionsPr(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect);
