#pragma once
// The body of ImageLib::Dither::ErrorDiffusion. ErrorDiffusion.cpp instantiates it for the
// library's 20 quantizers; tests include it to run the pass with probing quantizers.

#include <algorithm>
#include <array>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <vector>

#include "ErrorDiffusion.h"
#include "imagelib/FloatEnvironment.h"
#include "RowSchedule.h"
#include "detail/NearestPass.h"

namespace ImageLib::Dither {

namespace detail {
struct Tap {
  std::uint32_t ky;
  std::int64_t dx;  // column offset from the origin, before mirroring
  Pixel32 weight;
};
}  // namespace detail

template <class P, class Q>
void ErrorDiffusion(Surface<P>& image, const Surface<P>& kernel, Q quantizer, bool serpentine) {
  FloatEnvironment env;
  quantizer.prepare(image);

  // The origin: the first cell of row 0 whose weight (read in the r lane) is above zero.
  std::uint32_t x0 = kernel.width;
  if (kernel.height > 0)
    for (std::uint32_t kx = 0; kx < kernel.width; ++kx)
      if (kernel.row(0)[kx].r > 0.0f) {
        x0 = kx;
        break;
      }
  if (image.height == 0) return;

  // The weights, row by row (cells that pass on nothing, read in the a lane, are left out).
  // Collected once per pass so the per-pixel loop walks only real taps.
  std::array<detail::Tap, 64> fixedTaps;
  std::vector<detail::Tap> moreTaps;
  detail::Tap* taps = fixedTaps.data();
  if (std::size_t(kernel.width) * kernel.height > fixedTaps.size()) {
    moreTaps.resize(std::size_t(kernel.width) * kernel.height);
    taps = moreTaps.data();
  }
  std::size_t tapCount = 0;
  for (std::uint32_t ky = 0; ky < kernel.height; ++ky) {
    const P* cells = kernel.row(ky);
    for (std::uint64_t kx = ky == 0 ? std::uint64_t(x0) + 1 : 0; kx < kernel.width; ++kx)
      if (cells[kx].a > 0.0f) taps[tapCount++] = detail::Tap{ky, std::int64_t(kx) - std::int64_t(x0), cells[kx]};
  }

  // Columns where no tap can fall outside the row: there the bounds checks are skipped. The
  // widest offset is also how far ahead the row above must be when rows run side by side.
  std::int64_t reach = 0;
  for (std::size_t t = 0; t < tapCount; ++t) reach = std::max(reach, taps[t].dx < 0 ? -taps[t].dx : taps[t].dx);

  // Palette quantizers run the pass in the search kernels.
  constexpr bool kNearest = std::same_as<P, Pixel32> && ::ImageLib::detail::NearestQuantizer<Q>;
  ::ImageLib::detail::NearestPassTap passTaps[kNearest ? ::ImageLib::detail::kNearestPassTaps : 1];
  const bool inKernels = kNearest && tapCount <= ::ImageLib::detail::kNearestPassTaps;
  if constexpr (kNearest)
    for (std::size_t t = 0; inKernels && t < tapCount; ++t)
      passTaps[t] = {{taps[t].weight.a, taps[t].weight.r, taps[t].weight.g, taps[t].weight.b}, taps[t].ky, taps[t].dx};

  // A piece of a band's work, row after row.
  auto work = [&](const ::ImageLib::detail::DiffusionSteps& steps) {
    if constexpr (kNearest) {
      if (inKernels) {
        quantizer.search.kernels->diffuse(quantizer.search, quantizer.entries(), ::ImageLib::detail::PassImageOf(image),
                                          passTaps, tapCount, steps);
        return;
      }
    }
    const std::int64_t width = image.width;
    const std::int64_t d = steps.reversed ? -1 : 1;
    for (std::uint32_t r = 0; r < steps.rows; ++r) {
      const std::uint32_t y = steps.y + r;
      const std::int64_t b = static_cast<std::int64_t>(steps.begin) - std::int64_t(r) * steps.stagger;
      const std::int64_t e = static_cast<std::int64_t>(steps.end) - std::int64_t(r) * steps.stagger;
      // Taps come row by row: those on rows below the image are left out for this whole row.
      std::size_t active = 0;
      while (active < tapCount && std::uint64_t(y) + taps[active].ky < image.height) ++active;
      P* rows[64];
      P* row = image.row(y);
      for (std::size_t t = 0; t < active && t < 64; ++t) rows[t] = image.row(y + taps[t].ky);
      const bool rowsKnown = active <= 64;

      for (std::int64_t i = b > 0 ? b : 0; i < std::min(e, width); ++i) {
        const std::int64_t x = steps.reversed ? width - 1 - i : i;
        const P old = row[x];
        const P chosen = quantizer.quantize(old);
        row[x] = chosen;
        const P error = old - chosen;
        if (rowsKnown && x >= reach && x + reach < width) {
          for (std::size_t t = 0; t < active; ++t) {
            P& target = rows[t][x + taps[t].dx * d];
            target = target + taps[t].weight * error;
          }
          continue;
        }
        for (std::size_t t = 0; t < active; ++t) {
          const detail::Tap& tap = taps[t];
          const std::int64_t tx = x + tap.dx * d;
          if (tx < 0 || tx >= width) continue;
          P& target = image.row(y + tap.ky)[tx];
          target = target + tap.weight * error;
        }
      }
    }
  };

  // Probing quantizers record their visits, so their passes keep one thread and the plain order.
  const std::uint32_t lead = ::ImageLib::detail::DiffusionLead(static_cast<std::uint64_t>(reach));
  if constexpr (::ImageLib::detail::ConcurrentQuantizer<Q>) {
    ::ImageLib::detail::DiffuseRows(image.width, image.height, lead, serpentine, work);
  } else {
    for (std::uint32_t y = 0; y < image.height; ++y)
      work(::ImageLib::detail::DiffusionSteps{y, 1, lead, 0, image.width, serpentine && (y & 1u), 0});
  }
}

}  // namespace ImageLib::Dither
