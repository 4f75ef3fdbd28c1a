// Earlier frames of the effect's layer, for effects that feed their past frames back in: an effect
// reference, render options upstream of it at a time, and a frame receipt whose world is the layer
// at that time. The layers of this host are still images: every earlier frame is the input of the
// frame being rendered on the calling thread.
#include "Host.h"
#include "Internal.h"
#include "World.h"

#include <map>
#include <mutex>

namespace hostsim {

namespace {

struct EffectRef {};
struct RenderOptions {
  A_Time time{0, 1};
};
struct Receipt {
  const World* world;
};

// What the plug-in holds; anything else it hands back is a violation.
std::mutex s_Mutex;
std::map<void*, std::unique_ptr<EffectRef>> s_Effects;
std::map<void*, std::unique_ptr<RenderOptions>> s_Options;
std::map<void*, std::unique_ptr<Receipt>> s_Receipts;

template <class T>
T* Live(std::map<void*, std::unique_ptr<T>>& objects, void* handle, const char* function, const char* what) {
  std::lock_guard lock(s_Mutex);
  auto found = objects.find(handle);
  if (found != objects.end()) return found->second.get();
  Host::Current().violation(std::string(function) + ": " + what + " the host never gave or already took back");
  return nullptr;
}

template <class T>
A_Err Dispose(std::map<void*, std::unique_ptr<T>>& objects, void* handle, const char* function, const char* what) {
  if (!Live(objects, handle, function, what)) return A_Err_PARAMETER;
  std::lock_guard lock(s_Mutex);
  objects.erase(handle);
  return A_Err_NONE;
}

template <class T, class H>
H Keep(std::map<void*, std::unique_ptr<T>>& objects, std::unique_ptr<T> object) {
  std::lock_guard lock(s_Mutex);
  void* handle = object.get();
  objects.emplace(handle, std::move(object));
  return static_cast<H>(handle);
}

A_Err NewEffectForEffect(AEGP_PluginID, PF_ProgPtr effect_ref, AEGP_EffectRefH* effect) {
  Host& host = Host::Current();
  if (!host.isEffectRef(effect_ref) || !effect) {
    host.violation("AEGP_GetNewEffectForEffect: an effect reference the host never gave, or no place for the effect");
    return A_Err_PARAMETER;
  }
  *effect = Keep<EffectRef, AEGP_EffectRefH>(s_Effects, std::make_unique<EffectRef>());
  return A_Err_NONE;
}

A_Err DisposeEffect(AEGP_EffectRefH effect) { return Dispose(s_Effects, effect, "AEGP_DisposeEffect", "an effect"); }

A_Err NewFromUpstreamOfEffect(AEGP_PluginID, AEGP_EffectRefH effect, AEGP_LayerRenderOptionsH* options) {
  if (!Live(s_Effects, effect, "AEGP_NewFromUpstreamOfEffect", "an effect") || !options) return A_Err_PARAMETER;
  *options = Keep<RenderOptions, AEGP_LayerRenderOptionsH>(s_Options, std::make_unique<RenderOptions>());
  return A_Err_NONE;
}

A_Err SetTime(AEGP_LayerRenderOptionsH options, A_Time time) {
  RenderOptions* o = Live(s_Options, options, "AEGP_SetTime", "render options");
  if (!o) return A_Err_PARAMETER;
  o->time = time;
  return A_Err_NONE;
}

A_Err DisposeOptions(AEGP_LayerRenderOptionsH options) {
  return Dispose(s_Options, options, "AEGP_Dispose", "render options");
}

A_Err RenderAndCheckoutLayerFrame(AEGP_LayerRenderOptionsH options, AEGP_RenderSuiteCheckForCancellation,
                                  AEGP_CancelRefcon, AEGP_FrameReceiptH* receipt) {
  RenderOptions* o = Live(s_Options, options, "AEGP_RenderAndCheckoutLayerFrame", "render options");
  if (!o || !receipt) return A_Err_PARAMETER;
  const World* layer = CurrentInput();
  if (!layer || o->time.value < 0) return A_Err_GENERIC;
  *receipt = Keep<Receipt, AEGP_FrameReceiptH>(s_Receipts, std::make_unique<Receipt>(Receipt{layer}));
  return A_Err_NONE;
}

A_Err CheckinFrame(AEGP_FrameReceiptH receipt) {
  return Dispose(s_Receipts, receipt, "AEGP_CheckinFrame", "a frame receipt");
}

// A receipt's world is named by the receipt itself.
A_Err GetReceiptWorld(AEGP_FrameReceiptH receipt, AEGP_WorldH* world) {
  if (!Live(s_Receipts, receipt, "AEGP_GetReceiptWorld", "a frame receipt") || !world) return A_Err_PARAMETER;
  *world = reinterpret_cast<AEGP_WorldH>(receipt);
  return A_Err_NONE;
}

A_Err FillOutPFEffectWorld(AEGP_WorldH world, PF_EffectWorld* out) {
  Receipt* r = Live(s_Receipts, world, "AEGP_FillOutPFEffectWorld", "a world");
  if (!r || !out) return A_Err_PARAMETER;
  *out = r->world->def();
  return A_Err_NONE;
}

}  // namespace

const EarlierFrameSuites& EarlierFrames() {
  static const EarlierFrameSuites suites = {{DisposeEffect},
                                            {NewFromUpstreamOfEffect, SetTime, DisposeOptions},
                                            {RenderAndCheckoutLayerFrame, CheckinFrame, GetReceiptWorld},
                                            {FillOutPFEffectWorld},
                                            NewEffectForEffect};
  return suites;
}

}  // namespace hostsim
