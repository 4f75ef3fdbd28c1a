// Frames: the commands of the classic path (FRAME_SETUP, RENDER, FRAME_SETDOWN) and of the
// SmartFX path (SMART_PRE_RENDER, SMART_RENDER) with the worlds, the frame data and the checkouts
// the host keeps between them. Like a real host, this one renders only at the depths the effect
// declared, makes no world beyond its maximum size, and checks the worlds after every command.
#include "Call.h"
#include "Frame.h"
#include "Host.h"
#include "Internal.h"
#include "Names.h"
#include "World.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hostsim {

namespace {

// Set by Current for the length of one command, so that the SmartFX callbacks, which receive only
// an effect reference, can find the frame they belong to; it is null between commands.
thread_local Frame* t_Frame = nullptr;

// The frame the callbacks of the calling thread belong to, for the length of one command.
class Current {
public:
  // The frame that was current before is kept and put back on destruction, so a command sent from
  // inside another command's callback on the same thread leaves the outer frame current again when
  // it returns.
  explicit Current(Frame* frame) : previous(t_Frame) { t_Frame = frame; }
  ~Current() { t_Frame = previous; }
  Current(const Current&) = delete;
  Current& operator=(const Current&) = delete;

private:
  Frame* previous;
};

// A callback of one phase of the SmartFX path: the frame it belongs to, or null (a violation)
// when it came at another time.
Frame* FrameIn(Host& host, Frame::Phase phase, const char* function) {
  Frame* frame = t_Frame;
  // Both a current frame and a matching phase are needed: checkout_layer called during
  // SMART_RENDER, or with no command running, is reported as a violation.
  if (frame && frame->phase() == phase) return frame;
  host.violation(std::string(function) + ": called outside " +
                 (phase == Frame::Phase::PreRender ? "SMART_PRE_RENDER" : "SMART_RENDER"));
  return nullptr;
}

// An empty overlap collapses to all zeros: {0,0,100,50} and {80,40,200,90} give {80,40,100,50},
// but with b.left at 120 the left edge 120 reaches the right edge 100 and the result is {0,0,0,0}.
PF_LRect Intersection(const PF_LRect& a, const PF_LRect& b) {
  PF_LRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
             std::min(a.bottom, b.bottom)};
  if (r.left >= r.right || r.top >= r.bottom) r = {0, 0, 0, 0};
  return r;
}

PF_Err CheckoutLayer(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long id, const PF_RenderRequest* request, A_long,
                     A_long, A_u_long, PF_CheckoutResult* result) {
  Host& host = Host::Current();
  // The fault scope comes first, so an injected fault returns its error before the phase or the
  // arguments are checked.
  Host::Scope scope(host, Callback::CheckoutLayer);
  if (const Fault* fault = scope.fault()) return fault->error;
  Frame* frame = FrameIn(host, Frame::Phase::PreRender, "checkout_layer");
  if (!frame) return PF_Err_BAD_CALLBACK_PARAM;
  if (!host.isEffectRef(effect_ref) || !request || !result) {
    host.violation("checkout_layer: an effect reference the host never gave, no request or no place for the result");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Index 0 is the frame's own input layer, and other indexes come from the host's layer records;
  // for a parameter that is no layer, the check below rejects this world.
  const PF_EffectWorld* world = index == 0 ? &frame->input().def() : host.layerRecord(index);
  if (index != 0 && (!host.param(index) || host.param(index)->param_type != PF_Param_LAYER)) {
    host.violation("checkout_layer: parameter " + std::to_string(index) + " is no layer");
    return PF_Err_INVALID_INDEX;
  }
  // The request is logged even when no layer is chosen, in which case the result stays zeroed with
  // a pixel aspect ratio of 1/1.
  host.noteLayerCheckout({index, id, *request});
  std::memset(result, 0, sizeof *result);
  result->par = {1, 1};
  if (!world) return PF_Err_NONE;  // no layer chosen: nothing to give
  result->max_result_rect = {0, 0, world->width, world->height};
  result->result_rect = Intersection(request->rect, result->max_result_rect);
  result->par = world->pix_aspect_ratio;
  result->ref_width = world->width;
  result->ref_height = world->height;
  // Stored under the effect's checkout id; a second checkout with the same id replaces the first.
  frame->noteCheckout(id, *world);
  return PF_Err_NONE;
}

PF_Err CheckoutLayerPixels(PF_ProgPtr effect_ref, A_long id, PF_EffectWorld** pixels) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::CheckoutLayerPixels);
  if (const Fault* fault = scope.fault()) return fault->error;
  // Only ids checked out during this frame's SMART_PRE_RENDER are found, because smartPreRender
  // clears the checkouts before each pre-render.
  Frame* frame = FrameIn(host, Frame::Phase::Render, "checkout_layer_pixels");
  if (!frame) return PF_Err_BAD_CALLBACK_PARAM;
  if (!host.isEffectRef(effect_ref) || !pixels) {
    host.violation("checkout_layer_pixels: an effect reference the host never gave, or no place for the world");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *pixels = frame->checkedOut(id);
  if (!*pixels) {
    host.violation("checkout_layer_pixels: checkout id " + std::to_string(id) +
                   " was not checked out at SMART_PRE_RENDER");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

// Has no fault scope, phase check or log entry; checking in releases nothing, and the checkout
// stays available to checkout_layer_pixels.
PF_Err CheckinLayerPixels(PF_ProgPtr effect_ref, A_long) {
  Host& host = Host::Current();
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  return PF_Err_NONE;
}

PF_Err CheckoutOutput(PF_ProgPtr effect_ref, PF_EffectWorld** output) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::CheckoutOutput);
  if (const Fault* fault = scope.fault()) return fault->error;
  Frame* frame = FrameIn(host, Frame::Phase::Render, "checkout_output");
  if (!frame) return PF_Err_BAD_CALLBACK_PARAM;
  if (!host.isEffectRef(effect_ref) || !output) {
    host.violation("checkout_output: an effect reference the host never gave, or no place for the world");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *output = frame->outputRecord();
  return PF_Err_NONE;
}

// A size of the frame's resolution at full resolution.
A_long FullSize(A_long v, const PF_RationalScale& downsample) {
  // A scale with a zero denominator or a non-positive numerator leaves the size as it is;
  // otherwise 960 at a downsample of 1/2 gives round(960 × 2 / 1) = 1920, clamped to 0 through
  // A_long's maximum.
  if (downsample.den == 0 || downsample.num <= 0) return v;
  const double full = std::round(double(v) * downsample.den / downsample.num);
  return A_long(std::clamp(full, 0.0, double(std::numeric_limits<A_long>::max())));
}

A_long Clamped(int64_t v) {
  // Saturates instead of wrapping: the origin -left for a left of INT_MIN is 2^31, which comes out
  // as 2^31 − 1.
  return A_long(std::clamp<int64_t>(v, std::numeric_limits<A_long>::min(), std::numeric_limits<A_long>::max()));
}

// The input of a SmartFX command: every channel of the rectangle, at the layer's depth.
template <class Input>
void Request(Input& input, const PF_LRect& rect, const World& layer) {
  // Zeroing first leaves every field not set below at zero.
  std::memset(&input, 0, sizeof input);
  input.output_request.rect = rect;
  input.output_request.channel_mask = PF_ChannelMask_ARGB;
  // The depth announced to the effect is the layer's, which is also the depth of the output made
  // for it.
  input.bitdepth = short(layer.bitsPerChannel());
}

}  // namespace

Frame* CurrentFrame() { return t_Frame; }
const World* CurrentInput() { return t_Frame ? &t_Frame->input() : nullptr; }

// The local time step is given the same value as the time step.
void ApplySettings(PF_InData& in, const FrameSettings& settings) {
  in.current_time = settings.time;
  in.time_step = settings.timeStep;
  in.local_time_step = settings.timeStep;
  in.time_scale = settings.timeScale;
  in.downsample_x = settings.downsampleX;
  in.downsample_y = settings.downsampleY;
  in.pixel_aspect_ratio = settings.pixelAspect;
}

Frame::Frame(Host& host, Instance& instance, const World& input, FrameSettings settings)
    : settings(settings), host(host), instance(instance), layer(input) {
  // Until FRAME_SETUP answers, the output is the layer's size.
  setupAnswer.width = input.width();
  setupAnswer.height = input.height();
}

Frame::~Frame() {
  // Only a handle that is still live is disposed; disposing one the plug-in already freed would be
  // recorded as a problem by disposeHandle.
  if (frameData && host.isLive(frameData)) host.disposeHandle(frameData);
}

PF_EffectWorld* Frame::checkedOut(A_long id) {
  auto found = checkouts.find(id);
  return found == checkouts.end() ? nullptr : &found->second;
}

void Frame::noteCheckout(A_long id, const PF_EffectWorld& record) { checkouts[id] = record; }

// Records the reason and passes the error through, so that callers can write return refuse(...).
PF_Err Frame::refuse(PF_Err err, const std::string& why) {
  error = why;
  return err;
}

PF_Err Frame::checkDepth() {
  // The lock is held while the recorded answers of the effect are read.
  std::unique_lock lock(host.mutex);
  const Records& r = host.recorded;
  // No frame command is sent before GLOBAL_SETUP has succeeded.
  if (!r.globalSetupDone) return refuse(PF_Err_BAD_CALLBACK_PARAM, "the effect was not set up (GLOBAL_SETUP)");
  const int bpc = layer.bitsPerChannel();
  // For Premiere Pro, only the declared pixel formats decide: 8 bits needs the 8u format, 16 bits
  // the 16u format, and any other depth the 32f format.
  if (host.premiere()) {
    if (settings.smart)
      return refuse(PF_Err_BAD_CALLBACK_PARAM, "SmartFX is a path of After Effects, not of Premiere Pro");
    const PrPixelFormat format = bpc == 8    ? PrPixelFormat_BGRA_4444_8u
                                 : bpc == 16 ? PrPixelFormat_BGRA_4444_16u
                                             : PrPixelFormat_BGRA_4444_32f;
    if (std::find(r.pixelFormats.begin(), r.pixelFormats.end(), format) == r.pixelFormats.end())
      return refuse(PF_Err_BAD_CALLBACK_PARAM,
                    "the effect declares no " + std::to_string(bpc) + "-bit pixel format for Premiere Pro");
    return PF_Err_NONE;
  }
  // For After Effects, 8-bit worlds are always accepted, and deeper worlds and the SmartFX path
  // each need their own flag.
  if (bpc == 16 && !(r.outFlags & PF_OutFlag_DEEP_COLOR_AWARE))
    return refuse(PF_Err_BAD_CALLBACK_PARAM, "the effect does not take 16-bit worlds (no PF_OutFlag_DEEP_COLOR_AWARE)");
  if (bpc == 32 && !(r.outFlags2 & PF_OutFlag2_FLOAT_COLOR_AWARE))
    return refuse(PF_Err_BAD_CALLBACK_PARAM,
                  "the effect does not take 32-bit float worlds (no PF_OutFlag2_FLOAT_COLOR_AWARE)");
  if (settings.smart && !(r.outFlags2 & PF_OutFlag2_SUPPORTS_SMART_RENDER))
    return refuse(PF_Err_BAD_CALLBACK_PARAM,
                  "the effect does not render on the SmartFX path "
                  "(no PF_OutFlag2_SUPPORTS_SMART_RENDER)");
  return PF_Err_NONE;
}

PF_Err Frame::makeOutput(int64_t width, int64_t height, int64_t originX, int64_t originY) {
  // Sizes are checked as 64-bit values before they are narrowed, so a rectangle from left INT_MIN
  // to right INT_MAX, which is 2^32 − 1 wide, is refused instead of wrapping; refusals report
  // PF_Err_OUT_OF_MEMORY, as a failed allocation would.
  if (width < 1 || height < 1 || width > World::MaxSide || height > World::MaxSide)
    return refuse(PF_Err_OUT_OF_MEMORY, "the effect asked for an output of " + std::to_string(width) + " x " +
                                            std::to_string(height) + " pixels; this host makes worlds of 1 to " +
                                            std::to_string(World::MaxSide) + " pixels a side");
  output = std::make_unique<World>(A_long(width), A_long(height), layer.bitsPerChannel());
  output->def()->origin_x = Clamped(originX);
  output->def()->origin_y = Clamped(originY);
  // The output takes the layer's pixel aspect ratio.
  output->def()->pix_aspect_ratio = layer.def().pix_aspect_ratio;
  return PF_Err_NONE;
}

void Frame::prepare(Call& call) const {
  ApplySettings(call.in, settings);
  const PF_EffectWorld& d = layer.def();
  // in.width and in.height are at full resolution while the extent hint keeps the layer's own
  // size: a 960 × 540 layer at 1/2 gives 1920 × 1080 with an extent hint of {0,0,960,540}.
  call.in.width = FullSize(d.width, settings.downsampleX);
  call.in.height = FullSize(d.height, settings.downsampleY);
  call.in.extent_hint = {0, 0, d.width, d.height};
  call.in.frame_data = frameData;
  call.out.frame_data = frameData;
  // The adjust hook runs last, so it can override any field set above.
  if (adjust) adjust(call.in);
}

PF_Err Frame::sent(const Call& call, PF_Err err) {
  // On success nothing is recorded, and the error left by run's clear stays empty.
  if (!err) return err;
  error = std::string(CommandName(call.cmd)) + " failed with " + ErrorName(err);
  // The effect's message is appended only when it asked for it to be shown, it is non-empty and a
  // terminating zero lies within the buffer, so reading it as a string stays inside the array.
  if ((call.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && call.out.return_msg[0] &&
      std::memchr(call.out.return_msg, 0, sizeof call.out.return_msg))
    error += ": " + std::string(call.out.return_msg);
  return err;
}

void Frame::checkWorlds(const Call& call) {
  if (!layer.intact()) host.violation(std::string(CommandName(call.cmd)) + ": wrote outside the input world's pixels");
  if (output && !output->intact())
    host.violation(std::string(CommandName(call.cmd)) + ": wrote outside the output world's pixels");
}

PF_Err Frame::frameSetup() {
  if (PF_Err err = checkDepth()) return err;
  Call call(host, PF_Cmd_FRAME_SETUP, &instance);
  prepare(call);
  // Starting from the layer's size means an effect that leaves width and height alone gets an
  // output of that size.
  call.out.width = layer.width();
  call.out.height = layer.height();
  auto params = host.paramArray(&layer.def());
  PF_Err err;
  {
    Current current(this);
    err = call.send(params->get());
  }
  // The whole answer is kept even when the command failed; render takes the output's size and
  // origin from it.
  setupAnswer = call.out;
  // A frame_data pointer the host never made, or one already disposed, is reported and not
  // adopted, so the host never disposes it later.
  if (call.out.frame_data && call.out.frame_data != frameData) {
    if (host.isLive(call.out.frame_data))
      frameData = call.out.frame_data;
    else
      host.violation("FRAME_SETUP: frame_data is a handle the host did not make or already disposed");
  }
  return sent(call, err);
}

PF_Err Frame::render() {
  if (PF_Err err = checkDepth()) return err;
  // The output is made only once; a second render reuses it.
  if (!output) {
    if (PF_Err err = makeOutput(setupAnswer.width, setupAnswer.height, setupAnswer.origin.h, setupAnswer.origin.v))
      return err;
  }
  Call call(host, PF_Cmd_RENDER, &instance);
  prepare(call);
  auto params = host.paramArray(&layer.def());
  PF_Err err;
  {
    Current current(this);
    err = call.send(params->get(), output->def());
  }
  // The worlds are checked even when the command failed.
  checkWorlds(call);
  return sent(call, err);
}

// Unlike the other commands, setdown sends without checking depth, because run sends it whatever
// happened before.
PF_Err Frame::frameSetdown() {
  Call call(host, PF_Cmd_FRAME_SETDOWN, &instance);
  prepare(call);
  PF_Err err;
  {
    Current current(this);
    err = call.send();
  }
  // Frame data still live after setdown are reported and disposed by the host; the pointer is
  // cleared in every case so the destructor leaves it alone.
  if (frameData && host.isLive(frameData)) {
    host.violation("FRAME_SETDOWN: the frame data were not disposed");
    host.disposeHandle(frameData);
  }
  frameData = nullptr;
  return sent(call, err);
}

PF_Err Frame::smartSend(Call& call, Phase phase, void* extra) {
  PF_Err err;
  {
    Current current(this);
    // The phase is set only while Current is in place, so FrameIn matches it for exactly the
    // length of this send, and it is reset to None before the frame stops being current.
    step = phase;
    err = call.send(nullptr, nullptr, extra);
    step = Phase::None;
  }
  checkWorlds(call);
  return sent(call, err);
}

PF_Err Frame::smartPreRender() {
  if (PF_Err err = checkDepth()) return err;
  Call call(host, PF_Cmd_SMART_PRE_RENDER, &instance);
  prepare(call);
  PF_PreRenderInput input;
  // Pre-render asks for the whole layer.
  Request(input, {0, 0, layer.width(), layer.height()}, layer);
  // Zeroed so that an effect which sets no result rectangle leaves it empty; smartRender then asks
  // makeOutput for a 0 × 0 output, which is refused.
  std::memset(&preRender, 0, sizeof preRender);
  PF_PreRenderCallbacks callbacks{CheckoutLayer};
  PF_PreRenderExtra extra{&input, &preRender, &callbacks};
  // Checkouts from an earlier pre-render are dropped, so their ids cannot be used in this frame's
  // render.
  checkouts.clear();
  return smartSend(call, Phase::PreRender, &extra);
}

PF_Err Frame::smartRender() {
  if (PF_Err err = checkDepth()) return err;
  const PF_LRect& r = preRender.result_rect;
  if (!output) {
    if (PF_Err err =
            makeOutput(int64_t(r.right) - r.left, int64_t(r.bottom) - r.top, -int64_t(r.left), -int64_t(r.top)))
      return err;
  }
  Call call(host, PF_Cmd_SMART_RENDER, &instance);
  prepare(call);
  PF_SmartRenderInput input;
  // SMART_RENDER asks for the result rectangle the effect gave at pre-render.
  Request(input, r, layer);
  PF_SmartRenderCallbacks callbacks{CheckoutLayerPixels, CheckinLayerPixels, CheckoutOutput};
  PF_SmartRenderExtra extra{&input, &callbacks};
  outputCopy = *output->def();
  return smartSend(call, Phase::Render, &extra);
}

PF_Err Frame::run() {
  error.clear();
  if (settings.smart) {
    PF_Err err = smartPreRender();
    // SMART_RENDER is sent only if pre-render succeeded.
    return err ? err : smartRender();
  }
  PF_Err err = frameSetup();
  // render is skipped if setup failed, but setdown runs either way; the first error wins, so a
  // setup error is returned even when setdown succeeds.
  if (!err) err = render();
  // The frame data go whatever happened to the frame.
  const PF_Err down = frameSetdown();
  return err ? err : down;
}

}  // namespace hostsim
