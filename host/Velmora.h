// The host adapter's command handlers and the state they share. Internal to the plug-in module;
// only EntryPointFunc is exported.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectUI.h"
#include "AE_GeneralPlug.h"
#include "IPlugin.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class AEGP_SuiteHandler;

// Premiere Pro identifies itself by its application id; every other host is After Effects.
inline bool IsPremiere(const PF_InData* in_data) { return in_data->appl_id == PF_APPL_ID_PREMIERE; }

// The global-data handle: a marker and the id the host's registration handed out.
struct GlobalData {
  uint8_t marker;
  AEGP_PluginID pluginId;
};
static_assert(offsetof(GlobalData, pluginId) == 4 && sizeof(GlobalData) == 8);

// The engine's instance (null: none) and composition size for the command in progress. Every
// command selects through these, so that one sent from inside it (the host renders another
// instance while this one waits in a callback) gives the engine back to it as it was.
void SelectInstance(void* block);
void SelectComposition(unsigned width, unsigned height, float aspect);

// The longest prefix of text that fits maxBytes without cutting a UTF-8 sequence in two.
std::string CutText(const std::string& text, size_t maxBytes);

// Writes a label into a host parameter record's name field through the host's strcpy, cut so
// that it never runs past the field.
void SetParamName(PF_InData* in_data, PF_ParamDef& def, const std::string& label);

// Asks the host to show text as an error of this command (cut to the host's message field),
// unless the command already asked it to show another.
void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text);

// What the engine says keeps the effect, or the frame under way, from working as its author
// meant (IPlugin::getErrorText), shown as this command's error; PF_Err_INTERNAL_STRUCT_DAMAGED
// then, PF_Err_NONE when it says nothing.
PF_Err ReportEngineErrors(PF_InData* in_data, PF_OutData* out_data);

// S(r, v): a size scaled by a host ratio (downsample factor or pixel aspect), rounded to the
// nearest pixel, so that 1/1 leaves every size as it is. Worked out in 64 bits and saturated to
// 32, so no ratio overflows. False for a ratio that scales to nothing: a zero denominator or a
// numerator not above zero.
bool ScaleSize(const PF_RationalScale& ratio, uint32_t v, uint32_t& scaled);

// Command handlers.
PF_Err About(PF_InData* in_data, PF_OutData* out_data);
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data);
void SequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err FrameSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
PF_Err FrameSetdown(PF_InData* in_data, PF_OutData* out_data);
PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra);
PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_SmartRenderExtra* extra);
PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra);
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// The one function that produces a frame: the input (the checked-out world, or the layer of
// parameter 0) through the engine into the output world.
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
              PF_LayerDef* input);

// Composition size and pixel aspect: After Effects through the layer's composition, Premiere Pro
// through the sequence.
void GetCompDimensions(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect);
void GetCompDimensionsPr(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect);

// A world's pixel pointer and bits per channel (32, 16, 8, or 0 without pixels).
int GetPixelData(PF_InData* in_data, void** pixels, PF_LayerDef* world);
// The bits per channel of a world's pixel format (0 for a format the effect does not render).
int GetPixelDataBpp(PF_LayerDef* world, PF_InData* in_data, PF_OutData* out_data, int* format);
// Hands a world's pixels to the engine under an engine index; ~0 is the instance's input.
void UploadInputSurface(PF_InData* in_data, PF_LayerDef* world, unsigned bpc, int index);

// Transfers the values of the mapped parameters, checked out at the current time; all takes
// layers, textures and paths too. A value the host fails to give ends the pass, and its error is
// the result: the instance does not hold the user's values.
PF_Err UpdateParametersValues(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], bool all);
// Converts one host record into the engine's value of the parameter mapped to hostIndex; the
// error of a host call that fails to give the value (the colour suite's).
PF_Err UpdateParameterValue(AEGP_SuiteHandler& suites, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* def,
                            int hostIndex);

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

// Pushes enabled state and labels to the host's parameter UI (when params is given) and
// rebuilds the map from host index to engine index.
void UpdateParametersUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

// Engine parameter index -> host parameter index, one entry per declared parameter.
extern std::map<uint32_t, uint32_t> s_MapPlugin2AEParam;
// Host parameter index -> engine parameter index, filled by UpdateParametersUI.
extern std::map<uint32_t, uint32_t> s_MapAEParam2Plugin;
// Host indices for which the colour-wheel UI is active.
extern std::vector<uint32_t> s_arEnabled;

// Host index of the first declared parameter of each kind; 0 while there is none.
extern uint32_t s_ParamsStart;
extern uint32_t s_PointsStart;
extern uint32_t s_ColorsStart;
extern uint32_t s_LayersStart;
extern uint32_t s_Points2Start;
extern uint32_t s_TextureStart;
extern uint32_t s_PathsStart;
extern uint32_t s_BoolsStart;
extern uint32_t s_PopupsStart;
extern uint32_t s_AngleStart;
