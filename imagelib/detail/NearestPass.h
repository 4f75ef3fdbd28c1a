#pragma once
// Internal: the palette quantizers' passes, each run whole by NearestColour's kernels (one choice
// of instruction set per pass, the search inlined into the pixel loop).

#include <concepts>
#include <cstddef>

#include "NearestColour.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::detail {

// A quantizer whose choice for p is entries()[search.find(p)].
template <class Q>
concept NearestQuantizer = requires(const Q& q) {
  { q.search } -> std::convertible_to<const NearestColour&>;
  { q.entries() } -> std::same_as<const Pixel32*>;
};

// A quantizer whose quantize may run on several threads at once: it reads nothing but its
// argument and what prepare set. The library's quantizers are; the passes of any other quantizer
// (the tests' probes, which record their visits) stay on the calling thread.
// Taps the search kernels' diffusion takes (every kernel of the library has at most 12).
inline constexpr std::size_t kNearestPassTaps = 64;

template <class Q>
concept ConcurrentQuantizer = requires {
  requires Q::kConcurrent;
};

inline NearestPassImage PassImageOf(Surface<Pixel32>& image) {
  return NearestPassImage{reinterpret_cast<unsigned char*>(image.data), image.stride, image.width, image.height};
}

}  // namespace ImageLib::detail
