// Script functions for render targets: creation, blits, sizes, and the instance's own target and input.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

using namespace ScriptArgs;

namespace {

constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;
constexpr uint32_t TextureTag = Texture::Factory::Tag;

duk_ret_t QV_initRenderTarget(duk_context* ctx) {
  const unsigned width = unsigned(Int(ctx, 0));
  const unsigned height = unsigned(Int(ctx, 1));
  const unsigned bpc = unsigned(Int(ctx, 2));
  duk_push_uint(ctx, Context::Current().InitResource<RenderTarget>(width, height, bpc));
  return 1;
}

duk_ret_t QV_blitRenderTarget(duk_context* ctx) {
  const uint32_t source = Handle(ctx, 0);
  const uint32_t destination = Handle(ctx, 1);
  const bool flip = Switch(ctx, 2);
  const bool linear = Switch(ctx, 3);
  Context& context = Context::Current();
  if (!HasTag(source, RenderTargetTag) || !HasTag(destination, RenderTargetTag)) return PushBool(ctx, false);
  RenderTarget& from = context.GetResource<RenderTarget>(source);
  RenderTarget& to = context.GetResource<RenderTarget>(destination);
  if (!from.usable() || !to.usable()) return PushBool(ctx, false);
  from.blit(to, flip, linear);
  return PushBool(ctx, true);
}

duk_ret_t QV_getSurfaceDim(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  Context& context = Context::Current();
  const Texture* texture = nullptr;
  if (HasTag(handle, RenderTargetTag)) {
    RenderTarget& target = context.GetResource<RenderTarget>(handle);
    if (target.framebuffer) texture = &target;
  } else if (HasTag(handle, TextureTag)) {
    texture = &context.GetResource<Texture>(handle);
  }
  if (!texture || !texture->glName) return PushBool(ctx, false);
  PushArray(ctx, texture->width, texture->height, texture->bpc);
  return 1;
}

// With no live current sequence (the plug-in object always selects one first) nothing is named: 0.
duk_ret_t QV_getSequenceRT(duk_context* ctx) {
  const Sequence* sequence = Context::Current().GetCurrentSequence();
  duk_push_uint(ctx, sequence ? sequence->renderTargetId : 0);
  return 1;
}

duk_ret_t QV_getSequenceTexture(duk_context* ctx) {
  const Sequence* sequence = Context::Current().GetCurrentSequence();
  duk_push_uint(ctx, sequence ? sequence->inputTextureId : 0);
  return 1;
}

}  // namespace

void InitScriptingRenderTarget(duk_context* ctx) {
  Register(ctx, "QV_initRenderTarget", QV_initRenderTarget, 3);
  Register(ctx, "QV_blitRenderTarget", QV_blitRenderTarget, 4);
  Register(ctx, "QV_getSurfaceDim", QV_getSurfaceDim, 1);
  Register(ctx, "QV_getSequenceRT", QV_getSequenceRT, 0);
  Register(ctx, "QV_getSequenceTexture", QV_getSequenceTexture, 0);
}
