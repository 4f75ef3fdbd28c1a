#pragma once
// The body of ImageLib::Quantizers::Process. Process.cpp instantiates it for the library's 20
// quantizers; tests include it to run the pass with probing quantizers.

#include <concepts>
#include <cstdint>

#include "imagelib/FloatEnvironment.h"
#include "Quantizers/Process.h"
#include "RowSchedule.h"
#include "detail/NearestPass.h"

namespace ImageLib::Quantizers {

template <class P, class Q>
void Process(Surface<P>& image, Q quantizer) {
  FloatEnvironment env;
  quantizer.prepare(image);
  // A pixel's result depends on nothing but its own value: any share of the rows is the same.
  auto rows = [&](std::uint32_t first, std::uint32_t end, unsigned worker) {
    if constexpr (std::same_as<P, Pixel32> && ::ImageLib::detail::NearestQuantizer<Q>) {
      quantizer.search.kernels->map(quantizer.search, quantizer.entries(), ::ImageLib::detail::PassImageOf(image),
                                    first, end, worker);
    } else {
      for (std::uint32_t y = first; y < end; ++y) {
        P* row = image.row(y);
        for (std::uint32_t x = 0; x < image.width; ++x) row[x] = quantizer.quantize(row[x]);
      }
    }
  };
  if constexpr (::ImageLib::detail::ConcurrentQuantizer<Q>)
    ::ImageLib::detail::ForEachRowBand(image.width, image.height, rows);
  else
    rows(0, image.height, 0);
}

}  // namespace ImageLib::Quantizers
