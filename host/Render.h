// The render path, and the host's worlds as the engine takes them.
#pragma once

#include "AE_Effect.h"

// The one function that produces a frame: the input (the checked-out world, or the layer of
// parameter 0) through the engine into the output world.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output, PF_LayerDef* input);

// A world's pixel pointer and bits per channel (32, 16, 8, or 0 without pixels).
int GetPixelData(PF_InData* in_data, void** pixels, PF_LayerDef* world);
// The bits per channel of a world's pixel format (0 for a format the effect does not render).
int GetPixelDataBpp(PF_LayerDef* world, PF_InData* in_data, PF_OutData* out_data, int* format);
// Hands a world's pixels to the engine under an engine index; IPlugin::InputIndex is the
// instance's input.
void UploadInputSurface(PF_InData* in_data, PF_LayerDef* world, unsigned bpc, int index);
