#pragma once
// The body of ImageLib::Quantizers::Process. Process.cpp instantiates it for the library's 20
// quantizers; tests include it to run the pass with probing quantizers.

#include <concepts>
#include <cstdint>

#include "imagelib/FloatEnvironment.h"
#include "imagelib/Quantizers/Process.h"
#include "imagelib/detail/NearestPass.h"

namespace ImageLib::Quantizers {

template <class P, class Q>
void Process(Surface<P>& image, Q quantizer)
{
    FloatEnvironment env;
    quantizer.prepare(image);
    if constexpr (std::same_as<P, Pixel32> && ::ImageLib::detail::NearestQuantizer<Q>) {
        quantizer.search.kernels->map(quantizer.search, quantizer.entries(), ::ImageLib::detail::PassImageOf(image));
        return;
    }
    for (std::uint32_t y = 0; y < image.height; ++y) {
        P* row = image.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x)
            row[x] = quantizer.quantize(row[x]);
    }
}

} // namespace ImageLib::Quantizers
