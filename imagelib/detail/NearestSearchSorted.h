#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// search outside the colour grid: every entry, or the entries sorted on one lane, outward.

#include <cstdint>

#include "NearestColour.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

template <int W>
inline std::uint32_t FindAllBlocks(const NearestColour& t, v4f p) {
  Best<W> best(p);
  const std::uint32_t blocks = (t.count + W - 1) / W;
  for (std::uint32_t b = 0; b < blocks; ++b)
    best.evaluate(&t.lanes[0][b * W], NearestColour::kCapacity, &t.index[b * W]);
  return best.result();
}

// The sorted outward search (sorted palettes of more than two blocks).
template <int W>
__attribute__((noinline)) std::uint32_t FindSorted(const NearestColour& t, v4f p) {
  // A NaN lane makes every distance NaN: nothing is ever taken.
  if (Mask4(p == p) != 0xF) return 0;
  Best<W> best(p);
  const std::uint32_t blocks = (t.count + W - 1) / W;
  const float pk = p[t.keyLane];
  const float* key = t.lanes[t.keyLane];
  // First entry whose key is not below the pixel's (branch-free lower bound).
  std::uint32_t pos = 0, n = t.count;
  while (n > 1) {
    const std::uint32_t half = n / 2;
    pos = key[pos + half] < pk ? pos + half : pos;
    n -= half;
  }
  pos += key[pos] < pk ? 1u : 0u;
  std::uint32_t start = pos / W;
  if (start >= blocks) start = blocks - 1;

  best.evaluate(&t.lanes[0][start * W], NearestColour::kCapacity, &t.index[start * W]);
  float least = best.least();
  // (`least` only ever falls; a stale value is an upper bound of the true one.)
  std::uint32_t up = start + 1;
  std::int32_t down = static_cast<std::int32_t>(start) - 1;
  const float inf = __builtin_inff();
  for (;;) {
    // Blocks above start hold keys >= pk, blocks below keys < pk; the entry nearest to pk in
    // a block bounds every distance in it from below.
    float boundUp = inf, boundDown = inf;
    if (up < blocks) {
      const float d = pk - key[up * W];
      boundUp = d * d;
    }
    if (down >= 0) {
      const float d = pk - key[down * W + W - 1];
      boundDown = d * d;
    }
    const float bound = boundUp <= boundDown ? boundUp : boundDown;
    // `least` may be stale (too large) after the last block; refresh it only when the stale
    // value would not already end the search.
    if (!(bound <= least) || !(bound <= (least = best.least()))) break;
    const std::uint32_t next = boundUp <= boundDown ? up++ : static_cast<std::uint32_t>(down--);
    best.evaluate(&t.lanes[0][next * W], NearestColour::kCapacity, &t.index[next * W]);
  }
  return best.result();
}

}  // namespace
}  // namespace ImageLib::detail
