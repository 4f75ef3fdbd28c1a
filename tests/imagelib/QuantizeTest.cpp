// The entry point and its dispatch tables.

#include <gtest/gtest.h>

#include <limits>
#include <xmmintrin.h>

#include "TestImages.h"
#include "ErrorDiffusion.h"
#include "OctreeQuantEngine.h"
#include "OrderedDithering.h"
#include "Quantizers.h"
#include "imagelib/ImageLib.h"

using namespace ImageLib;
using namespace ImageLib::Quantizers;
using TestImages::Identical;

namespace {

// Checks Quantize(surface, colour mode, dithering mode, amount, serpentine) as a dispatcher.
// Unknown colour or dither ids leave the surface untouched. Each dither id selects a diffusion
// kernel or a Bayer matrix, and each colour mode selects a Bitmap, an octree or a palette
// quantizer; this is shown by comparing with a direct call to ErrorDiffusion, Ordered or Process.
// Further tests check where the serpentine flag matters, the handling of empty surfaces, and
// independence from the caller's MXCSR floating-point mode.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Values a pass would certainly change: off-palette colours, NaN, out-of-range lanes.
std::unique_ptr<Surface<Pixel32>> Awkward() {
  auto s = TestImages::Random(9, 7, 31, 256, true);
  // NaN and out-of-range lanes make any accidental write visible, since almost any pass would
  // change them.
  s->at(0, 0) = Pixel32{kNaN, 0.3f, kNaN, 2.0f};
  s->at(1, 0) = Pixel32{-1.0f, 1e30f, -0.0f, 0.5f};
  return s;
}

TEST(imagelib_Quantize, NoOpPairsLeaveTheSurfaceUntouchedBitForBit) {
  const auto source = Awkward();
  // These dither ids leave the surface untouched for every colour mode 0 to 23, including the
  // modes that are otherwise valid.
  const std::uint32_t noOpDithers[] = {1, 11, 15, 16, 100, 0xFFFFFFFFu};
  for (std::uint32_t dither : noOpDithers)
    for (unsigned mode = 0; mode <= 23; ++mode) {
      auto image = TestImages::Copy(*source);
      Quantize(*image, mode, static_cast<DitheringMode>(dither), 0.5f, true);
      ASSERT_TRUE(Identical(*image, *source)) << "dither " << dither << " colour mode " << mode;
    }
  // These colour modes leave the surface untouched for every dither id 0 to 16, including the
  // valid ones.
  const unsigned noOpModes[] = {0, 8, 22, 23, 1000, 0xFFFFFFFFu};
  for (unsigned mode : noOpModes)
    for (std::uint32_t dither = 0; dither <= 16; ++dither) {
      auto image = TestImages::Copy(*source);
      Quantize(*image, mode, static_cast<DitheringMode>(dither), 0.5f, false);
      ASSERT_TRUE(Identical(*image, *source)) << "dither " << dither << " colour mode " << mode;
    }
}

TEST(imagelib_Quantize, TwoLevelsWithoutDithering) {
  auto image = TestImages::Make(3, 1, {Pixel32{1, 0.5f, 0, 0}, Pixel32{1, 0.5001f, 0, 0}, Pixel32{1, kNaN, 0, 0}});
  // The threshold test is strict: 0.5 stays black, 0.5001 turns white, and a NaN red lane fails
  // the comparison, so it stays black too.
  Quantize(*image, 1, DitherNone, 0.5f, false);
  EXPECT_TRUE(Identical(image->at(0, 0), Pixel32::alpha_zero));
  EXPECT_TRUE(Identical(image->at(1, 0), Pixel32::one));
  EXPECT_TRUE(Identical(image->at(2, 0), Pixel32::alpha_zero));
}

// Each table entry against the pass it must select, called directly.
TEST(imagelib_Quantize, DitheringModesSelectTheirKernels) {
  const Surface<Pixel32>* diffusion[] = {
      &Dither::FloydSteinbergKernel, &Dither::JarvisJudiceKernel, &Dither::StuckiKernel,
      &Dither::AtkinsonKernel,       &Dither::BurkesKernel,       &Dither::SierraKernel,
      &Dither::Sierra2Kernel,        &Dither::Sierra3Kernel,      &Dither::StevensonArceKernel};
  const auto source = TestImages::Random(23, 17, 8);
  for (unsigned i = 0; i < 9; ++i) {
    auto viaQuantize = TestImages::Copy(*source), direct = TestImages::Copy(*source);
    // Dither ids 2 to 10 map to the nine kernels in the order of diffusion[]. Colour mode 10 is
    // PaletteQuant<2>, and the amount goes unused by the direct call.
    Quantize(*viaQuantize, 10, static_cast<DitheringMode>(2 + i), 0.0f, true);
    Dither::ErrorDiffusion(*direct, *diffusion[i], PaletteQuant<2>{}, true);
    EXPECT_TRUE(Identical(*viaQuantize, *direct)) << "dither " << 2 + i;
  }
  const Surface<Pixel32>* bayer[] = {&Dither::Bayer2x2Kernel, &Dither::Bayer4x4Kernel, &Dither::Bayer8x8Kernel};
  for (unsigned i = 0; i < 3; ++i) {
    auto viaQuantize = TestImages::Copy(*source), direct = TestImages::Copy(*source);
    // Ids 12 to 14 are the Bayer matrices; for palette modes the amount 0.35 is the strength.
    Quantize(*viaQuantize, 13, static_cast<DitheringMode>(12 + i), 0.35f, true);
    Dither::Ordered(*direct, *bayer[i], PaletteQuant<5>{}, 0.35f);
    EXPECT_TRUE(Identical(*viaQuantize, *direct)) << "dither " << 12 + i;

    // Two levels: amount is the threshold, the strength a fixed 0.2.
    auto twoLevels = TestImages::Copy(*source), twoDirect = TestImages::Copy(*source);
    Quantize(*twoLevels, 1, static_cast<DitheringMode>(12 + i), 0.35f, false);
    Dither::Ordered(*twoDirect, *bayer[i], Bitmap{0.35f}, 0.2f);
    EXPECT_TRUE(Identical(*twoLevels, *twoDirect)) << "dither " << 12 + i;
  }
}

// Under DitherNone, Quantize must equal a plain Process pass with the given quantizer. The same
// 0.4 is passed for every mode, but only the Bitmap side of the comparison receives it.
template <class Q>
void ExpectModeIs(unsigned mode, Q quantizer, const Surface<Pixel32>& source) {
  auto viaQuantize = TestImages::Copy(source), direct = TestImages::Copy(source);
  Quantize(*viaQuantize, mode, DitherNone, 0.4f, false);
  Process(*direct, quantizer);
  EXPECT_TRUE(Identical(*viaQuantize, *direct)) << "colour mode " << mode;
}

TEST(imagelib_Quantize, ColourModesSelectTheirQuantizers) {
  const auto source = TestImages::Random(40, 40, 12);
  ExpectModeIs(1, Bitmap{0.4f}, *source);
  // Modes 2 to 7 are octrees whose colour count doubles from 8 to 256; mode 8 has no quantizer.
  ExpectModeIs(2, OctreeQuant<8>{}, *source);
  ExpectModeIs(3, OctreeQuant<16>{}, *source);
  ExpectModeIs(4, OctreeQuant<32>{}, *source);
  ExpectModeIs(5, OctreeQuant<64>{}, *source);
  ExpectModeIs(6, OctreeQuant<128>{}, *source);
  ExpectModeIs(7, OctreeQuant<256>{}, *source);
  // Modes 9 to 21 are PaletteQuant<1> to <13>, the same numbering as the HWPalette ids.
  ExpectModeIs(9, PaletteQuant<1>{}, *source);
  ExpectModeIs(10, PaletteQuant<2>{}, *source);
  ExpectModeIs(11, PaletteQuant<3>{}, *source);
  ExpectModeIs(12, PaletteQuant<4>{}, *source);
  ExpectModeIs(13, PaletteQuant<5>{}, *source);
  ExpectModeIs(14, PaletteQuant<6>{}, *source);
  ExpectModeIs(15, PaletteQuant<7>{}, *source);
  ExpectModeIs(16, PaletteQuant<8>{}, *source);
  ExpectModeIs(17, PaletteQuant<9>{}, *source);
  ExpectModeIs(18, PaletteQuant<10>{}, *source);
  ExpectModeIs(19, PaletteQuant<11>{}, *source);
  ExpectModeIs(20, PaletteQuant<12>{}, *source);
  ExpectModeIs(21, PaletteQuant<13>{}, *source);
}

TEST(imagelib_Quantize, SerpentineReachesOnlyErrorDiffusion) {
  const auto source = TestImages::Random(19, 11, 4);
  // The plain pass and the ordered passes give identical results whether the serpentine flag is
  // set or not.
  for (std::uint32_t dither : {0u, 12u, 13u, 14u})
    for (unsigned mode : {1u, 4u, 17u}) {
      auto a = TestImages::Copy(*source), b = TestImages::Copy(*source);
      Quantize(*a, mode, static_cast<DitheringMode>(dither), 0.5f, false);
      Quantize(*b, mode, static_cast<DitheringMode>(dither), 0.5f, true);
      EXPECT_TRUE(Identical(*a, *b)) << dither << "/" << mode;
    }
  auto a = TestImages::Copy(*source), b = TestImages::Copy(*source);
  Quantize(*a, 9, DitherFloydSteinberg, 0.0f, false);
  Quantize(*b, 9, DitherFloydSteinberg, 0.0f, true);
  // Error diffusion does read the flag: on this image, serpentine order changes the result.
  EXPECT_FALSE(Identical(*a, *b));
}

TEST(imagelib_Quantize, UnfilledOctreeEntriesTakePartInTheSearch) {
  // Two opaque colours and transparent black: 256-colour palette with 254 zero entries.
  const Pixel32 c1 = TestImages::Rgb255(10, 200, 30), c2 = TestImages::Rgb255(250, 250, 0);
  auto image = TestImages::Make(3, 1, {c1, c2, Pixel32::zero});
  // Mode 7 builds a 256-entry octree palette, of which only these colours are filled.
  Quantize(*image, 7, DitherNone, 0.0f, false);
  EXPECT_TRUE(Identical(image->at(0, 0), c1));
  EXPECT_TRUE(Identical(image->at(1, 0), c2));
  // Transparent black matches one of the zero entries exactly, so the unfilled entries are part of
  // the search.
  EXPECT_TRUE(Identical(image->at(2, 0), Pixel32::zero));
}

TEST(imagelib_Quantize, EmptySurfaceWritesNothingForAnyPair) {
  Surface<Pixel32> empty(0, 0);
  for (unsigned mode = 0; mode <= 22; ++mode)
    for (std::uint32_t dither = 0; dither <= 15; ++dither)
      Quantize(empty, mode, static_cast<DitheringMode>(dither), 0.5f, true);
  // No pool is ever created for an empty surface, whatever the mode pair.
  EXPECT_EQ(pool, nullptr);
}

TEST(imagelib_Quantize, ResultsDoNotDependOnTheCallersFloatingPointMode) {
  // A host thread with flush-to-zero, denormals-are-zero and rounding toward zero.
  auto source = TestImages::Random(31, 29, 6, 256, true);
  // Denormal inputs would read as zero under DAZ unless Quantize sets its own mode.
  source->at(3, 3) = Pixel32{1.0f, 1e-40f, 1e-39f, 0.5f};  // denormals
  auto expected = TestImages::Copy(*source), actual = TestImages::Copy(*source);
  Quantize(*expected, 7, DitherJarvisJudiceNinke, 0.0f, true);

  const unsigned saved = _mm_getcsr();
  // In MXCSR, 0x8000 is flush-to-zero, 0x0040 is denormals-are-zero and 0x6000 is the
  // rounding-control field. The field is cleared first and then set to round toward zero.
  const unsigned hostile = (saved & ~0x6000u) | 0x8000u | 0x0040u | 0x6000u;  // FTZ, DAZ, toward zero
  _mm_setcsr(hostile);
  Quantize(*actual, 7, DitherJarvisJudiceNinke, 0.0f, true);
  const unsigned after = _mm_getcsr();
  // The caller's mode is restored before any assertion runs, so gtest's own arithmetic is
  // unaffected.
  _mm_setcsr(saved);
  // The low six bits are sticky exception flags that the computation may legitimately set, so they
  // are masked out of the comparison.
  EXPECT_EQ(after & ~0x3Fu, hostile & ~0x3Fu);  // the caller's mode is restored
  EXPECT_TRUE(Identical(*actual, *expected));
}

}  // namespace
