// The Bayer matrices and ordered dithering.

#include <gtest/gtest.h>

#include <vector>

#include "Reference.h"
#include "TestImages.h"
#include "imagelib/ImageLib.h"
#include "detail/OrderedImpl.h"

using namespace ImageLib;
using namespace ImageLib::Dither;
using TestImages::Identical;

namespace {

// Checks the Bayer matrices cell by cell and the ordered pass that adds a scaled matrix cell to
// each pixel before quantizing it. ExpectCells compares a kernel against a row-major index list,
// where each cell holds (index + 1) / divisor in all four lanes. The Matrices test also rebuilds
// indices from the 8x8 floats by rounding, to check that each index appears once and that the
// recursive rule holds. The other tests either run Quantize and recompute the expected colours
// with the same float arithmetic, or pass a Recorder quantizer to Ordered to capture the offset
// value of every pixel.
void ExpectCells(const Surface<Pixel32>& kernel, std::uint32_t n, const std::vector<int>& indices, int divisor) {
  ASSERT_EQ(kernel.width, n);
  ASSERT_EQ(kernel.height, n);
  EXPECT_EQ(kernel.stride, n * 16u);
  EXPECT_EQ(kernel.bits, 32u);
  EXPECT_FALSE(kernel.owns);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) {
      const float v = float(indices[y * n + x] + 1) / float(divisor);
      EXPECT_TRUE(Identical(kernel.at(x, y), Pixel32{v, v, v, v})) << n << ": " << x << "," << y;
    }
}

TEST(imagelib_Bayer, Matrices) {
  // The 2x2 matrix divides by 4, so its largest index 3 gives exactly 1.0 at (0, 1); the 3x3 and
  // 4x4 matrices divide by n*n + 1 (10 and 17), so all their cells stay below 1.
  ExpectCells(Bayer2x2Kernel, 2, {0, 2, 3, 1}, 4);
  EXPECT_EQ(Bayer2x2Kernel.at(0, 1).r, 1.0f);
  ExpectCells(Bayer3x3Kernel, 3, {2, 6, 3, 5, 0, 8, 1, 7, 4}, 10);
  ExpectCells(Bayer4x4Kernel, 4, {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}, 17);

  // 8x8 by the recursive rule; rows 0, 1 and 4 as the Part lists them.
  const int rows[3][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42}, {48, 16, 56, 24, 50, 18, 58, 26}, {3, 35, 11, 43, 1, 33, 9, 41}};
  const std::uint32_t ys[3] = {0, 1, 4};
  for (int r = 0; r < 3; ++r)
    for (std::uint32_t x = 0; x < 8; ++x)
      EXPECT_EQ(Bayer8x8Kernel.at(x, ys[r]).r, float(rows[r][x] + 1) / 65.0f) << ys[r] << "," << x;
  // Every index 0..63 once; every cell in (0, 1].
  std::vector<int> seen(64, 0);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 8; ++x) {
      const float v = Bayer8x8Kernel.at(x, y).g;
      // Undoes (index + 1) / 65 by rounding; for example a cell of 33/65 gives 33.0 + 0.5, which
      // truncates to 33, so the index is 32.
      const int index = int(v * 65.0f + 0.5f) - 1;
      ASSERT_GE(index, 0);
      ASSERT_LT(index, 64);
      ++seen[index];
      EXPECT_GT(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  for (int i = 0; i < 64; ++i) EXPECT_EQ(seen[i], 1) << i;
  // The 8x8 matrix from the 4x4 one: top-left quadrant is 4*M4.
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) {
      // Both matrices are decoded back to integer indices so the recursive rule can be compared
      // exactly, not as floats.
      const int m4 = int(Bayer4x4Kernel.at(x, y).r * 17.0f + 0.5f) - 1;
      const int m8 = int(Bayer8x8Kernel.at(x, y).r * 65.0f + 0.5f) - 1;
      EXPECT_EQ(m8, 4 * m4);
      // The bottom-right quadrant is 4*M4 + 1; for example cell (4, 4) is index 1 because M4(0, 0)
      // is 0.
      EXPECT_EQ(int(Bayer8x8Kernel.at(x + 4, y + 4).r * 65.0f + 0.5f) - 1, 4 * m4 + 1);
    }
}

TEST(imagelib_Ordered, BitmapOnFlatGreyAlternates) {
  // r = 0.38, strength 0.2, threshold 0.5: even rows 0.43, 0.53, odd rows 0.58, 0.48.
  auto image = TestImages::Filled(5, 4, Pixel32{1.0f, 0.38f, 0.38f, 0.38f});
  // Colour mode 1 is two levels: amount 0.5 is the threshold and the strength is a fixed 0.2. The
  // 2x2 cells 0.25, 0.75 / 1.0, 0.5 give offsets 0.05, 0.15 / 0.2, 0.1.
  Quantize(*image, 1, DitherBayer2x2, 0.5f, false);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) {
      // A pixel turns white only when the offset value is above 0.5: x odd on even rows (0.53) and
      // x even on odd rows (0.58).
      const bool white = (y % 2 == 0) ? (x % 2 == 1) : (x % 2 == 0);
      EXPECT_TRUE(Identical(image->at(x, y), white ? Pixel32::one : Pixel32::alpha_zero)) << x << "," << y;
    }
}

TEST(imagelib_Ordered, BitmapThresholdBandFollowsTheArithmetic) {
  // The smallest offset is 0.25 * 0.2 = 0.05 and the largest 1.0 * 0.2; whether a red lane
  // near threshold - 0.05 turns white is decided by the float sum, not by the Part's remark.
  const float threshold = 0.5f;
  // Values near 0.45 probe the smallest offset (0.05), and values near 0.3 probe the largest
  // (0.2).
  for (float r : {0.44f, 0.45f, 0.4500001f, 0.46f, 0.29f, 0.3f, 0.31f}) {
    auto image = TestImages::Filled(2, 2, Pixel32{1.0f, r, 0.0f, 0.0f});
    Quantize(*image, 1, DitherBayer2x2, threshold, false);
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < 2; ++x) {
        // Repeats the pass's own order of operations, cell times strength and then plus the red
        // lane, with a strict comparison. The green and blue lanes are zero, so only the red sum
        // decides the result.
        const float v = Bayer2x2Kernel.at(x, y).r * 0.2f + r;
        EXPECT_TRUE(Identical(image->at(x, y), v > threshold ? Pixel32::one : Pixel32::alpha_zero))
            << r << " at " << x << "," << y;
      }
  }
  // Grey 0.5 at threshold 0.5: every cell is above 0, every pixel white.
  auto grey = TestImages::Filled(4, 4, Pixel32{1.0f, 0.5f, 0.5f, 0.5f});
  // With a smallest value of 0.5 + 0.05, even the lowest cell is strictly above the threshold.
  Quantize(*grey, 1, DitherBayer2x2, 0.5f, false);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_TRUE(Identical(grey->at(x, y), Pixel32::one));
}

// Records the value each pixel is quantised from.
struct Recorder {
  // Held by pointer because Recorder is passed by value and quantize is const; every copy still
  // appends to the caller's vector.
  std::vector<Pixel32>* seen;
  // A no-op, so the recorded values are exactly what Ordered passes in.
  void prepare(const Surface<Pixel32>&) {}
  Pixel32 quantize(const Pixel32& p) const {
    seen->push_back(p);
    // The returned value is irrelevant here; only the recorded inputs are checked.
    return Pixel32::zero;
  }
};

TEST(imagelib_Ordered, OffsetIsCellTimesStrengthThenPlusPixelInAllLanes) {
  auto image = TestImages::Filled(10, 9, Pixel32{0.1f, 0.2f, 0.3f, 0.4f});
  std::vector<Pixel32> seen;
  Ordered(*image, Bayer4x4Kernel, Recorder{&seen}, 0.37f);
  // One quantize call per pixel: 10 x 9 = 90. The index y * 10 + x below relies on the calls
  // coming in row-major order.
  ASSERT_EQ(seen.size(), 90u);
  for (std::uint32_t y = 0; y < 9; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) {
      // The matrix tiles the image, so the pixel (x, y) uses cell (x & 3, y & 3). All four lanes
      // of a cell are equal, so .r stands for each of them.
      const float c = Bayer4x4Kernel.at(x & 3, y & 3).r;
      const float o = c * 0.37f;
      // The same offset is added to all four lanes, alpha included.
      EXPECT_TRUE(Identical(seen[y * 10 + x], Pixel32{o + 0.1f, o + 0.2f, o + 0.3f, o + 0.4f})) << x << "," << y;
    }
}

TEST(imagelib_Ordered, ImageSmallerThanTheMatrixUsesItsTopLeftCells) {
  auto image = TestImages::Filled(3, 2, Pixel32::zero);
  std::vector<Pixel32> seen;
  // The pixels are zero and the strength is 1, so each recorded value is the matrix cell itself,
  // with no wrap.
  Ordered(*image, Bayer8x8Kernel, Recorder{&seen}, 1.0f);
  ASSERT_EQ(seen.size(), 6u);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 3; ++x) EXPECT_TRUE(Identical(seen[y * 3 + x], Bayer8x8Kernel.at(x, y)));
}

TEST(imagelib_Ordered, StrengthZeroIsThePlainPass) {
  auto source = TestImages::Random(37, 23, 5);
  // Covers modes 3 and 7 (octree, 16 and 256 colours) and modes 13 and 21 (palettes 5 and 13).
  for (unsigned mode : {3u, 7u, 13u, 21u}) {
    auto plain = TestImages::Copy(*source), ordered = TestImages::Copy(*source);
    Quantize(*plain, mode, DitherNone, 0.0f, false);
    // At strength 0 every offset is zero, so the ordered pass must equal DitherNone bit for bit.
    Quantize(*ordered, mode, DitherBayer8x8, 0.0f, false);
    EXPECT_TRUE(Identical(*ordered, *plain)) << mode;
  }
}

TEST(imagelib_Ordered, UnclampedValuesMatchThePalette) {
  // Strength 1 on white: every lane above 1 is matched as it is.
  auto image = TestImages::Filled(4, 4, Pixel32::one);
  // Mode 9 is PaletteQuant<1>, the eight-entry Bits3 table. Offsets up to 1.0 push the lanes up to
  // 2.0, and they are not clamped before the match.
  Quantize(*image, 9, DitherBayer4x4, 1.0f, false);
  for (std::uint32_t y = 0; y < 4; ++y)
    for (std::uint32_t x = 0; x < 4; ++x) EXPECT_TRUE(Identical(image->at(x, y), GetPalette(HWPalette::Bits3)[7]));
  // A huge strength puts every entry beyond the start distance: entry 0.
  auto far = TestImages::Filled(2, 2, Pixel32::one);
  // A strength of 4000 moves every lane so far that no entry comes closer than the starting best
  // distance, so entry 0 is never replaced.
  Quantize(*far, 9, DitherBayer2x2, 4000.0f, false);
  for (std::uint32_t y = 0; y < 2; ++y)
    for (std::uint32_t x = 0; x < 2; ++x) EXPECT_TRUE(Identical(far->at(x, y), GetPalette(HWPalette::Bits3)[0]));
}

TEST(imagelib_Ordered, MatchesTheReferenceForEveryColourModeAndMatrix) {
  auto source = TestImages::Random(45, 29, 99, 256, true);
  const Surface<Pixel32>* kernels[3] = {&Bayer2x2Kernel, &Bayer4x4Kernel, &Bayer8x8Kernel};
  for (unsigned k = 0; k < 3; ++k)
    for (unsigned mode = 1; mode <= 21; ++mode) {
      // Mode 8 is a no-op mode in the dispatch, so no reference exists for it.
      if (mode == 8) continue;
      // For mode 1 the amount is the threshold (0.45), while the reference gets the fixed strength
      // 0.2. For the other modes the amount is the strength.
      const float amount = mode == 1 ? 0.45f : 0.3f;
      auto expected = TestImages::Copy(*source);
      Reference::Ordered(*expected, *kernels[k], Reference::ForMode(mode, amount, *source), mode == 1 ? 0.2f : amount);
      auto actual = TestImages::Copy(*source);
      // This relies on DitherBayer2x2, 4x4 and 8x8 being consecutive values, in the same order as
      // kernels[].
      Quantize(*actual, mode, static_cast<DitheringMode>(DitherBayer2x2 + k), amount, true);
      EXPECT_TRUE(Identical(*actual, *expected)) << "matrix " << k << " colour mode " << mode;
    }
}

}  // namespace
