#pragma once
// ImageLib::Quantizers::PaletteQuant<N>: the nearest entry of hardware palette N (1..13).

#include <cstdint>

#include "NearestColour.h"
#include "imagelib/Palettes.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::Quantizers {

template <unsigned N>
struct PaletteQuant {
  static_assert(N >= 1 && N <= 13);
  // quantize reads nothing but its argument and what prepare set: passes may share it among threads.
  static constexpr bool kConcurrent = true;

  const Pixel32* palette = nullptr;  // not owned
  std::uint32_t count = 0;
  NearestColour search{};

  void prepare(const Surface<Pixel32>&) {
    palette = GetPalette(static_cast<HWPalette>(N));
    count = GetPaletteLen(static_cast<HWPalette>(N));
    search.build(palette, count);
  }

  Pixel32 quantize(const Pixel32& p) const { return palette[search.find(p)]; }
  const Pixel32* entries() const { return palette; }
};

}  // namespace ImageLib::Quantizers
