#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// passes whose pixels do not depend on one another (plain mapping, ordered dithering), and one
// row of error diffusion.

#include <cstddef>
#include <cstdint>

#include "NearestColour.h"
#include "detail/NearestSearchFind.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

inline v4f* RowOf(const NearestPassImage& image, std::uint64_t y) {
  return reinterpret_cast<v4f*>(image.data + y * image.stride);
}

inline v4f Entry(const Pixel32* palette, std::uint32_t i) { return *reinterpret_cast<const v4f*>(&palette[i].a); }

template <int W>
void MapRows(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image, std::uint32_t first,
             std::uint32_t end, unsigned worker) {
  for (std::uint32_t y = first; y < end; ++y) {
    v4f* row = RowOf(image, y);
    for (std::uint32_t x = 0; x < image.width; ++x) row[x] = Entry(palette, Find<W, true>(t, row[x], worker));
  }
}

template <int W>
void OrderedRows(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image,
                 const NearestPassCells& cells, std::uint32_t first, std::uint32_t end, unsigned worker) {
  const v4f strength = v4f{} + cells.strength;
  for (std::uint32_t y = first; y < end; ++y) {
    const v4f* cellRow = reinterpret_cast<const v4f*>(cells.data + (y & cells.maskY) * cells.stride);
    v4f* row = RowOf(image, y);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // The product first, then the sum: two roundings.
      const v4f v = cellRow[x & cells.maskX] * strength + row[x];
      row[x] = Entry(palette, Find<W, true>(t, v, worker));
    }
  }
}

// Scan positions begin .. end-1 of one row of error diffusion with N active taps (N < 0: `n`
// taps, not known at compile time). Carry: the first tap is the next pixel of the row (ky 0, one
// column on in scan order); its new value is kept in a register as that pixel's old value instead
// of being read back from memory. Nothing past position end-1 is read: it may not have received
// all its errors yet.
template <int W, int N, bool Carry>
void DiffuseRow(const NearestColour& t, const Pixel32* palette, v4f* row, v4f* const* targets,
                const std::int64_t* offsets, const v4f* weights, std::size_t n, std::int64_t width, std::int64_t reach,
                bool reversed, std::int64_t begin, std::int64_t end, unsigned worker) {
  const std::size_t taps = N >= 0 ? std::size_t(N) : n;
  // Columns where no tap can fall outside the row: there the bounds checks are skipped.
  const std::int64_t step = reversed ? -1 : 1;
  const std::int64_t first = reversed ? width - 1 - begin : begin;
  v4f next = row[first];
  for (std::int64_t i = begin, x = first; i < end; ++i, x += step) {
    const v4f old = next;
    const v4f chosen = Entry(palette, Find<W, true>(t, old, worker));
    row[x] = chosen;
    const v4f error = old - chosen;
    if (x >= reach && x + reach < width) {
#pragma GCC unroll 16
      for (std::size_t k = 0; k < taps; ++k) {
        v4f& target = targets[k][x + offsets[k]];
        const v4f value = target + weights[k] * error;
        target = value;
        if (Carry && k == 0) next = value;
      }
      if (!Carry && i + 1 < end) next = row[x + step];
    } else {
      for (std::size_t k = 0; k < taps; ++k) {
        const std::int64_t tx = x + offsets[k];
        if (tx < 0 || tx >= width) continue;
        v4f& target = targets[k][tx];
        target = target + weights[k] * error;
      }
      if (i + 1 < end) next = row[x + step];
    }
  }
}

}  // namespace
}  // namespace ImageLib::detail
