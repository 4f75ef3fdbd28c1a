// Script functions for CPU surfaces: made from textures and render targets, quantised, uploaded.
#include "Bands.h"
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"
#include "Shortage.h"

#include "imagelib/ImageLib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <optional>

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
    surface.grabPixels(nullptr, target.width, target.height, target.bpc,
                       int64_t(4) * Texture::channelBytes(target.bpc) * target.width, true, true);
    // A target whose pixels could not be read back (no memory for them) gives no surface.
    if (!target.readPixels(surface.ownPixels) && target.usable()) {
      context.ReleaseResource(surfaceHandle);
      return Unsigned(0);
    }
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
  // A texture that could not take the pixels (no memory for them) is not handed out.
  if (!context.GetResource<Texture>(textureHandle)
           .grabPixels(pixels, surface.width, surface.height, surface.bpc, int64_t(surface.stride()), true, false)) {
    context.ReleaseResource(textureHandle);
    return Bool(false);
  }
  return Unsigned(textureHandle);
}

// Integer channels span their whole range: bytes 0 to 255, and 16-bit values 0 to 65535, the
// engine's scale in every 16-bit surface it holds (widened host frames, read-backs, decoded images).
constexpr float ByteScale = 255.0f;
constexpr float ShortScale = 65535.0f;

// A 16-bit alpha as the host will see it, as a fraction of 1: the render path narrows 0..65535 to
// the host's 0..32768, so the host's opaque 32768, widened to 65534 on upload or drawn as 65535,
// is exactly 1. On the engine's own scale an opaque frame would be 65534/65535: to the quantiser
// a frame of pixels not quite opaque, which keep it off its fast path for opaque pixels and build
// up an error in alpha as it diffuses. Alpha is not written back: it only weighs in the search.
float HostAlpha(uint16_t v) { return float((v >> 1) + (v > 0x8000 ? 1 : 0)) / 32768.0f; }

// One engine pixel (four channels in memory order) as the library's four lanes, alpha first for
// host order.
template <unsigned Bpc>
ImageLib::Pixel32 ReadPixel(const uint8_t* at) {
  float lanes[4];
  if constexpr (Bpc == 8) {
    for (int c = 0; c < 4; ++c) lanes[c] = float(at[c]) / ByteScale;
  } else if constexpr (Bpc == 16) {
    uint16_t v[4];
    std::memcpy(v, at, sizeof v);
    lanes[0] = HostAlpha(v[0]);
    for (int c = 1; c < 4; ++c) lanes[c] = float(v[c]) / ShortScale;
  } else {
    std::memcpy(lanes, at, sizeof lanes);
  }
  return ImageLib::Pixel32{lanes[0], lanes[1], lanes[2], lanes[3]};
}

// Integer lanes are rounded to the nearest step (ties to even) and saturated; NaN has no step
// and becomes 0.
template <unsigned Bpc>
void WriteLane(uint8_t* at, int c, float lane) {
  if constexpr (Bpc == 32) {
    std::memcpy(at + 4 * c, &lane, 4);
  } else {
    const float scale = Bpc == 8 ? ByteScale : ShortScale;
    const float v = std::isnan(lane) ? 0.0f : std::clamp(std::nearbyint(lane * scale), 0.0f, scale);
    if constexpr (Bpc == 8) {
      at[c] = uint8_t(v);
    } else {
      const uint16_t stored = uint16_t(v);
      std::memcpy(at + 2 * c, &stored, 2);
    }
  }
}

// The surface's rows into the working image and back, in bands on several threads.
template <unsigned Bpc>
void ToImage(const uint8_t* pixels, size_t stride, bool grey, ImageLib::Surface<ImageLib::Pixel32>& image) {
  Bands::ShareItems(image.height, size_t(image.width) * sizeof(ImageLib::Pixel32), [&](size_t from, size_t to) {
    for (size_t y = from; y < to; ++y) {
      const uint8_t* row = pixels + y * stride;
      ImageLib::Pixel32* out = image.row(uint32_t(y));
      for (unsigned x = 0; x < image.width; ++x) {
        ImageLib::Pixel32 p = ReadPixel<Bpc>(row + x * 4 * (Bpc / 8));
        if (grey) p.r = p.g = p.b = p.luma();
        out[x] = p;
      }
    }
  });
}

// Colour from the quantised image, alpha from the source: the palettes' own alpha is not the
// picture's. (Alpha is left as it is: converted in and back out, every integer value would come
// back unchanged, and float alpha keeps its bits.)
template <unsigned Bpc>
void FromImage(const ImageLib::Surface<ImageLib::Pixel32>& image, uint8_t* pixels, size_t stride) {
  Bands::ShareItems(image.height, size_t(image.width) * sizeof(ImageLib::Pixel32), [&](size_t from, size_t to) {
    for (size_t y = from; y < to; ++y) {
      uint8_t* row = pixels + y * stride;
      const ImageLib::Pixel32* in = image.row(uint32_t(y));
      for (unsigned x = 0; x < image.width; ++x) {
        uint8_t* at = row + x * 4 * (Bpc / 8);
        WriteLane<Bpc>(at, 1, in[x].r);
        WriteLane<Bpc>(at, 2, in[x].g);
        WriteLane<Bpc>(at, 3, in[x].b);
      }
    }
  });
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

  // The surface is written only once the whole quantisation had its memory.
  std::optional<ImageLib::Surface<ImageLib::Pixel32>> working;
  try {
    working.emplace(surface.width, surface.height);
    ImageLib::Surface<ImageLib::Pixel32>& image = *working;
    const bool grey = luma || colourMode == 1;
    switch (bpc) {
      case 8: ToImage<8>(pixels, stride, grey, image); break;
      case 16: ToImage<16>(pixels, stride, grey, image); break;
      default: ToImage<32>(pixels, stride, grey, image); break;
    }
    ImageLib::Quantize(image, unsigned(colourMode), dither, amount, serpentine);
  } catch (const std::bad_alloc&) {
    Shortage::Note("quantising a surface of %u x %u pixels", surface.width, surface.height);
    return Bool(false);
  }
  const ImageLib::Surface<ImageLib::Pixel32>& image = *working;

  switch (bpc) {
    case 8: FromImage<8>(image, pixels, stride); break;
    case 16: FromImage<16>(image, pixels, stride); break;
    default: FromImage<32>(image, pixels, stride); break;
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
