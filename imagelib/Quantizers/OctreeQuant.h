#pragma once
// ImageLib::Quantizers::OctreeQuant<N>: the nearest of N colours built from the image itself.

#include <cstdint>

#include "NearestColour.h"
#include "OctreeQuantEngine.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::Quantizers {

namespace detail {
// Feeds the image, converted to Pixel8 a strip at a time, to engine.work's steps and then
// prepares the search over the first `colors` entries. Defined in OctreeQuant.cpp.
void BuildOctreePalette(const Surface<Pixel32>& image, OctreeQuantEngine& engine, unsigned colors,
                        NearestColour& search);
}  // namespace detail

template <unsigned N>
struct OctreeQuant {
  static_assert(N >= 1 && N <= 256);
  // quantize reads nothing but its argument and what prepare set: passes may share it among threads.
  static constexpr bool kConcurrent = true;

  // Zero-filled: palette entries the engine does not write stay (0, 0, 0, 0) and take part in
  // the search like any other.
  OctreeQuantEngine engine{};
  NearestColour search{};

  void prepare(const Surface<Pixel32>& image) { detail::BuildOctreePalette(image, engine, N, search); }

  Pixel32 quantize(const Pixel32& p) const { return engine.palette[search.find(p)]; }
  const Pixel32* entries() const { return engine.palette; }
};

}  // namespace ImageLib::Quantizers
