#pragma once
// Internal: the palette quantizers' passes, each run whole by NearestColour's kernels (one choice
// of instruction set per pass, the search inlined into the pixel loop).

#include <concepts>

#include "imagelib/NearestColour.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::detail {

// A quantizer whose choice for p is entries()[search.find(p)].
template <class Q>
concept NearestQuantizer = requires(const Q& q) {
    { q.search } -> std::convertible_to<const NearestColour&>;
    { q.entries() } -> std::same_as<const Pixel32*>;
};

inline NearestPassImage PassImageOf(Surface<Pixel32>& image)
{
    return NearestPassImage{reinterpret_cast<unsigned char*>(image.data), image.stride, image.width, image.height};
}

} // namespace ImageLib::detail
