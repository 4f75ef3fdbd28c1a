// Script functions for CPU surfaces: made from textures and render targets, quantised, uploaded.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

using namespace ScriptArgs;

namespace {

constexpr uint32_t ParameterTag = Parameter::Factory::Tag;
constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;
constexpr uint32_t TextureTag = Texture::Factory::Tag;
constexpr uint32_t SurfaceTag = Surface::Factory::Tag;

duk_ret_t pushBool(duk_context* ctx, bool value) {
  duk_push_boolean(ctx, value);
  return 1;
}

duk_ret_t QV_initSurface(duk_context* ctx) {
  // All three are read whatever was passed: a missing one raises the engine's index error.
  const unsigned width = unsigned(Int(ctx, 0));
  const unsigned height = unsigned(Int(ctx, 1));
  const unsigned bpc = unsigned(Int(ctx, 2));
  duk_push_uint(ctx, Context::Current().InitResource<Surface>(width, height, bpc));
  return 1;
}

duk_ret_t QV_textureToSurface(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  if (handle == 0) {
    duk_push_uint(ctx, 0);
    return 1;
  }
  Context& context = Context::Current();
  const uint32_t surfaceHandle = context.InitResource<Surface>(2u, 2u, 8u);
  Surface& surface = context.GetResource<Surface>(surfaceHandle);
  if (Context::TagOf(handle) == RenderTargetTag) {
    // Render targets live on the GPU only: the surface owns a read-back, lowest row first.
    RenderTarget& target = context.GetResource<RenderTarget>(handle);
    const void* pixels = target.grabBegin();
    surface.grabPixels(pixels, target.width, target.height, target.bpc,
                       int64_t(4) * Texture::channelBytes(target.bpc) * target.width, true, true);
    if (pixels) target.grabEnd(pixels);
  } else {
    Texture& texture = Context::TagOf(handle) == ParameterTag
                           ? context.GetResource<Texture>(context.GetResource<Parameter>(handle).textureId)
                           : context.GetResource<Texture>(handle);
    // Shares the texture's CPU copy: quantising writes into it, and the surface sees later uploads.
    surface.borrow(texture.cpuCopy, texture.width, texture.height, texture.bpc, texture.rowBytes, true);
  }
  duk_push_uint(ctx, surfaceHandle);
  return 1;
}

duk_ret_t QV_surfaceToTexture(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  if (!HasTag(handle, SurfaceTag)) return pushBool(ctx, false);
  Context& context = Context::Current();
  Surface& surface = context.GetResource<Surface>(handle);
  // A surface made by size alone gives a texture of that size with undefined contents; one whose
  // borrowed bytes went away gives nothing rather than a texture of garbage.
  const uint8_t* pixels = surface.pixels();
  if (!surface.usable() || Texture::channelBytes(surface.bpc) == 0 || (!pixels && surface.hasSource()))
    return pushBool(ctx, false);
  const uint32_t textureHandle = context.InitResource<Texture>(2u, 2u, 8u);
  context.GetResource<Texture>(textureHandle)
      .grabPixels(pixels, surface.width, surface.height, surface.bpc, int64_t(surface.stride()), true, false);
  duk_push_uint(ctx, textureHandle);
  return 1;
}

duk_ret_t QV_surfaceCopyTo(duk_context* ctx) {
  const uint32_t surfaceHandle = Handle(ctx, 0);
  const uint32_t targetHandle = Handle(ctx, 1);
  const bool flip = Switch(ctx, 2);
  if (!HasTag(surfaceHandle, SurfaceTag)) return pushBool(ctx, false);
  Context& context = Context::Current();
  Surface& surface = context.GetResource<Surface>(surfaceHandle);
  if (!surface.usable()) return pushBool(ctx, false);
  Texture* target = nullptr;
  if (HasTag(targetHandle, TextureTag)) {
    Texture& texture = context.GetResource<Texture>(targetHandle);
    if (texture.usable()) target = &texture;
  } else if (HasTag(targetHandle, RenderTargetTag)) {
    RenderTarget& renderTarget = context.GetResource<RenderTarget>(targetHandle);
    if (renderTarget.usable()) target = &renderTarget;
  }
  // A surface without pixels (made by size, or its borrowed bytes gone) copies nothing.
  return pushBool(ctx, target && target->grabSurface(surface, flip));
}

}  // namespace

void InitScriptingSurface(duk_context* ctx) {
  Register(ctx, "QV_initSurface", QV_initSurface, DUK_VARARGS);
  Register(ctx, "QV_textureToSurface", QV_textureToSurface, 1);
  Register(ctx, "QV_surfaceToTexture", QV_surfaceToTexture, 1);
  Register(ctx, "QV_surfaceCopyTo", QV_surfaceCopyTo, 3);
}
