#pragma once
// The body of ImageLib::Dither::Ordered. OrderedDithering.cpp instantiates it for the library's
// 20 quantizers; tests include it to run the pass with probing quantizers.

#include <concepts>
#include <cstdint>

#include "imagelib/FloatEnvironment.h"
#include "imagelib/OrderedDithering.h"
#include "imagelib/detail/NearestPass.h"

namespace ImageLib::Dither {

template <class P, class Q>
void Ordered(Surface<P>& image, const Surface<P>& kernel, Q quantizer, float strength)
{
    FloatEnvironment env;
    quantizer.prepare(image);
    if constexpr (std::same_as<P, Pixel32> && ::ImageLib::detail::NearestQuantizer<Q>) {
        const auto pass = ::ImageLib::detail::PassImageOf(image);
        if (kernel.width == 0 || kernel.height == 0 || !kernel.data) {
            quantizer.search.kernels->map(quantizer.search, quantizer.entries(), pass);
        } else {
            const ::ImageLib::detail::NearestPassCells cells{reinterpret_cast<const unsigned char*>(kernel.data),
                                                             kernel.stride, kernel.width - 1, kernel.height - 1, strength};
            quantizer.search.kernels->ordered(quantizer.search, quantizer.entries(), pass, cells);
        }
        return;
    }
    if (kernel.width == 0 || kernel.height == 0 || !kernel.data) {
        // No cells to add (never the case for the library's kernels): the plain mapping.
        for (std::uint32_t y = 0; y < image.height; ++y) {
            P* row = image.row(y);
            for (std::uint32_t x = 0; x < image.width; ++x)
                row[x] = quantizer.quantize(row[x]);
        }
        return;
    }
    const std::uint32_t maskX = kernel.width - 1, maskY = kernel.height - 1;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        const P* cells = kernel.row(y & maskY);
        P* row = image.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // The product first, then the sum: two roundings.
            const P v = cells[x & maskX] * strength + row[x];
            row[x] = quantizer.quantize(v);
        }
    }
}

} // namespace ImageLib::Dither
