// Script functions for CPU surfaces: made from textures and render targets, quantised, uploaded.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include "imagelib/ImageLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using namespace ScriptArgs;

constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;
constexpr uint32_t TextureTag = Texture::Factory::Tag;
constexpr uint32_t SurfaceTag = Surface::Factory::Tag;

// Registered for any number of arguments, yet all three are read: a missing one raises the
// engine's index error.
Result QV_initSurface(int32_t width, int32_t height, int32_t bpc) {
  return Unsigned(Context::Current().InitResource<Surface>(unsigned(width), unsigned(height), unsigned(bpc)));
}

Result QV_textureToSurface(Handle handle) {
  if (handle.id == 0) return Unsigned(0);
  Context& context = Context::Current();
  const uint32_t surfaceHandle = context.InitResource<Surface>(2u, 2u, 8u);
  Surface& surface = context.GetResource<Surface>(surfaceHandle);
  if (HasTag(handle, RenderTargetTag)) {
    // Render targets live on the GPU only: the surface owns a read-back, lowest row first.
    RenderTarget& target = context.GetResource<RenderTarget>(handle.id);
    const void* pixels = target.grabBegin();
    surface.grabPixels(pixels, target.width, target.height, target.bpc,
                       int64_t(4) * Texture::channelBytes(target.bpc) * target.width, true, true);
    if (pixels) target.grabEnd(pixels);
  } else {
    Texture& texture = ResolveTexture(handle);
    // Shares the texture's CPU copy: quantising writes into it, and the surface sees later uploads.
    surface.borrow(texture.cpuCopy, texture.width, texture.height, texture.bpc, texture.rowBytes, true);
  }
  return Unsigned(surfaceHandle);
}

Result QV_surfaceToTexture(Handle handle) {
  if (!HasTag(handle, SurfaceTag)) return Bool(false);
  Context& context = Context::Current();
  Surface& surface = context.GetResource<Surface>(handle.id);
  // A surface made by size alone gives a texture of that size with undefined contents; one whose
  // borrowed bytes went away gives nothing rather than a texture of garbage.
  const uint8_t* pixels = surface.pixels();
  if (!surface.usable() || Texture::channelBytes(surface.bpc) == 0 || (!pixels && surface.hasSource()))
    return Bool(false);
  const uint32_t textureHandle = context.InitResource<Texture>(2u, 2u, 8u);
  context.GetResource<Texture>(textureHandle)
      .grabPixels(pixels, surface.width, surface.height, surface.bpc, int64_t(surface.stride()), true, false);
  return Unsigned(textureHandle);
}

// Integer channels span their whole range: bytes 0 to 255, and 16-bit values 0 to 65535, the
// engine's scale in every 16-bit surface it holds (widened host frames, read-backs, decoded images).
constexpr float ByteScale = 255.0f;
constexpr float ShortScale = 65535.0f;

// One engine pixel (four channels in memory order) as the library's four lanes, alpha first for host order.
ImageLib::Pixel32 readPixel(const uint8_t* at, unsigned bpc) {
  float lanes[4];
  for (int c = 0; c < 4; ++c) {
    if (bpc == 8) {
      lanes[c] = float(at[c]) / ByteScale;
    } else if (bpc == 16) {
      uint16_t v;
      std::memcpy(&v, at + 2 * c, 2);
      lanes[c] = float(v) / ShortScale;
    } else {
      std::memcpy(&lanes[c], at + 4 * c, 4);
    }
  }
  return ImageLib::Pixel32{lanes[0], lanes[1], lanes[2], lanes[3]};
}

// Integer lanes are rounded to the nearest step (ties to even) and saturated; NaN has no step
// and becomes 0.
void writeLane(uint8_t* at, unsigned bpc, int c, float lane) {
  if (bpc == 32) {
    std::memcpy(at + 4 * c, &lane, 4);
    return;
  }
  const float scale = bpc == 8 ? ByteScale : ShortScale;
  const float v = std::isnan(lane) ? 0.0f : std::clamp(std::nearbyint(lane * scale), 0.0f, scale);
  if (bpc == 8) {
    at[c] = uint8_t(v);
  } else {
    const uint16_t stored = uint16_t(v);
    std::memcpy(at + 2 * c, &stored, 2);
  }
}

Result QV_surfaceQuantize(Handle handle, bool luma, int32_t colourMode, int32_t ditherArgument, float amount,
                          bool serpentine) {
  if (!HasTag(handle, SurfaceTag)) return Bool(false);
  // The script counts dithering from 1; 0 wraps to a mode that selects nothing.
  const auto dither = ImageLib::DitheringMode(uint32_t(ditherArgument) - 1u);

  Surface& surface = Context::Current().GetResource<Surface>(handle.id);
  if (!surface.usable()) return Bool(false);
  const unsigned bpc = surface.bpc;
  if (bpc != 8 && bpc != 16 && bpc != 32) return Bool(true);
  // No pixels to work on: made by size alone, or the texture it borrowed from moved or went away.
  uint8_t* pixels = surface.pixels();
  if (!pixels) return Bool(false);
  const size_t stride = size_t(surface.stride());
  const size_t pixelBytes = size_t(4) * Texture::channelBytes(bpc);
  const unsigned width = surface.width, height = surface.height;

  ImageLib::Surface<ImageLib::Pixel32> image(width, height);
  const bool grey = luma || colourMode == 1;
  for (unsigned y = 0; y < height; ++y) {
    const uint8_t* row = pixels + y * stride;
    ImageLib::Pixel32* out = image.row(y);
    for (unsigned x = 0; x < width; ++x) {
      ImageLib::Pixel32 p = readPixel(row + x * pixelBytes, bpc);
      if (grey) p.r = p.g = p.b = p.luma();
      out[x] = p;
    }
  }

  ImageLib::Quantize(image, unsigned(colourMode), dither, amount, serpentine);

  // Colour from the quantised image, alpha from the source: the palettes' own alpha is not the picture's.
  for (unsigned y = 0; y < height; ++y) {
    uint8_t* row = pixels + y * stride;
    const ImageLib::Pixel32* in = image.row(y);
    for (unsigned x = 0; x < width; ++x) {
      uint8_t* at = row + x * pixelBytes;
      // Alpha is left as it is: converted in and back out, every integer value would come back
      // unchanged, and float alpha keeps its bits.
      writeLane(at, bpc, 1, in[x].r);
      writeLane(at, bpc, 2, in[x].g);
      writeLane(at, bpc, 3, in[x].b);
    }
  }
  return Bool(true);
}

Result QV_surfaceCopyTo(Handle surfaceHandle, Handle targetHandle, bool flip) {
  if (!HasTag(surfaceHandle, SurfaceTag)) return Bool(false);
  Context& context = Context::Current();
  Surface& surface = context.GetResource<Surface>(surfaceHandle.id);
  if (!surface.usable()) return Bool(false);
  Texture* target = nullptr;
  if (HasTag(targetHandle, TextureTag)) {
    Texture& texture = context.GetResource<Texture>(targetHandle.id);
    if (texture.usable()) target = &texture;
  } else if (HasTag(targetHandle, RenderTargetTag)) {
    RenderTarget& renderTarget = context.GetResource<RenderTarget>(targetHandle.id);
    if (renderTarget.usable()) target = &renderTarget;
  }
  // A surface without pixels (made by size, or its borrowed bytes gone) copies nothing.
  return Bool(target && target->grabSurface(surface, flip));
}

}  // namespace

void InitScriptingSurface(duk_context* ctx) {
  Register(ctx, "QV_initSurface", Bound<QV_initSurface>, DUK_VARARGS);
  Register(ctx, "QV_textureToSurface", Bound<QV_textureToSurface>, 1);
  Register(ctx, "QV_surfaceToTexture", Bound<QV_surfaceToTexture>, 1);
  Register(ctx, "QV_surfaceQuantize", Bound<QV_surfaceQuantize>, 6);
  Register(ctx, "QV_surfaceCopyTo", Bound<QV_surfaceCopyTo>, 3);
}
