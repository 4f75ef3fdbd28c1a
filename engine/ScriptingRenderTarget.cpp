// Script functions for render targets: creation, blits, sizes, and the instance's own target and input.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

namespace {

using namespace ScriptArgs;

constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;
constexpr uint32_t TextureTag = Texture::Factory::Tag;

// Negative sizes wrap to large unsigned values before they reach InitResource.
Result QV_initRenderTarget(int32_t width, int32_t height, int32_t bpc) {
  return Unsigned(Context::Current().InitResource<RenderTarget>(unsigned(width), unsigned(height), unsigned(bpc)));
}

Result QV_blitRenderTarget(Handle source, Handle destination, bool flip, bool linear) {
  // Both handles must carry the render-target tag before either record is looked up.
  if (!HasTag(source, RenderTargetTag) || !HasTag(destination, RenderTargetTag)) return Bool(false);
  Context& context = Context::Current();
  RenderTarget& from = context.GetResource<RenderTarget>(source.id);
  RenderTarget& to = context.GetResource<RenderTarget>(destination.id);
  // Nothing is blitted unless both targets are usable.
  if (!from.usable() || !to.usable()) return Bool(false);
  from.blit(to, flip, linear);
  return Bool(true);
}

Result QV_getSurfaceDim(Handle handle) {
  Context& context = Context::Current();
  const Texture* texture = nullptr;
  // A render target counts only once it has a framebuffer. It is then read through its Texture
  // fields, like a plain texture.
  if (HasTag(handle, RenderTargetTag)) {
    RenderTarget& target = context.GetResource<RenderTarget>(handle.id);
    if (target.framebuffer) texture = &target;
  } else if (HasTag(handle, TextureTag)) {
    texture = &context.GetResource<Texture>(handle.id);
  }
  // Gives [width, height, bpc], or false when no GL texture stands behind the handle.
  if (!texture || !texture->glName) return Bool(false);
  return Array(texture->width, texture->height, texture->bpc);
}

// With no live current sequence (the plug-in object always selects one first) nothing is named: 0.
Result QV_getSequenceRT() {
  const Sequence* sequence = Context::Current().GetCurrentSequence();
  return Unsigned(sequence ? sequence->renderTargetId : 0);
}

// Gives 0 when there is no current sequence.
Result QV_getSequenceTexture() {
  const Sequence* sequence = Context::Current().GetCurrentSequence();
  return Unsigned(sequence ? sequence->inputTextureId : 0);
}

}  // namespace

void InitScriptingRenderTarget(duk_context* ctx) {
  Register(ctx, "QV_initRenderTarget", Bound<QV_initRenderTarget>, 3);
  Register(ctx, "QV_blitRenderTarget", Bound<QV_blitRenderTarget>, 4);
  Register(ctx, "QV_getSurfaceDim", Bound<QV_getSurfaceDim>, 1);
  Register(ctx, "QV_getSequenceRT", Bound<QV_getSequenceRT>, 0);
  Register(ctx, "QV_getSequenceTexture", Bound<QV_getSequenceTexture>, 0);
}
