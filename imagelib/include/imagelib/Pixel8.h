#pragma once
// ImageLib::Pixel8: four bytes in memory order red, green, blue, alpha; the octree builder's input.

#include <cstddef>
#include <cstdint>

#include "imagelib/Pixel32.h"

namespace ImageLib {

struct Pixel8 {
  std::uint8_t r, g, b, a;

  // Lane by lane: x 255, clamped to 0..255 (NaN gives 0, +infinity 255), rounded to the nearest
  // integer with ties to even. A wrapping float-to-int conversion would turn 1e9 into 0.
  static Pixel8 From(const Pixel32& p);
};

static_assert(sizeof(Pixel8) == 4);

// Converts n pixels by the Pixel8 rule, four lanes at a time.
void ConvertPixels(const Pixel32* src, Pixel8* dst, std::size_t n);

}  // namespace ImageLib
