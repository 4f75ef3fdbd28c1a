/*
 * Builds the four Bayer threshold kernels at compile time and instantiates the Ordered pass for
 * every quantizer in the library's list. Index matrices come from the recursive rule, or from a
 * fixed table for 3x3, and each index becomes a cell of (index + 1) / divisor in all four lanes.
 * The exported surfaces point into these static cell arrays, which live for the whole run.
 */
#include "OrderedDithering.h"
#include "detail/OrderedImpl.h"

#include <array>
#include <cstddef>

#include "QuantizerList.h"

namespace ImageLib::Dither {

namespace {

// The recursive Bayer rule from the 2x2 index matrix: M(2n) is 4M(n), 4M(n)+2, 4M(n)+3, 4M(n)+1
// in its top-left, top-right, bottom-left and bottom-right quadrants.
template <std::size_t N>
constexpr std::array<int, N * N> BayerIndices() {
  std::array<int, N * N> m{};
  if constexpr (N == 2) {
    m = {0, 2, 3, 1};
  } else {
    constexpr std::size_t H = N / 2;
    // Worked for N = 4: half is {0, 2, 3, 1}, so the top-left cell gives 0, 2, 3, 1 in the four
    // quadrants and the next cell (half value 2, v = 8) gives 8, 10, 11, 9, matching the
    // static_assert below.
    const auto half = BayerIndices<H>();
    for (std::size_t y = 0; y < H; ++y) {
      for (std::size_t x = 0; x < H; ++x) {
        const int v = 4 * half[y * H + x];
        m[y * N + x] = v;
        m[y * N + x + H] = v + 2;
        m[(y + H) * N + x] = v + 3;
        m[(y + H) * N + x + H] = v + 1;
      }
    }
  }
  return m;
}

template <std::size_t Cells>
constexpr std::array<Pixel32, Cells> Cells_(const std::array<int, Cells>& m, int divisor) {
  std::array<Pixel32, Cells> cells{};
  for (std::size_t i = 0; i < Cells; ++i) {
    // Index 0 of the 2x2 matrix gives 1 / 4 = 0.25 and index 3 gives 1.0. Every other divisor is
    // one above the largest index + 1, so those kernels stay below 1, for example 1/17 .. 16/17
    // for 4x4.
    const float v = float(m[i] + 1) / float(divisor);
    cells[i] = Pixel32{v, v, v, v};
  }
  return cells;
}

constexpr std::array<int, 9> kBayer3x3 = {2, 6, 3, 5, 0, 8, 1, 7, 4};

constinit std::array<Pixel32, 4> s_Bayer2x2Kernelf = Cells_(BayerIndices<2>(), 4);
constinit std::array<Pixel32, 9> s_Bayer3x3Kernelf = Cells_(kBayer3x3, 10);
constinit std::array<Pixel32, 16> s_Bayer4x4Kernelf = Cells_(BayerIndices<4>(), 17);
constinit std::array<Pixel32, 64> s_Bayer8x8Kernelf = Cells_(BayerIndices<8>(), 65);

static_assert(BayerIndices<4>() == std::array<int, 16>{0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5});

}  // namespace

constinit const Surface<Pixel32> Bayer2x2Kernel(2, 2, s_Bayer2x2Kernelf.data());
constinit const Surface<Pixel32> Bayer3x3Kernel(3, 3, s_Bayer3x3Kernelf.data());
constinit const Surface<Pixel32> Bayer4x4Kernel(4, 4, s_Bayer4x4Kernelf.data());
constinit const Surface<Pixel32> Bayer8x8Kernel(8, 8, s_Bayer8x8Kernelf.data());

// One explicit instantiation per quantizer the list names, with P fixed to Pixel32.
#define IMAGELIB_INSTANTIATE(Q) template void Ordered<Pixel32, Q>(Surface<Pixel32>&, const Surface<Pixel32>&, Q, float);
IMAGELIB_FOR_EACH_QUANTIZER(IMAGELIB_INSTANTIATE)
#undef IMAGELIB_INSTANTIATE

}  // namespace ImageLib::Dither
