// Error-diffusion kernels, serpentine scanning and the pass itself.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Reference.h"
#include "TestImages.h"
#include "ErrorDiffusion.h"
#include "OctreeQuantEngine.h"
#include "OrderedDithering.h"
#include "Quantizers.h"
#include "imagelib/ImageLib.h"
#include "detail/ErrorDiffusionImpl.h"

using namespace ImageLib;
using namespace ImageLib::Dither;
using TestImages::Identical;

namespace {

// One kernel's expected shape: surface width and height, the shared divisor, the origin (the
// current pixel's column in row 0) and the numerators row by row. For example, FloydSteinberg is
// 3x2 with origin 1: row 0 is {0, marker 1, 7} and row 1 is {3, 5, 1}.
struct KernelSpec {
  const char* name;
  const Surface<Pixel32>* kernel;
  std::uint32_t width, height;
  int divisor;
  std::uint32_t origin;
  std::vector<int> numerators;  // the published table, origin marker included
};

// The nine kernels beside their published tables.
const std::vector<KernelSpec>& PublishedKernels() {
  // Tests index this table as dither - 2, from DitherFloydSteinberg to DitherStevensonArce, so its
  // order must follow those DitheringMode values: 2 is FloydSteinberg, 5 is Atkinson and 10 is
  // StevensonArce.
  static const std::vector<KernelSpec> k = {
      {"FloydSteinberg", &FloydSteinbergKernel, 3, 2, 16, 1, {0, 1, 7, 3, 5, 1}},
      {"JarvisJudiceNinke", &JarvisJudiceKernel, 5, 3, 48, 2, {0, 0, 1, 7, 5, 3, 5, 7, 5, 3, 1, 3, 5, 3, 1}},
      {"Stucki", &StuckiKernel, 5, 3, 42, 2, {0, 0, 1, 8, 4, 2, 4, 8, 4, 2, 1, 2, 4, 2, 1}},
      {"Atkinson", &AtkinsonKernel, 4, 3, 8, 1, {0, 1, 1, 1, 1, 1, 1, 0, 0, 1, 0, 0}},
      {"Burkes", &BurkesKernel, 5, 2, 32, 2, {0, 0, 1, 8, 4, 2, 4, 8, 4, 2}},
      {"Sierra", &SierraKernel, 5, 3, 32, 2, {0, 0, 1, 5, 3, 2, 4, 5, 4, 2, 0, 2, 3, 2, 0}},
      {"Sierra2", &Sierra2Kernel, 5, 2, 16, 2, {0, 0, 1, 4, 3, 1, 2, 3, 2, 1}},
      {"SierraLite", &Sierra3Kernel, 3, 2, 4, 1, {0, 1, 2, 1, 1, 0}},
      {"StevensonArce", &StevensonArceKernel, 7, 4, 200, 3, {0, 0,  0, 1,  0, 32, 0, 12, 0, 26, 0, 30, 0, 16,
                                                             0, 12, 0, 26, 0, 12, 0, 5,  0, 12, 0, 12, 0, 5}},
  };
  return k;
}

TEST(imagelib_ErrorDiffusionKernels, CellsHoldTheWeightInAllLanes) {
  for (const auto& k : PublishedKernels()) {
    ASSERT_EQ(k.kernel->width, k.width) << k.name;
    ASSERT_EQ(k.kernel->height, k.height) << k.name;
    // Each cell is a Pixel32 of four floats, 16 bytes, with rows packed without padding.
    EXPECT_EQ(k.kernel->stride, k.width * 16u);
    EXPECT_FALSE(k.kernel->owns);
    int sum = 0;
    for (std::uint32_t y = 0; y < k.height; ++y)
      for (std::uint32_t x = 0; x < k.width; ++x) {
        // Every cell holds numerator/divisor, the origin marker and the cells to its left
        // included. So FloydSteinberg's origin cell holds 1/16, and the pass must ignore it.
        const int n = k.numerators[y * k.width + x];
        const float w = float(n) / float(k.divisor);
        EXPECT_TRUE(Identical(k.kernel->at(x, y), Pixel32{w, w, w, w})) << k.name << " " << x << "," << y;
        // Skips row 0 up to and including the origin, which are the marker and pixels already
        // visited. FloydSteinberg: 7+3+5+1 = 16. Atkinson: 1+1 in row 0, 3 in row 1 and 1 in row 2
        // make 6.
        if (!(y == 0 && x <= k.origin)) sum += n;
      }
    // Everything is passed on, except by Atkinson (6 of 8 parts).
    EXPECT_EQ(sum, std::string(k.name) == "Atkinson" ? 6 : k.divisor) << k.name;
  }
}

// Quantises only the marker pixel (alpha exactly 1) to zero, so only its error (1,1,1,1) moves;
// every other pixel maps to itself and passes on nothing. Optionally records the visits.
struct Impulse {
  std::vector<Pixel32>* visits = nullptr;
  void prepare(const Surface<Pixel32>&) {}
  Pixel32 quantize(const Pixel32& p) const {
    if (visits) visits->push_back(p);
    // Every share received from the marker is below 1, so no pixel becomes a second marker and the
    // result stays a single impulse.
    return p.a == 1.0f ? Pixel32::zero : p;
  }
};

// Where each weight lands for a marker at (cx, cy): the weights as laid out by the pass.
void ExpectSpread(const KernelSpec& k, bool serpentine, std::uint32_t cy) {
  // The widest and tallest kernel (StevensonArce, 7x4, origin 3) fits around cx = 7 in both
  // directions, and below cy = 4 as well.
  const std::uint32_t w = 15, h = 9, cx = 7;
  auto image = TestImages::Filled(w, h, Pixel32::zero);
  image->at(cx, cy) = Pixel32::one;
  ErrorDiffusion(*image, *k.kernel, Impulse{}, serpentine);
  // Serpentine mirrors by the parity of the marker's row, counted from 0, and the mirror applies
  // to every kernel row below it as well.
  const bool mirrored = serpentine && (cy % 2 == 1);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      float expected = 0.0f;
      const int ky = int(y) - int(cy);
      // Maps the image column to a kernel column. For FloydSteinberg, x = 8 gives kx = 2, the 7/16
      // cell; when mirrored, x = 6 gives kx = 2.
      int kx = (int(x) - int(cx)) * (mirrored ? -1 : 1) + int(k.origin);
      // The marker's own cell expects zero: quantize returned zero there and nothing flows back to
      // it.
      if (ky >= 0 && ky < int(k.height) && kx >= 0 && kx < int(k.width) && !(ky == 0 && kx <= int(k.origin)))
        expected = float(k.numerators[std::size_t(ky) * k.width + std::size_t(kx)]) / float(k.divisor);
      const Pixel32 p = image->at(x, y);
      EXPECT_TRUE(Identical(p, Pixel32{expected, expected, expected, expected}))
          << k.name << (mirrored ? " mirrored" : "") << " at " << x << "," << y;
    }
}

TEST(imagelib_ErrorDiffusionKernels, WeightsAndOrigin) {
  for (const auto& k : PublishedKernels()) ExpectSpread(k, false, 2);
}

TEST(imagelib_ErrorDiffusionKernels, SerpentineMirrorsTheKernelOnOddRows) {
  for (const auto& k : PublishedKernels()) {
    ExpectSpread(k, true, 3);  // odd row: right to left, mirrored
    ExpectSpread(k, true, 4);  // even row: as without serpentine
    // The same odd row without serpentine keeps the kernel unmirrored.
    ExpectSpread(k, false, 3);
  }
}

TEST(imagelib_ErrorDiffusion, VisitOrder) {
  // Pixels carry their coordinates in g and b (alpha 0: never the marker).
  for (bool serpentine : {false, true}) {
    auto image = TestImages::Filled(4, 4, Pixel32::zero);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 4; ++x) image->at(x, y) = Pixel32{0.0f, 0.0f, float(x), float(y)};
    std::vector<Pixel32> visits;
    ErrorDiffusion(*image, FloydSteinbergKernel, Impulse{&visits}, serpentine);
    ASSERT_EQ(visits.size(), 16u);
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t i = 0; i < 4; ++i) {
        // Under serpentine, odd rows are visited right to left, so visit i = 0 on row 1 is x = 3.
        const std::uint32_t x = serpentine && y % 2 == 1 ? 3 - i : i;
        EXPECT_EQ(visits[y * 4 + i].g, float(x)) << serpentine << " row " << y;
        EXPECT_EQ(visits[y * 4 + i].b, float(y));
      }
  }
}

TEST(imagelib_ErrorDiffusion, OnePixelWideKeepsOnlyTheCellBelow) {
  auto image = TestImages::Filled(1, 3, Pixel32::zero);
  image->at(0, 0) = Pixel32::one;
  ErrorDiffusion(*image, FloydSteinbergKernel, Impulse{}, false);
  // Of FloydSteinberg's row-1 cells, only the middle one (5/16) falls inside a 1-wide image. Row 2
  // stays zero because that pixel maps to itself and passes on nothing.
  const float w = 5.0f / 16.0f;
  EXPECT_TRUE(Identical(image->at(0, 1), Pixel32{w, w, w, w}));
  EXPECT_TRUE(Identical(image->at(0, 2), Pixel32::zero));
}

TEST(imagelib_ErrorDiffusion, LastRowAndRowEndsDropWhatFallsOutside) {
  // On the last row only row 0 of the kernel applies.
  auto last = TestImages::Filled(3, 2, Pixel32::zero);
  // A marker on the last row: 7/16 lands at (1,1), entry 4 of the expected list, and the row below
  // would lie outside the image.
  last->at(0, 1) = Pixel32::one;
  ErrorDiffusion(*last, FloydSteinbergKernel, Impulse{}, false);
  auto expectedLast = TestImages::Make(
      3, 2, {Pixel32::zero, Pixel32::zero, Pixel32::zero, Pixel32::zero, Pixel32::one * (7.0f / 16.0f), Pixel32::zero});
  EXPECT_TRUE(Identical(*last, *expectedLast));

  // At the end of a row, 7/16 and 1/16 would land beyond the edge and are dropped.
  auto end = TestImages::Filled(3, 2, Pixel32::zero);
  // A marker at the right end, (2,0): 3/16 reaches (1,1) and 5/16 reaches (2,1), while 7/16 and
  // 1/16 would land at x = 3.
  end->at(2, 0) = Pixel32::one;
  ErrorDiffusion(*end, FloydSteinbergKernel, Impulse{}, false);
  auto expectedEnd = TestImages::Make(3, 2,
                                      {Pixel32::zero, Pixel32::zero, Pixel32::zero, Pixel32::zero,
                                       Pixel32::one * (3.0f / 16.0f), Pixel32::one * (5.0f / 16.0f)});
  EXPECT_TRUE(Identical(*end, *expectedEnd));

  // Mirrored at the start of an odd row: the same cells, now beyond the left edge.
  auto start = TestImages::Filled(3, 3, Pixel32::zero);
  // Row 1 is odd, so it is scanned right to left and the marker at x = 0 is visited last.
  // Mirrored, 7/16 and 1/16 point to x = -1, and (1,1) was already visited, so it stays zero.
  start->at(0, 1) = Pixel32::one;
  ErrorDiffusion(*start, FloydSteinbergKernel, Impulse{}, true);
  EXPECT_TRUE(Identical(start->at(0, 2), Pixel32::one * (5.0f / 16.0f)));
  EXPECT_TRUE(Identical(start->at(1, 2), Pixel32::one * (3.0f / 16.0f)));
  EXPECT_TRUE(Identical(start->at(2, 2), Pixel32::zero));
  EXPECT_TRUE(Identical(start->at(1, 1), Pixel32::zero));
}

TEST(imagelib_ErrorDiffusion, NaNErrorReachesEveryTarget) {
  auto image = TestImages::Filled(4, 3, Pixel32{0.0f, 0.25f, 0.25f, 0.25f});
  // The marker's r lane is NaN, so its error in r is NaN - 0. The finite lanes carry normal
  // shares, so (2,0).g stays finite.
  image->at(1, 0) = Pixel32{1.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f};
  ErrorDiffusion(*image, FloydSteinbergKernel, Impulse{}, false);
  EXPECT_TRUE(std::isnan(image->at(2, 0).r));
  EXPECT_TRUE(std::isnan(image->at(0, 1).r));
  EXPECT_TRUE(std::isnan(image->at(1, 1).r));
  EXPECT_TRUE(std::isnan(image->at(2, 1).r));
  // A NaN pixel maps to itself, so its own error is NaN too and spreads on.
  EXPECT_TRUE(std::isnan(image->at(3, 0).r));
  // (0,0) is visited before the marker and so never receives its error.
  EXPECT_FALSE(std::isnan(image->at(0, 0).r));
  EXPECT_FALSE(std::isnan(image->at(2, 0).g));
}

TEST(imagelib_ErrorDiffusion, EveryPixelEndsAsAQuantizerOutput) {
  auto source = TestImages::Random(40, 30, 21);
  auto bitmap = TestImages::Copy(*source);
  // Colour mode 1 must leave only Pixel32::one or Pixel32::alpha_zero, however much error was
  // added to a pixel.
  Quantize(*bitmap, 1, DitherStucki, 0.5f, true);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x)
      EXPECT_TRUE(Identical(bitmap->at(x, y), Pixel32::one) || Identical(bitmap->at(x, y), Pixel32::alpha_zero));

  auto ega = TestImages::Copy(*source);
  Quantize(*ega, 20, DitherBurkes, 0.0f, false);
  const Pixel32* pal = GetPalette(HWPalette::EGA);
  for (std::uint32_t y = 0; y < 30; ++y)
    for (std::uint32_t x = 0; x < 40; ++x) {
      bool found = false;
      // Matching is bit for bit against the 16 EGA entries, so a value that only compares equal
      // does not count.
      for (int i = 0; i < 16 && !found; ++i) found = ImageLib::SameBits(ega->at(x, y), pal[i]);
      EXPECT_TRUE(found) << x << "," << y;
    }
}

TEST(imagelib_ErrorDiffusion, BitmapComparesStrictly) {
  // The first pixel sits exactly on the 0.5 threshold and the second is NaN; both fail a strict
  // comparison.
  auto image = TestImages::Make(2, 1, {Pixel32{1.0f, 0.5f, 0.0f, 0.0f}, Pixel32{1.0f, std::nanf(""), 0.0f, 0.0f}});
  Quantize(*image, 1, DitherFloydSteinberg, 0.5f, false);
  EXPECT_TRUE(Identical(image->at(0, 0), Pixel32::alpha_zero));
  EXPECT_TRUE(Identical(image->at(1, 0), Pixel32::alpha_zero));
}

TEST(imagelib_ErrorDiffusion, TransparentPixelsTakeUnfilledOctreeEntries) {
  const Pixel32 red = TestImages::Rgb255(255, 0, 0);
  auto image = TestImages::Make(4, 2, {red, Pixel32::zero, red, Pixel32::zero, Pixel32::zero, red, Pixel32::zero, red});
  // Red maps to red and (0,0,0,0) maps to itself exactly, so every error is zero and the output
  // equals the input.
  Quantize(*image, 2, DitherFloydSteinberg, 0.0f, true);
  // Entries: red, then (0,0,0,0) from entry 1 on; no error is ever left over.
  auto expected =
      TestImages::Make(4, 2, {red, Pixel32::zero, red, Pixel32::zero, Pixel32::zero, red, Pixel32::zero, red});
  EXPECT_TRUE(Identical(*image, *expected));
}

TEST(imagelib_ErrorDiffusion, EmptyImagesAreLeftAlone) {
  // Surfaces that are 5x0 and 0x5, run through bitmap, octree and other colour modes. Each call
  // must return and leave pool unset.
  Surface<Pixel32> noRows(5, 0), noColumns(0, 5);
  for (unsigned mode : {1u, 2u, 7u, 9u}) {
    Quantize(noRows, mode, DitherJarvisJudiceNinke, 0.5f, true);
    Quantize(noColumns, mode, DitherJarvisJudiceNinke, 0.5f, true);
  }
  EXPECT_EQ(pool, nullptr);
}

TEST(imagelib_ErrorDiffusion, MatchesTheReferenceForEveryKernelAndColourMode) {
  // Odd dimensions, 33x21, so neither the row count nor the row length is even.
  auto source = TestImages::Random(33, 21, 404, 256, true);
  for (unsigned dither = DitherFloydSteinberg; dither <= DitherStevensonArce; ++dither) {
    const Surface<Pixel32>& kernel = *PublishedKernels()[dither - 2].kernel;
    for (unsigned mode = 1; mode <= 21; ++mode) {
      if (mode == 8) continue;
      // Alternates the scan order by parity, so each kernel runs both ways across the modes. For
      // example, dither 2 with mode 2 is serpentine, and with mode 3 it is not.
      const bool serpentine = (mode + dither) % 2 == 0;
      auto expected = TestImages::Copy(*source);
      Reference::Diffuse(*expected, kernel, Reference::ForMode(mode, 0.45f, *source), serpentine);
      auto actual = TestImages::Copy(*source);
      Quantize(*actual, mode, static_cast<DitheringMode>(dither), 0.45f, serpentine);
      // The reference and Quantize must agree bit for bit, not within a tolerance.
      ASSERT_TRUE(Identical(*actual, *expected)) << "dither " << dither << " colour mode " << mode;
    }
  }
}

TEST(imagelib_ErrorDiffusion, OpaqueImagesMatchTheReferenceThroughTheColourGrid) {
  // Opaque pixels of larger octree palettes go through the nearest-colour grid; this smooth
  // opaque image with a few saturated patches (where Floyd-Steinberg's error runs far outside
  // 0..1) exercises its cells, its coarse lists and the fall-back search.
  auto source = TestImages::Random(96, 64, 515, 24);
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 96; ++x) {
      Pixel32& p = source->at(x, y);
      // Alpha is forced to 1, and r and g are blended with horizontal and vertical ramps to give
      // smooth gradients.
      p = Pixel32{1.0f, (p.r + float(x) / 96.0f) * 0.5f, (p.g + float(y) / 64.0f) * 0.5f, p.b};
      // The saturated patch covers x 71..95 and y 0..19.
      if (x > 70 && y < 20) p = Pixel32{1.0f, 1.0f, 0.0f, 0.02f};
    }
  for (unsigned mode : {4u, 5u, 6u, 7u}) {
    // Tries FloydSteinberg, Atkinson and StevensonArce, each with serpentine scanning.
    for (unsigned dither : {2u, 5u, 10u}) {
      auto expected = TestImages::Copy(*source);
      Reference::Diffuse(*expected, *PublishedKernels()[dither - 2].kernel, Reference::ForMode(mode, 0.0f, *source),
                         true);
      auto actual = TestImages::Copy(*source);
      Quantize(*actual, mode, static_cast<DitheringMode>(dither), 0.0f, true);
      ASSERT_TRUE(Identical(*actual, *expected)) << "dither " << dither << " colour mode " << mode;
    }
    auto expected = TestImages::Copy(*source);
    Reference::Plain(*expected, Reference::ForMode(mode, 0.0f, *source));
    auto actual = TestImages::Copy(*source);
    // The same palette with no dithering, which maps each pixel on its own.
    Quantize(*actual, mode, DitherNone, 0.0f, false);
    ASSERT_TRUE(Identical(*actual, *expected)) << "plain, colour mode " << mode;

    auto expectedOrdered = TestImages::Copy(*source);
    // Ordered dithering with the 8x8 Bayer kernel, where the same 0.3 goes to the reference's mode
    // and to its strength.
    Reference::Ordered(*expectedOrdered, Bayer8x8Kernel, Reference::ForMode(mode, 0.3f, *source), 0.3f);
    auto actualOrdered = TestImages::Copy(*source);
    Quantize(*actualOrdered, mode, DitherBayer8x8, 0.3f, false);
    ASSERT_TRUE(Identical(*actualOrdered, *expectedOrdered)) << "Bayer, colour mode " << mode;
  }
}

}  // namespace
