#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// search of one pixel: the colour grid's list for it where it has one, else the search outside.

#include <cstdint>

#include "NearestColour.h"
#include "detail/NearestSearchGridLists.h"
#include "detail/NearestSearchLists.h"
#include "detail/NearestSearchSorted.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

// Bin number b (7 bits) with its bits spread three apart: the fine cell of bins (r, g, b) is
// M[r] | M[g] << 1 | M[b] << 2.
constexpr auto kMorton = [] {
  struct Table {
    std::uint32_t v[128];
    constexpr std::uint32_t operator[](int i) const { return v[i]; }
  } t{};
  for (std::uint32_t b = 0; b < 128; ++b)
    for (int bit = 0; bit < 7; ++bit) t.v[b] |= ((b >> bit) & 1u) << (3 * bit);
  return t;
}();
static_assert(Grid::kFineBins == 128 && Grid::kFineCells == (1u << 21));

// kList: make the lists a pixel needs (the passes, each worker with its own number); without it
// only the lists made already are used.
template <int W, bool kList>
__attribute__((always_inline)) inline std::uint32_t Find(const NearestColour& t, v4f p, unsigned worker = 0) {
  if (Grid* g = t.grid) {
    // The grid takes opaque pixels (alpha exactly 1); fine cells those with colour lanes in
    // -1.5 .. 2.5 - 1/64, coarse cells the rest of -4 .. 4 - 1/64.
    std::uint32_t list;
    if (Mask4((p >= v4f{1.0f, -1.5f, -1.5f, -1.5f}) & (p < v4f{1.00000012f, 2.484375f, 2.484375f, 2.484375f})) == 0xF) {
      // Adding 2^18 + 1.5 rounds v + 1.5 to a multiple of 1/32 (the unit in the last place
      // at 2^18): the low mantissa bits hold b = round((v + 1.5) * 32), 0 .. 127, the fine
      // cell centred on -1.5 + b/32. A tie may go either way; the boxes are padded for that.
      const v4i k = reinterpret_cast<v4i>(p + v4f{0.0f, 262145.5f, 262145.5f, 262145.5f}) & 0x7F;
      const std::uint32_t cell = kMorton[k[1]] | kMorton[k[2]] << 1 | kMorton[k[3]] << 2;
      list = LoadCell(g->fine[cell]);
      // Neither a list nor a single entry: a count of visits, or kListing, or kNoRoom.
      if (list - Grid::kFirstList >= Grid::kListing - Grid::kFirstList) {
        if constexpr (kList)
          list = FineVisit<W>(t, *g, cell, k, worker);
        else
          list = Grid::kNoRoom;
      }
    } else if (Mask4((p >= v4f{1.0f, -4.0f, -4.0f, -4.0f}) & (p < v4f{1.00000012f, 3.984375f, 3.984375f, 3.984375f})) ==
               0xF) {
      list = kList ? OuterList<W>(t, *g, p, worker) : Grid::kNoRoom;
    } else {
      list = Grid::kNoRoom;
    }
    if (list < Grid::kSingle) return SearchList<W>(*g, list, p);
    if (list != Grid::kNoRoom) return list & 0xFF;
  }
  if (!t.sorted || t.count <= 2 * W) return FindAllBlocks<W>(t, p);
  return FindSorted<W>(t, p);
}

template <int W>
std::uint32_t FindNearest(const NearestColour& t, const Pixel32& p) {
  return Find<W, false>(t, *reinterpret_cast<const v4f*>(&p.a));  // Pixel32 is 16-byte aligned
}

}  // namespace
}  // namespace ImageLib::detail
