// The effect suites (names beginning "PF"), the Premiere Pro suites an effect may ask for, and the
// pixel-format codes. Each suite: its name string, its version and its table of functions.
#pragma once

#include "AE_EffectUI.h"
#include "DrawbotSuite.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---------------------------------------------------------------------------------------------
// Pixel formats

// Formats of After Effects worlds.
typedef A_long PF_PixelFormat;
enum {
  PF_PixelFormat_ARGB32 = 0x61726762,       // 'argb', 8 bits per channel
  PF_PixelFormat_ARGB64 = 0x61726742,       // 'argB', 16 bits
  PF_PixelFormat_ARGB128 = 0x61724742,      // 'arGB', 32-bit float
  PF_PixelFormat_GPU_BGRA64 = 0x36316561,   // 16 bits
  PF_PixelFormat_GPU_BGRA128 = 0x32336561,  // 32-bit float
  PF_PixelFormat_INVALID = 0x62616466,      // 'badf'
};

// Formats of Premiere Pro worlds, as an effect declares them.
typedef A_long PrPixelFormat;
enum {
  PrPixelFormat_BGRA_4444_8u = 0x62677261,   // 'bgra'
  PrPixelFormat_BGRX_4444_8u = 0x62677278,   // 'bgrx'
  PrPixelFormat_BGRX_4444_16u = 0x62677258,  // 'bgrX'
  PrPixelFormat_BGRA_4444_16u = 0x62677241,  // 'bgrA'
  PrPixelFormat_BGRA_4444_32f = 0x62675241,  // 'bgRA'
  PrPixelFormat_BGRX_4444_32f = 0x62675258,  // 'bgRX'
};

// ---------------------------------------------------------------------------------------------
// "PF Handle Suite"

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2

typedef struct PF_HandleSuite2 {
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_u_longlong (*host_get_handle_size)(PF_Handle pf_handle);
  PF_Err (*host_resize_handle)(A_u_longlong new_sizeL, PF_Handle* handlePH);
} PF_HandleSuite2;

// ---------------------------------------------------------------------------------------------
// "PF Pixel Format Suite"

#define kPFPixelFormatSuite "PF Pixel Format Suite"
#define kPFPixelFormatSuiteVersion1 1

typedef struct PF_PixelFormatSuite1 {
  PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PrPixelFormat pixel_format);
  PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
  PF_Err (*GetPixelFormat)(PF_EffectWorld* inWorld, PrPixelFormat* pixelFormat);
} PF_PixelFormatSuite1;

// ---------------------------------------------------------------------------------------------
// "PF Pixel Data Suite"

#define kPFPixelDataSuite "PF Pixel Data Suite"
#define kPFPixelDataSuiteVersion1 1

typedef struct PF_PixelDataSuite1 {
  // A null pixel pointer means the world does not hold pixels of that depth.
  PF_Err (*get_pixel_data8)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel8** pixPP);
  PF_Err (*get_pixel_data16)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_Pixel16** pixPP);
  PF_Err (*get_pixel_data_float)(PF_EffectWorld* worldP, PF_PixelPtr pixelsP0, PF_PixelFloat** pixPP);
} PF_PixelDataSuite1;

// ---------------------------------------------------------------------------------------------
// "PF World Suite"

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

typedef struct PF_WorldSuite2 {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL, PF_Boolean clear_pixB,
                        PF_PixelFormat pixel_format, PF_EffectWorld* worldP);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
} PF_WorldSuite2;

// ---------------------------------------------------------------------------------------------
// "PF ColorParamSuite"

#define kPFColorParamSuite "PF ColorParamSuite"
#define kPFColorParamSuiteVersion1 1

typedef struct PF_ColorParamSuite1 {
  PF_Err (*PF_GetFloatingPointColorFromColorDef)(PF_ProgPtr effect_ref, const PF_ParamDef* color_defP,
                                                 PF_PixelFloat* fp_colorP);
} PF_ColorParamSuite1;

// ---------------------------------------------------------------------------------------------
// "PF Param Utils Suite": versions 1 to 3 share their first function

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion1 1
#define kPFParamUtilsSuiteVersion2 2
#define kPFParamUtilsSuiteVersion3 3

typedef struct PF_State {
  A_u_long reserved[4];
} PF_State;

typedef struct PF_ParamUtilsSuite1 {
  // Changes the UI of a parameter (flags, name) from a copy of its record.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* defP);
} PF_ParamUtilsSuite1;

typedef struct PF_ParamUtilsSuite2 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* defP);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const A_Time* startPT0,
                               const A_Time* durationPT0, PF_State* stateP);
} PF_ParamUtilsSuite2;

typedef struct PF_ParamUtilsSuite3 {
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const PF_ParamDef* defP);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index, const A_Time* startPT0,
                               const A_Time* durationPT0, PF_State* stateP);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* state1P, const PF_State* state2P,
                                  A_Boolean* samePB);
} PF_ParamUtilsSuite3;

// ---------------------------------------------------------------------------------------------
// "PF Effect Custom UI Suite"

#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFEffectCustomUISuiteVersion1 1

typedef struct PF_EffectCustomUISuite1 {
  PF_Err (*PF_GetDrawingReference)(const PF_ContextH effect_contextH, DRAWBOT_DrawRef* referenceP0);
} PF_EffectCustomUISuite1;

// ---------------------------------------------------------------------------------------------
// "AE Plugin Helper Suite2"

#define kAEPluginHelperSuite2 "AE Plugin Helper Suite2"
#define kAEPluginHelperSuite2Version2 2

typedef struct PF_PluginHelperSuite2 {
  PF_Err (*PF_GetHelperVersion)(A_long* versionP);
  // Asks the host for a capability of the calling effect's custom UI, by number.
  PF_Err (*PF_SetCustomUICapability)(A_long capability);
} PF_PluginHelperSuite2;

// ---------------------------------------------------------------------------------------------
// "PF AE App Suite"

#define kPFAppSuite "PF AE App Suite"
#define kPFAppSuiteVersion6 6

typedef struct PF_AppSuite6 {
  PF_Err (*PF_AppGetBgColor)(PF_PixelFloat* bg_colorP);
  PF_Err (*PF_GetCurrentTool)(A_long* toolP);
} PF_AppSuite6;

// ---------------------------------------------------------------------------------------------
// Premiere Pro: "PF Utility Suite" and "MediaCore Sequence Info Suite"

typedef int32_t csSDK_int32;
typedef uint32_t csSDK_uint32;
typedef int16_t csSDK_int16;
typedef csSDK_int32 PrTimelineID;
typedef int64_t PrTime;

typedef struct prRect {
  csSDK_int16 top;
  csSDK_int16 left;
  csSDK_int16 bottom;
  csSDK_int16 right;
} prRect;

#define kPFUtilitySuite "PF Utility Suite"
#define kPFUtilitySuiteVersion3 3

typedef struct PF_UtilitySuite3 {
  PF_Err (*GetFilterInstanceID)(PF_ProgPtr effect_ref, A_long* outFilterInstanceID);
  PF_Err (*GetMediaTimecode)(PF_ProgPtr effect_ref, A_long* outCurrentFrame, A_long* outTimeDisplay);
  PF_Err (*GetClipSpeed)(PF_ProgPtr effect_ref, double* speed);
  PF_Err (*GetClipDuration)(PF_ProgPtr effect_ref, A_long* frameDuration);
  PF_Err (*GetClipStart)(PF_ProgPtr effect_ref, A_long* clipStartFrame);
  PF_Err (*GetUnscaledClipDuration)(PF_ProgPtr effect_ref, A_long* unscaledClipDuration);
  PF_Err (*GetUnscaledClipStart)(PF_ProgPtr effect_ref, A_long* unscaledClipStart);
  PF_Err (*GetTrackItemStart)(PF_ProgPtr effect_ref, A_long* trackItemStart);
  PF_Err (*GetMediaFieldType)(PF_ProgPtr effect_ref, A_long* outFieldType);
  PF_Err (*GetMediaFrameRate)(PF_ProgPtr effect_ref, PrTime* outTicksPerFrame);
  PF_Err (*GetContainingTimelineID)(PF_ProgPtr effect_ref, PrTimelineID* outTimelineID);
} PF_UtilitySuite3;

#define kPrSDKSequenceInfoSuite "MediaCore Sequence Info Suite"
#define kPrSDKSequenceInfoSuiteVersion2 2

typedef struct PrSDKSequenceInfoSuite2 {
  PF_Err (*GetFrameRect)(PrTimelineID inTimelineID, prRect* outFrameRect);
  PF_Err (*GetPixelAspectRatio)(PrTimelineID inTimelineID, csSDK_uint32* outNumerator, csSDK_uint32* outDenominator);
  PF_Err (*GetFrameRate)(PrTimelineID inTimelineID, PrTime* outTicksPerFrame);
} PrSDKSequenceInfoSuite2;

#ifdef __cplusplus
}
#endif
