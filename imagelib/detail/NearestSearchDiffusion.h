#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): error
// diffusion, a piece of a band of rows at a time: four rows side by side where every tap of the
// kernel lands inside the image, else a row at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "NearestColour.h"
#include "RowSchedule.h"
#include "detail/NearestSearchFind.h"
#include "detail/NearestSearchRows.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

// K rows of a band at once, left to right, every tap active in every row and the first tap the
// next pixel: at each step the rows' pixels are visited top row first, row r `stagger` positions
// behind row r-1. The K pixels of a step do not depend on one another, so their searches overlap
// in the processor instead of each waiting for the one before, as they must within a row.
template <int W, int N, int K>
void DiffuseBand(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image,
                 const NearestPassTap* taps, const std::int64_t* offsets, const v4f* weights, std::int64_t reach,
                 const DiffusionSteps& steps) {
  const std::int64_t width = image.width, stagger = steps.stagger;
  const auto begin = static_cast<std::int64_t>(steps.begin), end = static_cast<std::int64_t>(steps.end);
  v4f* row[K];
  v4f* rowTargets[K][N];
  std::int64_t first[K], last[K];
  v4f next[K];
  for (int r = 0; r < K; ++r) {
    row[r] = RowOf(image, std::uint64_t(steps.y) + r);
    for (int k = 0; k < N; ++k) rowTargets[r][k] = RowOf(image, std::uint64_t(steps.y) + r + taps[k].ky);
    // Row r's positions: begin - r * stagger .. end - 1 - r * stagger, within the row.
    const std::int64_t b = begin - r * stagger, e = end - r * stagger;
    first[r] = b > 0 ? b : 0;
    last[r] = e < width ? e : width;
    next[r] = v4f{};
  }
  // Row r's pixel at column x, which may be the row's first of the piece (read from memory:
  // until now the rows above were still adding to it) or near an edge of the row.
  auto visit = [&](int r, std::int64_t x) __attribute__((always_inline)) {
    const v4f old = x == first[r] ? row[r][x] : next[r];
    const v4f chosen = Entry(palette, Find<W, true>(t, old, steps.worker));
    row[r][x] = chosen;
    const v4f error = old - chosen;
    if (x >= reach && x + reach < width) {
#pragma GCC unroll 16
      for (int k = 0; k < N; ++k) {
        v4f& target = rowTargets[r][k][x + offsets[k]];
        const v4f value = target + weights[k] * error;
        target = value;
        if (k == 0) next[r] = value;
      }
    } else {
      for (int k = 0; k < N; ++k) {
        const std::int64_t tx = x + offsets[k];
        if (tx < 0 || tx >= width) continue;
        v4f& target = rowTargets[r][k][tx];
        target = target + weights[k] * error;
      }
      if (x + 1 < last[r]) next[r] = row[r][x + 1];
    }
  };
  // A step, rows that have a pixel at it only.
  auto step = [&](std::int64_t s) __attribute__((always_inline)) {
    const auto visitRows = [&]<int... R>(std::integer_sequence<int, R...>) {
      ((s - R * stagger >= first[R] && s - R * stagger < last[R] ? visit(R, s - R * stagger) : void()), ...);
    };
    visitRows(std::make_integer_sequence<int, K>{});
  };
  // The steps at which every row has a pixel and no tap of any falls outside its row: there a
  // step is the rows' pixels alone, each old value the one carried from the step before. (The
  // pixel is written out again rather than by `visit` without its tests: GCC compiles the
  // shared body to some 7 more instructions a pixel.)
  std::int64_t core = begin, coreEnd = end;
  for (std::int64_t r = 0; r < K; ++r) {
    core = std::max({core, first[r] + r * stagger, reach + r * stagger});
    coreEnd = std::min({coreEnd, last[r] + r * stagger, width - reach + r * stagger});
  }
  if (core >= coreEnd) {
    for (std::int64_t s = begin; s < end; ++s) step(s);
    return;
  }
  for (std::int64_t s = begin; s < core; ++s) step(s);
  for (int r = 0; r < K; ++r)
    if (core - r * stagger == first[r])
      next[r] = row[r][first[r]];  // the row starts here: the rows above are done with it
  // Each row's pixel and tap targets at the core's first step, moved on one pixel a step: one
  // pointer per target instead of a row, an offset and a column.
  v4f* at[K];
  v4f* tapAt[K][N];
  for (int r = 0; r < K; ++r) {
    at[r] = row[r] + (core - r * stagger);
    for (int k = 0; k < N; ++k) tapAt[r][k] = rowTargets[r][k] + (core - r * stagger + offsets[k]);
  }
  // One step of the core: each row's pixel, its taps moved on with it.
  const auto coreStep = [&]<int... R>(std::integer_sequence<int, R...>) {
    (
        [&] {
          const v4f old = next[R];
          const v4f chosen = Entry(palette, Find<W, true>(t, old, steps.worker));
          *at[R]++ = chosen;
          const v4f error = old - chosen;
#pragma GCC unroll 16
          for (int k = 0; k < N; ++k) {
            v4f& target = *tapAt[R][k]++;
            const v4f value = target + weights[k] * error;
            target = value;
            if (k == 0) next[R] = value;
          }
        }(),
        ...);
  };
  for (std::int64_t s = core; s < coreEnd; ++s) coreStep(std::make_integer_sequence<int, K>{});
  for (std::int64_t s = coreEnd; s < end; ++s) step(s);
}

// The tap counts with a loop of their own: those of the library's kernels (all of a kernel's
// taps, or the taps left on a kernel's last rows of the image), the rest loop over a count.
#define IMAGELIB_TAP_COUNTS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(10) X(12)

template <int W>
void DiffuseSteps(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image,
                  const NearestPassTap* taps, std::size_t tapCount, const DiffusionSteps& steps) {
  constexpr std::size_t kMaxTaps = 64;
  if (tapCount > kMaxTaps) tapCount = kMaxTaps;  // the caller never passes more
  if (steps.rows == 0 || std::uint64_t(steps.y) + steps.rows > image.height || image.width == 0) return;
  std::int64_t reach = 0;
  for (std::size_t k = 0; k < tapCount; ++k) {
    const std::int64_t dx = taps[k].dx < 0 ? -taps[k].dx : taps[k].dx;
    reach = dx > reach ? dx : reach;
  }
  v4f weights[kMaxTaps];
  for (std::size_t k = 0; k < tapCount; ++k)
    weights[k] = v4f{taps[k].weight[0], taps[k].weight[1], taps[k].weight[2], taps[k].weight[3]};
  const std::int64_t width = image.width;
  // Every kernel of the library but Stevenson-Arce starts with the next pixel of the row.
  const bool carry = tapCount > 0 && taps[0].ky == 0 && taps[0].dx == 1;

  // Taps come row by row: those on rows below the image are left out. A band whose every row
  // keeps every tap runs its rows together.
  const bool allActive =
      std::uint64_t(steps.y) + steps.rows - 1 + taps[tapCount > 0 ? tapCount - 1 : 0].ky < image.height;
  if (steps.rows == 4 && !steps.reversed && carry && allActive) {
    std::int64_t offsets[kMaxTaps];
    for (std::size_t k = 0; k < tapCount; ++k) offsets[k] = taps[k].dx;
    switch (tapCount) {
#define IMAGELIB_DIFFUSE_BAND(N) \
  case N: DiffuseBand<W, N, 4>(t, palette, image, taps, offsets, weights, reach, steps); return;
      IMAGELIB_TAP_COUNTS(IMAGELIB_DIFFUSE_BAND)
#undef IMAGELIB_DIFFUSE_BAND
      default: break;
    }
  }

  // Otherwise a row at a time, each over its own positions of the piece.
  for (std::uint32_t r = 0; r < steps.rows; ++r) {
    const std::uint64_t y = std::uint64_t(steps.y) + r;
    const std::int64_t b = static_cast<std::int64_t>(steps.begin) - std::int64_t(r) * steps.stagger;
    const std::int64_t e = static_cast<std::int64_t>(steps.end) - std::int64_t(r) * steps.stagger;
    const std::int64_t begin = b > 0 ? b : 0, end = e < width ? e : width;
    if (begin >= end) continue;
    std::size_t active = 0;
    while (active < tapCount && y + taps[active].ky < image.height) ++active;
    v4f* targets[kMaxTaps];
    std::int64_t offsets[kMaxTaps];
    for (std::size_t k = 0; k < active; ++k) {
      targets[k] = RowOf(image, y + taps[k].ky);
      offsets[k] = steps.reversed ? -taps[k].dx : taps[k].dx;
    }
    v4f* row = RowOf(image, y);
    const bool rowCarry = carry && active > 0;
    switch (rowCarry ? active : 0) {
#define IMAGELIB_DIFFUSE_ROW(N)                                                                                     \
  case N:                                                                                                           \
    DiffuseRow<W, N, true>(t, palette, row, targets, offsets, weights, active, width, reach, steps.reversed, begin, \
                           end, steps.worker);                                                                      \
    break;
      IMAGELIB_TAP_COUNTS(IMAGELIB_DIFFUSE_ROW)
#undef IMAGELIB_DIFFUSE_ROW
      default:
        if (rowCarry)
          DiffuseRow<W, -1, true>(t, palette, row, targets, offsets, weights, active, width, reach, steps.reversed,
                                  begin, end, steps.worker);
        else
          DiffuseRow<W, -1, false>(t, palette, row, targets, offsets, weights, active, width, reach, steps.reversed,
                                   begin, end, steps.worker);
        break;
    }
  }
}

#undef IMAGELIB_TAP_COUNTS

}  // namespace
}  // namespace ImageLib::detail
