// Before a frame: FRAME_SETUP and FRAME_SETDOWN on the classic path, SMART_PRE_RENDER and
// SMART_RENDER on the SmartFX path. Both set-up commands bring the instance up to date (composition
// size, parameter values), ask the script for its output extent and grow or move the host's output.
#include "FrameSetup.h"

#include "AEGP_SuiteHandler.h"
#include "CommandScope.h"
#include "ErrorReport.h"
#include "FrameLockGuard.h"
#include "HostApp.h"
#include "HostSuite.h"
#include "IPlugin.h"
#include "InstanceData.h"
#include "ParameterValues.h"
#include "Ratio.h"
#include "Render.h"
#include "Smart_Utils.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace {

// Checkout ids of the input layer: the probe of SMART_PRE_RENDER, and the pixels SMART_RENDER uses.
constexpr A_long ProbeCheckout = 0x123455;
constexpr A_long PixelsCheckout = 0x123456;

// The frame data of Premiere Pro: the size of the frame that RENDER renders.
struct FrameData {
  uint32_t width;
  uint32_t height;
};

// The set-up commands hold the frame lock, except under After Effects 13.0 and 13.1, whose
// frame set-up comes in on threads where the effect must not take it. Work goes on without it.
class SetupFrameLock {
public:
  explicit SetupFrameLock(const PF_InData* in_data) {
    if (IsPremiere(in_data) || in_data->version.major != 13 || in_data->version.minor >= 2)
      guard.emplace(*GetPlugin(0));
  }

private:
  std::optional<FrameLockGuard> guard;
};

// The instance's composition values from the host, handed on to the engine with the instance
// selected and its current parameter values; the error of a value the host did not give.
PF_Err PrepareInstance(PF_InData* in_data, PF_OutData* out_data, InstanceData& data) {
  if (IsPremiere(in_data))
    GetCompDimensionsPr(in_data, data.hostCompWidth, data.hostCompHeight, data.hostCompAspect);
  else
    GetCompDimensions(in_data, data.hostCompWidth, data.hostCompHeight, data.hostCompAspect);
  SelectInstance(data.instanceBlock);
  SelectComposition(data.hostCompWidth, data.hostCompHeight, data.hostCompAspect);
  return UpdateParametersValues(in_data, out_data, nullptr, false);
}

// Half of each size, their difference as a signed number: the origin that centres one extent
// on another.
A_long CentreOffset(uint32_t outer, uint32_t inner) { return A_long(int64_t(outer >> 1) - int64_t(inner >> 1)); }

// A rectangle edge worked out in 64 bits and kept in the host's 32: a script may ask for any
// extent, and the host, not an overflow, is to refuse what it cannot make.
A_long Edge(int64_t v) {
  return A_long(std::clamp<int64_t>(v, std::numeric_limits<A_long>::min(), std::numeric_limits<A_long>::max()));
}

uint32_t Span(A_long from, A_long to) { return to > from ? uint32_t(int64_t(to) - int64_t(from)) : 0; }

const char* BadRatio(const PF_InData* in_data) {
  if (!UsableDownsample(in_data))
    return "The host's downsample factors cannot scale a frame (a zero denominator or a numerator not above zero).";
  if (!UsableRatio(in_data->pixel_aspect_ratio))
    return "The host's pixel aspect ratio cannot scale a frame (a zero denominator or a numerator not above zero).";
  return nullptr;
}

// A frame the script asks for that the engine does not render fails now, with the words the frame
// itself would fail with, before the host makes a world of its size.
PF_Err RefuseBeyondBound(PF_InData* in_data, PF_OutData* out_data, uint32_t width, uint32_t height) {
  const std::string why = FrameBeyondBound(width, height);
  if (why.empty()) return PF_Err_NONE;
  ReportError(in_data, out_data, why);
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

// Premiere Pro: the frame data RENDER reads. False when the host made no handle.
bool StoreFrameData(PF_InData* in_data, PF_OutData* out_data, uint32_t width, uint32_t height) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_HandleSuite2* handles = suites.HandleSuite2();
  PF_Handle handle = handles->host_new_handle(sizeof(FrameData));
  if (!handle) return false;
  if (!*handle) {
    handles->host_dispose_handle(handle);
    return false;
  }
  const FrameData frame{width, height};
  std::memcpy(*handle, &frame, sizeof frame);
  out_data->frame_data = handle;
  return true;
}

}  // namespace

void GetCompDimensions(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect) {
  width = height = 0;
  aspect = 0.0f;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  AEGP_LayerH layer = nullptr;
  AEGP_CompH comp = nullptr;
  AEGP_ItemH item = nullptr;
  if (suites.PFInterfaceSuite1()->AEGP_GetEffectLayer(in_data->effect_ref, &layer) != A_Err_NONE) return;
  if (suites.LayerSuite11()->AEGP_GetLayerParentComp(layer, &comp) != A_Err_NONE) return;
  if (suites.CompSuite9()->AEGP_GetItemFromComp(comp, &item) != A_Err_NONE) return;
  A_long w = 0, h = 0;
  if (suites.ItemSuite10()->AEGP_GetItemDimensions(item, &w, &h) != A_Err_NONE) return;
  width = unsigned(w);
  height = unsigned(h);
  A_Ratio ratio{0, 1};
  suites.ItemSuite10()->AEGP_GetItemPixelAspectRatio(item, &ratio);
  // A zero denominator gives an aspect the engine takes as square pixels.
  aspect = ratio.den ? float(ratio.num) / float(ratio.den) : 0.0f;
}

void GetCompDimensionsPr(PF_InData* in_data, unsigned& width, unsigned& height, float& aspect) {
  HostSuite<PrSDKSequenceInfoSuite2> sequence(in_data->pica_basicP, kPrSDKSequenceInfoSuite,
                                              kPrSDKSequenceInfoSuiteVersion2);
  HostSuite<PF_UtilitySuite3> utility(in_data->pica_basicP, kPFUtilitySuite, kPFUtilitySuiteVersion3);
  if (!sequence || !utility) return;
  PrTimelineID timeline = 0;
  utility->GetContainingTimelineID(in_data->effect_ref, &timeline);
  csSDK_uint32 num = 0, den = 0;
  sequence->GetPixelAspectRatio(timeline, &num, &den);
  aspect = den ? float(num) / float(den) : 0.0f;
  prRect frame{};
  sequence->GetFrameRect(timeline, &frame);
  width = unsigned(frame.right - frame.left);
  height = unsigned(frame.bottom - frame.top);
}

PF_Err FrameSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
  const bool premiere = IsPremiere(in_data);
  if (!premiere) out_data->frame_data = nullptr;
  // Without an instance there is nothing to ask: the output keeps the input's size and RENDER
  // copies the input.
  InstanceData* data = GetInstanceData(in_data);
  if (!data) return PF_Err_NONE;
  if (const char* why = BadRatio(in_data)) {
    ReportError(in_data, out_data, why);
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  IPlugin& plugin = *GetPlugin(0);
  SetupFrameLock lock(in_data);
  // The output's size follows from the user's values: without them there is nothing to answer.
  if (PF_Err err = PrepareInstance(in_data, out_data, *data)) return err;

  const PF_RationalScale& dx = in_data->downsample_x;
  const PF_RationalScale& dy = in_data->downsample_y;
  const PF_RationalScale& par = in_data->pixel_aspect_ratio;
  if (!premiere) {
    if (!params || !params[0]) return PF_Err_NONE;
    const uint32_t w = uint32_t(std::max<A_long>(params[0]->u.ld.width, 0));
    const uint32_t h = uint32_t(std::max<A_long>(params[0]->u.ld.height, 0));
    unsigned ow = w, oh = h;
    plugin.preRender(w, h, ow, oh);
    if (const PF_Err err = ReportEngineErrors(in_data, out_data)) return err;
    // The layer's world comes already downsampled, and the script's extent is in its pixels:
    // scaling that by the downsample factor again would shrink every reduced-resolution frame.
    if (ow == w && oh == h) return PF_Err_NONE;
    uint32_t scaledW = ow;
    ScaleSize(par, ow, scaledW);
    const uint32_t scaledH = oh;
    if (const PF_Err err = RefuseBeyondBound(in_data, out_data, scaledW, scaledH)) return err;
    if (scaledW != w || scaledH != h) {
      out_data->width = A_long(scaledW);
      out_data->height = A_long(scaledH);
      out_data->origin = {CentreOffset(scaledW, w), CentreOffset(scaledH, h)};
    }
    return PF_Err_NONE;
  }

  const uint32_t w = uint32_t(std::max<A_long>(in_data->width, 0));
  const uint32_t h = uint32_t(std::max<A_long>(in_data->height, 0));
  unsigned ow = w, oh = h;
  plugin.preRender(w, h, ow, oh);
  if (const PF_Err err = ReportEngineErrors(in_data, out_data)) return err;
  const bool changed = ow != w || oh != h;
  uint32_t scaledW = ow, scaledH = oh, layerW = w, layerH = h;
  ScaleSize(dx, ow, scaledW);
  ScaleSize(dy, oh, scaledH);
  ScaleSize(dx, w, layerW);
  ScaleSize(dy, h, layerH);
  if (changed) {
    ScaleSize(par, scaledW, scaledW);
    ScaleSize(par, layerW, layerW);
    if (const PF_Err err = RefuseBeyondBound(in_data, out_data, scaledW, scaledH)) return err;
    // Both sizes follow, even when only one was too small.
    if (int64_t(out_data->width) < int64_t(scaledW) || int64_t(out_data->height) < int64_t(scaledH)) {
      out_data->width = A_long(scaledW);
      out_data->height = A_long(scaledH);
      out_data->origin = {CentreOffset(scaledW, layerW), CentreOffset(scaledH, layerH)};
    }
  }
  if (!StoreFrameData(in_data, out_data, scaledW, scaledH)) {
    ReportError(in_data, out_data, "The host made no handle for the frame's size.");
    return PF_Err_OUT_OF_MEMORY;
  }
  return PF_Err_NONE;
}

PF_Err FrameSetdown(PF_InData* in_data, PF_OutData* out_data) {
  if (!out_data || !out_data->frame_data) return PF_Err_NONE;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  suites.HandleSuite2()->host_dispose_handle(out_data->frame_data);
  out_data->frame_data = nullptr;
  return PF_Err_NONE;
}

PF_Err SmartPreRender(PF_InData* in_data, PF_OutData* out_data, PF_PreRenderExtra* extra) {
  if (!extra || !extra->input || !extra->output || !extra->cb || !extra->cb->checkout_layer)
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_RenderRequest request = extra->input->output_request;
  request.rect = {0, 0, 0, 0};
  request.channel_mask = PF_ChannelMask_ARGB;
  request.preserve_rgb_of_zero_alpha = true;
  PF_CheckoutResult layer;
  std::memset(&layer, 0, sizeof layer);
  PF_Err err = extra->cb->checkout_layer(in_data->effect_ref, 0, ProbeCheckout, &request, in_data->current_time,
                                         in_data->time_step, in_data->time_scale, &layer);
  // A failed probe describes no layer: nothing of it is used.
  if (err) return err;

  SetupFrameLock lock(in_data);
  const PF_LRect& max = layer.max_result_rect;
  const uint32_t mw = Span(max.left, max.right);
  const uint32_t mh = Span(max.top, max.bottom);
  unsigned ow = mw, oh = mh;
  // Without an instance the layer passes through at its own size, and SMART_RENDER copies it.
  if (InstanceData* data = GetInstanceData(in_data)) {
    if (PF_Err failed = PrepareInstance(in_data, out_data, *data)) return failed;
    GetPlugin(0)->preRender(mw, mh, ow, oh);
    if (const PF_Err err = ReportEngineErrors(in_data, out_data)) return err;
    if (ow != mw || oh != mh)
      if (const PF_Err err = RefuseBeyondBound(in_data, out_data, ow, oh)) return err;
  }

  PF_PreRenderOutput& answer = *extra->output;
  if (ow == mw && oh == mh) {
    UnionLRect(&max, &answer.result_rect);
    UnionLRect(&max, &answer.max_result_rect);
    const PF_LRect& asked = extra->input->output_request.rect;
    if (max.left < asked.left || max.right >= asked.right || max.top < asked.top || max.bottom >= asked.bottom)
      answer.flags = PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
  } else {
    // The extent the script asked for, centred on the layer.
    const int64_t left = int64_t(max.left) + (mw >> 1) - (ow >> 1);
    const int64_t top = int64_t(max.top) + (mh >> 1) - (oh >> 1);
    answer.result_rect = {Edge(left), Edge(top), Edge(left + ow), Edge(top + oh)};
    UnionLRect(&answer.result_rect, &answer.max_result_rect);
    answer.flags = PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS;
  }

  // The whole layer, prepared for SMART_RENDER.
  request.rect = max;
  return extra->cb->checkout_layer(in_data->effect_ref, 0, PixelsCheckout, &request, in_data->current_time,
                                   in_data->time_step, in_data->time_scale, &layer);
}

PF_Err SmartRender(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_SmartRenderExtra* extra) {
  if (!extra || !extra->cb || !extra->cb->checkout_layer_pixels || !extra->cb->checkout_output)
    return PF_Err_BAD_CALLBACK_PARAM;
  PF_EffectWorld* input = nullptr;
  if (PF_Err err = extra->cb->checkout_layer_pixels(in_data->effect_ref, PixelsCheckout, &input)) return err;
  PF_EffectWorld* output = nullptr;
  if (PF_Err err = extra->cb->checkout_output(in_data->effect_ref, &output)) return err;
  // A checkout that succeeded without a world leaves nothing to render from or into.
  if (!input || !output) return PF_Err_NONE;
  return Render(in_data, out_data, params, output, input);
}
