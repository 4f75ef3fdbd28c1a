#pragma once
// The body of ImageLib::Dither::Ordered. OrderedDithering.cpp instantiates it for the library's
// 20 quantizers; tests include it to run the pass with probing quantizers.

#include <concepts>
#include <cstdint>

#include "imagelib/FloatEnvironment.h"
#include "OrderedDithering.h"
#include "RowSchedule.h"
#include "detail/NearestPass.h"

namespace ImageLib::Dither {

template <class P, class Q>
void Ordered(Surface<P>& image, const Surface<P>& kernel, Q quantizer, float strength) {
  FloatEnvironment env;
  quantizer.prepare(image);
  // No cells to add (never the case for the library's kernels): the plain mapping.
  const bool plain = kernel.width == 0 || kernel.height == 0 || !kernel.data;
  const std::uint32_t maskX = plain ? 0 : kernel.width - 1, maskY = plain ? 0 : kernel.height - 1;
  // A pixel's result depends on its own value and position only: any share of the rows is the same.
  auto rows = [&](std::uint32_t first, std::uint32_t end, unsigned worker) {
    if constexpr (std::same_as<P, Pixel32> && ::ImageLib::detail::NearestQuantizer<Q>) {
      const auto pass = ::ImageLib::detail::PassImageOf(image);
      if (plain) {
        quantizer.search.kernels->map(quantizer.search, quantizer.entries(), pass, first, end, worker);
      } else {
        const ::ImageLib::detail::NearestPassCells cells{reinterpret_cast<const unsigned char*>(kernel.data),
                                                         kernel.stride, maskX, maskY, strength};
        quantizer.search.kernels->ordered(quantizer.search, quantizer.entries(), pass, cells, first, end, worker);
      }
    } else {
      for (std::uint32_t y = first; y < end; ++y) {
        P* row = image.row(y);
        if (plain) {
          for (std::uint32_t x = 0; x < image.width; ++x) row[x] = quantizer.quantize(row[x]);
          continue;
        }
        const P* cells = kernel.row(y & maskY);
        for (std::uint32_t x = 0; x < image.width; ++x) {
          // The product first, then the sum: two roundings.
          const P v = cells[x & maskX] * strength + row[x];
          row[x] = quantizer.quantize(v);
        }
      }
    }
  };
  if constexpr (::ImageLib::detail::ConcurrentQuantizer<Q>)
    ::ImageLib::detail::ForEachRowBand(image.width, image.height, rows);
  else
    rows(0, image.height, 0);
}

}  // namespace ImageLib::Dither
