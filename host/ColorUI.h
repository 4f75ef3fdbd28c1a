// EVENT and the colour-wheel control of colour parameters.
#pragma once

#include "AE_EffectUI.h"

#include <cstdint>

// EVENT: an event of a colour parameter's control (host indices from the first colour up to the
// first 3D point) goes to the colour wheel when the wheel is enabled for that index, and is
// marked handled.
PF_Err Event(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
             PF_EventExtra* extra);

// The colour wheel: click, drag, draw and cursor events of a colour parameter's control.
PF_Err HandleColorUIEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                          PF_EventExtra* extra);
PF_Err DrawEvent(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_EventExtra* extra);
// The control's image, width x height packed pixels with alpha in the top byte (0: transparent);
// argb packs red in bits 0-7, otherwise in bits 16-23. Cached by size alone: a size of 0 matches
// the cached image's. Null when no image can be made (no area, or no memory).
const uint32_t* getColorPickerImage(int width, int height, unsigned char argb);
