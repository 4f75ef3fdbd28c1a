#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// rule over one of the colour grid's lists.

#include <cstdint>

#include "NearestColour.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

// The rule over one list of the grid, for a pixel of alpha 1. Candidates are in ascending index
// order, so in each vector lane "strictly nearer" keeps the earliest entry; across lanes the
// earliest list position (the earliest entry) among the least distances wins.
template <int W>
struct ListSearch {
  using vf = typename SearchVectors<W>::vf;
  using vi = typename SearchVectors<W>::vi;

  vf pr, pg, pb;

  explicit ListSearch(v4f p) : pr(Splat<W>(p, 1)), pg(Splat<W>(p, 2)), pb(Splat<W>(p, 3)) {}

  // The rule's distances to W candidates of a block; the alpha term is the rule's da * da for
  // alpha 1.
  vf distances(const Grid::Block& b, int half) const {
    const vf dr = pr - *reinterpret_cast<const vf*>(&b.lanes[1][half]);
    const vf dg = pg - *reinterpret_cast<const vf*>(&b.lanes[2][half]);
    const vf db = pb - *reinterpret_cast<const vf*>(&b.lanes[3][half]);
    return (*reinterpret_cast<const vf*>(&b.lanes[0][half]) + dr * dr) + (dg * dg + db * db);
  }
};

template <int W>
__attribute__((noinline)) std::uint32_t SearchBlocks(const Grid& g, std::uint32_t list, v4f p) {
  using vf = typename SearchVectors<W>::vf;
  using vi = typename SearchVectors<W>::vi;
  const ListSearch<W> search(p);
  const std::uint32_t first = (list >> 9) - 1, blocks = ((list & 511) + 7) / 8;
  vf d = vf{} + 1000000.0f;
  vi position = vi{};
  vi lanePosition;
  for (int j = 0; j < W; ++j) lanePosition[j] = j;
  for (std::uint32_t k = 0; k < blocks; ++k) {
    for (int half = 0; half < 8; half += W) {
      const vf dist = search.distances(g.blocks[first + k], half);
      const vi take = dist < d;  // NaN padding is never taken
      d = take ? dist : d;
      position = take ? lanePosition : position;
      lanePosition += W;
    }
  }
  const vf m = HalfMin<W>(d);
  if (!(m[0] < 1000000.0f)) return 0;
  const vi candidates = (d == m) ? position : (vi{} + 0x7FFFFFFF);
  return g.index[first * 8 + static_cast<std::uint32_t>(HalfMin<W>(candidates)[0])];
}

template <int W>
__attribute__((always_inline)) inline std::uint32_t SearchList(const Grid& g, std::uint32_t list, v4f p) {
  const std::uint32_t first = (list >> 9) - 1, entries = list & 511;
  const Grid::Block& block = g.blocks[first];
  // One block (the usual case): its lanes are in index order, so the lowest lane at the least
  // distance wins. Up to four candidates, four lanes are enough.
  if (entries <= 4) {
    // (Padding holds infinities: its distance is never below 1e6, never NaN.)
    const v4f d = ListSearch<4>(p).distances(block, 0);
    const v4f m = HalfMin<4>(d);
    if (!(m[0] < 1000000.0f)) return 0;
    return g.index[first * 8 + LowestLane<4>(d == m)];
  }
  if constexpr (W == 8) {
    if (entries <= 8) {
      using vf = typename SearchVectors<W>::vf;
      const vf d = ListSearch<W>(p).distances(block, 0);
      const vf m = HalfMin<W>(d);
      if (!(m[0] < 1000000.0f)) return 0;
      return g.index[first * 8 + LowestLane<W>(d == m)];
    }
  }
  return SearchBlocks<W>(g, list, p);
}

}  // namespace
}  // namespace ImageLib::detail
