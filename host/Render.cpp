// The render path: the input world into the instance's input texture, the script's passes, and
// the engine's read-back into the host's output world, bottom row first. The three depths share
// one copy, a template over the pixel type.
#include "Render.h"

#include "AEFX_SuiteHelper.h"
#include "AE_EffectCB.h"
#include "AE_GeneralPlug.h"
#include "CommandScope.h"
#include "ErrorReport.h"
#include "FrameLockGuard.h"
#include "GlobalData.h"
#include "HostApp.h"
#include "HostSuite.h"
#include "IPlugin.h"
#include "InstanceData.h"
#include "ParameterValues.h"
#include "Ratio.h"

#include <algorithm>
#include <cstring>
#include <emmintrin.h>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Bits per channel of each pixel format; every other format is one the effect does not render.
int DepthOfFormat(PF_PixelFormat format) {
  switch (uint32_t(format)) {
    case PF_PixelFormat_ARGB32:
    case PrPixelFormat_BGRA_4444_8u:
    case PrPixelFormat_BGRX_4444_8u: return 8;
    case PF_PixelFormat_ARGB64:
    case PF_PixelFormat_GPU_BGRA64:
    case PrPixelFormat_BGRA_4444_16u:
    case PrPixelFormat_BGRX_4444_16u: return 16;
    case PF_PixelFormat_ARGB128:
    case PF_PixelFormat_GPU_BGRA128:
    case PrPixelFormat_BGRA_4444_32f:
    case PrPixelFormat_BGRX_4444_32f: return 32;
    default: return 0;
  }
}

// Bytes of a packed row of width pixels at bpc bits per channel.
size_t RowBytes(uint32_t width, unsigned bpc) { return size_t(width) * bpc / 2; }

// One channel value of the engine's result as the host's world holds it. The engine's 16-bit
// targets use the full range; the host's worlds run from 0 to 32768.
template <class Pixel>
void CopyRow(const uint8_t* from, uint8_t* to, uint32_t width) {
  if constexpr (std::is_same_v<Pixel, PF_Pixel16>) {
    // Eight samples at a time: v >> 1, plus 1 above 0x8000 (an unsigned compare, made signed by
    // flipping the top bits).
    const size_t samples = size_t(width) * 4;
    const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
    const __m128i middle = _mm_set1_epi16(0);  // 0x8000 with its top bit flipped
    size_t i = 0;
    for (; i + 8 <= samples; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 2 * i));
      const __m128i above = _mm_cmpgt_epi16(_mm_xor_si128(v, bias), middle);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 2 * i), _mm_sub_epi16(_mm_srli_epi16(v, 1), above));
    }
    for (; i < samples; ++i) {
      uint16_t v;
      std::memcpy(&v, from + 2 * i, 2);
      const uint16_t narrowed = uint16_t(v > 0x8000 ? (v >> 1) + 1 : v >> 1);
      std::memcpy(to + 2 * i, &narrowed, 2);
    }
  } else {
    std::memcpy(to, from, size_t(width) * sizeof(Pixel));
  }
}

// The engine's rows (packed, bottom row first) into the output, top row first, from row yOffset
// and xOffset pixels in.
template <class Pixel>
void CopyResult(const uint8_t* result, uint32_t w, uint32_t h, uint8_t* output, A_long rowBytes, uint32_t xOffset,
                uint32_t yOffset) {
  const size_t packed = size_t(w) * sizeof(Pixel);
  for (uint32_t r = 0; r < h; ++r) {
    uint8_t* row = output + size_t(yOffset + h - 1 - r) * size_t(rowBytes) + size_t(xOffset) * sizeof(Pixel);
    CopyRow<Pixel>(result + size_t(r) * packed, row, w);
  }
}

void CopyResult(unsigned bpc, const uint8_t* result, uint32_t w, uint32_t h, uint8_t* output, A_long rowBytes,
                uint32_t xOffset, uint32_t yOffset) {
  switch (bpc) {
    case 8: return CopyResult<PF_Pixel8>(result, w, h, output, rowBytes, xOffset, yOffset);
    case 16: return CopyResult<PF_Pixel16>(result, w, h, output, rowBytes, xOffset, yOffset);
    case 32: return CopyResult<PF_PixelFloat>(result, w, h, output, rowBytes, xOffset, yOffset);
    default: return;
  }
}

// The host's own copy of one whole world into another.
PF_Err CopyInput(PF_InData* in_data, PF_LayerDef* input, PF_LayerDef* output) {
  return in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
}

PF_Err Refuse(PF_InData* in_data, PF_OutData* out_data, const std::string& why) {
  ReportError(in_data, out_data, why);
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// The size of the frame FRAME_SETUP chose under Premiere Pro; false without a handle holding it.
bool ReadFrameData(PF_InData* in_data, PF_Handle handle, uint32_t& width, uint32_t& height) {
  if (!handle || !*handle || in_data->utils->host_get_handle_size(handle) < 2 * sizeof(uint32_t)) return false;
  std::memcpy(&width, *handle, sizeof width);
  std::memcpy(&height, static_cast<const uint8_t*>(*handle) + sizeof width, sizeof height);
  return true;
}

// Premiere Pro's cut-out of the input: the layer's size (the in-data's, at full resolution) in this
// frame's resolution. False when the downsample factors scale to nothing.
bool CutOutSize(const PF_InData* in_data, uint32_t& width, uint32_t& height) {
  return ScaleSize(in_data->downsample_x, uint32_t(std::max<A_long>(in_data->width, 0)), width) &&
         ScaleSize(in_data->downsample_y, uint32_t(std::max<A_long>(in_data->height, 0)), height);
}

// A world that can take w x h pixels at bpc bits anywhere inside it: pixels, at least that size,
// and rows that hold the world's own width.
bool Holds(const PF_LayerDef* world, uint32_t w, uint32_t h, unsigned bpc) {
  return world->data && world->width >= 0 && world->height >= 0 && uint32_t(world->width) >= w &&
         uint32_t(world->height) >= h && world->rowbytes >= 0 &&
         size_t(world->rowbytes) >= RowBytes(uint32_t(world->width), bpc);
}

// Earlier frames of the layer, for effects that feed their past frames back in: each one becomes
// the engine's index ~i. Every host object made here is given back, also when an upload throws.
void UploadFeedbackFrames(PF_InData* in_data, PF_OutData* out_data, unsigned bpcIn) {
  IPlugin& plugin = *GetPlugin(0);
  for (unsigned i = 1; i - 1 < plugin.getNumFeedbackFrames(); ++i) {
    const int64_t t = int64_t(in_data->current_time) - int64_t(i) * in_data->time_step;
    if (t < 0) continue;
    SPBasicSuite* basic = in_data->pica_basicP;
    RequiredSuite<AEGP_EffectSuite3> effects(basic, kAEGPEffectSuite, kAEGPEffectSuiteVersion3);
    RequiredSuite<AEGP_LayerRenderOptionsSuite1> options(basic, kAEGPLayerRenderOptionsSuite,
                                                         kAEGPLayerRenderOptionsSuiteVersion1);
    RequiredSuite<AEGP_RenderSuite5> renders(basic, kAEGPRenderSuite, kAEGPRenderSuiteVersion5);
    RequiredSuite<AEGP_PFInterfaceSuite1> effectInterface(basic, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
    RequiredSuite<AEGP_WorldSuite3> worlds(basic, kAEGPWorldSuite, kAEGPWorldSuiteVersion3);

    AEGP_PluginID pluginId = 0;
    PF_Handle global = out_data->global_data;
    if (global && *global && in_data->utils->host_get_handle_size(global) >= sizeof(GlobalData))
      pluginId = static_cast<const GlobalData*>(*global)->pluginId;

    struct Made {
      const AEGP_EffectSuite3* effects;
      const AEGP_LayerRenderOptionsSuite1* options;
      AEGP_EffectRefH effect = nullptr;
      AEGP_LayerRenderOptionsH renderOptions = nullptr;
      ~Made() {
        if (renderOptions) options->AEGP_Dispose(renderOptions);
        if (effect) effects->AEGP_DisposeEffect(effect);
      }
    } made{effects.operator->(), options.operator->()};

    effectInterface->AEGP_GetNewEffectForEffect(pluginId, in_data->effect_ref, &made.effect);
    if (!made.effect) continue;
    options->AEGP_NewFromUpstreamOfEffect(pluginId, made.effect, &made.renderOptions);
    if (!made.renderOptions) continue;
    options->AEGP_SetTime(made.renderOptions, A_Time{A_long(t), in_data->time_scale});
    AEGP_FrameReceiptH receipt = nullptr;
    renders->AEGP_RenderAndCheckoutLayerFrame(made.renderOptions, nullptr, nullptr, &receipt);
    if (!receipt) continue;
    struct Receipt {
      const AEGP_RenderSuite5* renders;
      AEGP_FrameReceiptH receipt;
      ~Receipt() { renders->AEGP_CheckinFrame(receipt); }
    } checkin{renders.operator->(), receipt};
    AEGP_WorldH worldH = nullptr;
    renders->AEGP_GetReceiptWorld(receipt, &worldH);
    if (!worldH) continue;
    PF_EffectWorld world;
    std::memset(&world, 0, sizeof world);
    if (worlds->AEGP_FillOutPFEffectWorld(worldH, &world) == A_Err_NONE)
      UploadInputSurface(in_data, &world, bpcIn, int(IPlugin::InputIndex - i));
  }
}

}  // namespace

int GetPixelData(PF_InData* in_data, void** pixels, PF_LayerDef* world) {
  RequiredSuite<PF_PixelDataSuite1> suite(in_data->pica_basicP, kPFPixelDataSuite, kPFPixelDataSuiteVersion1);
  PF_PixelFloat* deep = nullptr;
  suite->get_pixel_data_float(world, nullptr, &deep);
  if (deep) {
    *pixels = deep;
    return 32;
  }
  PF_Pixel16* wide = nullptr;
  suite->get_pixel_data16(world, nullptr, &wide);
  if (wide) {
    *pixels = wide;
    return 16;
  }
  PF_Pixel8* narrow = nullptr;
  suite->get_pixel_data8(world, nullptr, &narrow);
  *pixels = narrow;
  return narrow ? 8 : 0;
}

int GetPixelDataBpp(PF_LayerDef* world, PF_InData* in_data, PF_OutData* out_data, int* format) {
  // What a failed query leaves: no format of the table.
  PF_PixelFormat pixelFormat;
  std::memcpy(&pixelFormat, "badf", sizeof pixelFormat);
  if (IsPremiere(in_data)) {
    HostSuite<PF_PixelFormatSuite1> formats(in_data->pica_basicP, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
    if (formats) formats->GetPixelFormat(world, &pixelFormat);
  } else {
    void* suite = nullptr;
    if (AEFX_AcquireSuite(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2, "Couldn't load suite.", &suite) ==
        PF_Err_NONE) {
      static_cast<PF_WorldSuite2*>(suite)->PF_GetPixelFormat(world, &pixelFormat);
      AEFX_ReleaseSuite(in_data, out_data, kPFWorldSuite, kPFWorldSuiteVersion2, nullptr);
    }
  }
  if (format) *format = pixelFormat;
  return DepthOfFormat(pixelFormat);
}

void UploadInputSurface(PF_InData* in_data, PF_LayerDef* world, unsigned bpc, int index) {
  IPlugin& plugin = *GetPlugin(0);
  if (!plugin.isInputRequested()) return;
  if (!IsPremiere(in_data)) {
    void* pixels = nullptr;
    GetPixelData(in_data, &pixels, world);
    plugin.grabIntoTexture(unsigned(index), pixels, uint32_t(std::max<A_long>(world->width, 0)),
                           uint32_t(std::max<A_long>(world->height, 0)), bpc, world->rowbytes);
    return;
  }

  // Premiere Pro: the layer is cut out of the world at the pre-effect origin, at the layer's
  // size in this frame's resolution. Only what lies inside the world is read; the rest of the
  // cut-out stays transparent. A cut-out larger than the engine takes is not made.
  uint32_t w = 0, h = 0;
  if (!CutOutSize(in_data, w, h) || !world->data || uint64_t(w) * h > MaxTexturePixels) return;
  const size_t packed = RowBytes(w, bpc);
  if (packed == 0 || h == 0) return;
  std::vector<uint8_t> cutOut;
  try {
    cutOut.resize(packed * h);
  } catch (const std::bad_alloc&) {
    throw ShortOfMemory("the layer's cut-out of %u x %u at %u bits", w, h, bpc);
  }
  const int64_t x0 = in_data->pre_effect_source_origin_x;
  const int64_t y0 = in_data->pre_effect_source_origin_y;
  const int64_t fromX = std::max<int64_t>(x0, 0), toX = std::min<int64_t>(x0 + w, std::max<A_long>(world->width, 0));
  const int64_t fromY = std::max<int64_t>(y0, 0), toY = std::min<int64_t>(y0 + h, std::max<A_long>(world->height, 0));
  if (fromX < toX && fromY < toY && world->rowbytes >= 0 && size_t(world->rowbytes) >= RowBytes(uint32_t(toX), bpc)) {
    const size_t span = RowBytes(uint32_t(toX - fromX), bpc);
    for (int64_t y = fromY; y < toY; ++y) {
      const uint8_t* from = static_cast<const uint8_t*>(world->data) + size_t(y) * size_t(world->rowbytes) +
                            RowBytes(uint32_t(fromX), bpc);
      std::memcpy(cutOut.data() + size_t(y - y0) * packed + RowBytes(uint32_t(fromX - x0), bpc), from, span);
    }
  }
  plugin.grabIntoTexture(unsigned(index), cutOut.data(), w, h, bpc, long(packed));
}

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
              PF_LayerDef* input) {
  if (!input && params && params[0]) input = &params[0]->u.ld;
  if (!input || !output) return PF_Err_NONE;
  const bool premiere = IsPremiere(in_data);
  const int bpcIn = GetPixelDataBpp(input, in_data, out_data, nullptr);

  InstanceData* data = GetInstanceData(in_data);
  if (!data) return CopyInput(in_data, input, output);

  // What the frame will write and read is checked before anything is written: the output must
  // hold the whole frame at the input's depth, which the engine renders in.
  if (bpcIn == 0) return Refuse(in_data, out_data, "The input's pixel format is not one this effect renders.");
  uint32_t w, h;
  void* outPixels = output->data;
  if (premiere) {
    if (!ReadFrameData(in_data, out_data->frame_data, w, h))
      return Refuse(in_data, out_data, "No frame size: the frame was not set up (FRAME_SETUP) before RENDER.");
    if (!UsableDownsample(in_data))
      return Refuse(in_data, out_data, "The host's downsample factors cannot scale a frame.");
    if (GetPixelDataBpp(output, in_data, out_data, nullptr) != bpcIn)
      return Refuse(in_data, out_data, "The input and output worlds differ in depth.");
  } else {
    w = uint32_t(std::max<A_long>(output->width, 0));
    h = uint32_t(std::max<A_long>(output->height, 0));
    if (GetPixelData(in_data, &outPixels, output) != bpcIn)
      return Refuse(in_data, out_data, "The input and output worlds differ in depth.");
  }
  if (!Holds(output, w, h, unsigned(bpcIn)))
    return Refuse(in_data, out_data,
                  "The output world (" + std::to_string(output->width) + " x " + std::to_string(output->height) +
                      ") cannot hold the frame (" + std::to_string(w) + " x " + std::to_string(h) + ").");
  // Premiere Pro's layer, as the in-data claims it, is cut out of the input at its size: no larger
  // than the output world the host made for this frame.
  uint32_t cutW = 0, cutH = 0;
  if (premiere && CutOutSize(in_data, cutW, cutH) &&
      (cutW > uint32_t(output->width) || cutH > uint32_t(output->height)))
    return Refuse(in_data, out_data,
                  "The layer (" + std::to_string(cutW) + " x " + std::to_string(cutH) +
                      " in this frame's resolution) is larger than the output world (" + std::to_string(output->width) +
                      " x " + std::to_string(output->height) + ").");

  IPlugin& plugin = *GetPlugin(0);
  SelectInstance(data->instanceBlock);
  SelectComposition(data->hostCompWidth, data->hostCompHeight, data->hostCompAspect);
  plugin.setInputOrigin(output->origin_x, output->origin_y);

  PF_Err cleared = PF_Err_NONE;
  if (premiere && (w < uint32_t(output->width) || h < uint32_t(output->height)))
    cleared = in_data->utils->fill(in_data->effect_ref, nullptr, nullptr, output);
  if (data->recordFrame) {
    data->lastWidth = w;
    data->lastHeight = h;
    data->lastBitsPerChannel = uint32_t(bpcIn);
  }

  if (!plugin.begin(true)) return cleared ? cleared : CopyInput(in_data, input, output);
  // A frame rendered without the user's values is not the frame asked for: the host hears why.
  if (PF_Err err = UpdateParametersValues(in_data, out_data, params, true)) return err;
  FrameLockGuard lock(plugin);
  if (!lock.isLocked()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  UploadInputSurface(in_data, input, unsigned(bpcIn), int(IPlugin::InputIndex));
  UploadFeedbackFrames(in_data, out_data, unsigned(bpcIn));

  const double time = in_data->time_scale ? double(in_data->current_time) / double(in_data->time_scale) : 0.0;
  const PF_RationalScale& par = output->pix_aspect_ratio;
  const double aspect = par.den ? double(par.num) / double(par.den) : 1.0;
  plugin.render(time, w, h, unsigned(bpcIn), float(aspect));

  // A frame the effect could not render as meant is no frame: neither what the engine left nor
  // the untouched input stands in for it.
  PF_Err result = ReportEngineErrors(in_data, out_data);
  if (!result) {
    result = cleared;
    if (auto* pixels = static_cast<const uint8_t*>(plugin.grabResultBegin())) {
      // Premiere Pro centres the frame in a larger output.
      const uint32_t xOffset = premiere ? (uint32_t(output->width) - w) >> 1 : 0;
      const uint32_t yOffset = premiere ? (uint32_t(output->height) - h) >> 1 : 0;
      CopyResult(unsigned(bpcIn), pixels, w, h, static_cast<uint8_t*>(outPixels), output->rowbytes, xOffset, yOffset);
      plugin.grabResultEnd(const_cast<uint8_t*>(pixels));
    } else if (const PF_Err failed = ReportEngineErrors(in_data, out_data)) {
      // The read-back failed (no memory for it): no frame.
      result = failed;
    } else if (!cleared) {
      // No instance the engine knows, so nothing was rendered: the layer passes through.
      result = CopyInput(in_data, input, output);
    }
  }
  plugin.end();
  return result;
}
