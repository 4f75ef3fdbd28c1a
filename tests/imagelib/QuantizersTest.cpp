// The three quantizers and the plain pass.

#include <gtest/gtest.h>

#include <limits>

#include "Reference.h"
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

// NaN lanes check how the threshold comparison treats unordered values.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(imagelib_Bitmap, StrictThresholdOnTheRedLaneOnly) {
  const Bitmap q{0.5f};
  // Lanes run a, r, g, b: red 0.5 equals the threshold, so the strict > fails; a NaN red fails it
  // too, while NaN in the other lanes is never read.
  EXPECT_TRUE(Identical(q.quantize(Pixel32{1.0f, 0.5f, 1.0f, 1.0f}), Pixel32::alpha_zero));
  EXPECT_TRUE(Identical(q.quantize(Pixel32{0.0f, 0.5000001f, 0.0f, 0.0f}), Pixel32::one));
  EXPECT_TRUE(Identical(q.quantize(Pixel32{1.0f, kNaN, 1.0f, 1.0f}), Pixel32::alpha_zero));
  EXPECT_TRUE(Identical(q.quantize(Pixel32{kNaN, 0.7f, kNaN, -5.0f}), Pixel32::one));
}

TEST(imagelib_OctreeQuant, ThreeColoursLeaveFiveZeroEntriesAndMapToThemselves) {
  const Pixel32 red = TestImages::Rgb255(200, 0, 0), green = TestImages::Rgb255(0, 200, 0),
                blue = TestImages::Rgb255(0, 0, 200);
  auto image = TestImages::Make(3, 2, {red, green, blue, blue, green, red});
  OctreeQuant<8> q{};
  q.prepare(*image);
  // Three leaves fit within eight entries, so nothing is merged and the entries follow first
  // appearance.
  EXPECT_TRUE(Identical(q.engine.palette[0], red));
  EXPECT_TRUE(Identical(q.engine.palette[1], green));
  EXPECT_TRUE(Identical(q.engine.palette[2], blue));
  for (int i = 3; i < 256; ++i) EXPECT_TRUE(Identical(q.engine.palette[i], Pixel32::zero)) << i;

  // A fresh quantizer goes to the pass; each pixel lies at distance 0 from its own entry, so the
  // image comes back unchanged.
  Process(*image, OctreeQuant<8>{});
  auto expected = TestImages::Make(3, 2, {red, green, blue, blue, green, red});
  EXPECT_TRUE(Identical(*image, *expected));
}

TEST(imagelib_OctreeQuant, TransparentBlackTakesAnUnfilledEntryNotOpaqueBlack) {
  const Pixel32 black = TestImages::Rgb255(0, 0, 0), white = TestImages::Rgb255(255, 255, 255);
  auto image = TestImages::Make(4, 1, {black, Pixel32::zero, white, Pixel32::zero});
  // The octree ignores alpha, so black and transparent black share a leaf: entries are
  // (1,0,0,0) and (1,1,1,1), and entries 2..7 stay (0,0,0,0) at distance 0 from the
  // transparent pixels, strictly less than the opaque black's 1.
  Process(*image, OctreeQuant<8>{});
  // The opaque black is at distance 0 only from its leaf's entry.
  EXPECT_TRUE(Identical(image->at(0, 0), Pixel32::alpha_zero));
  EXPECT_TRUE(Identical(image->at(1, 0), Pixel32::zero));
  EXPECT_TRUE(Identical(image->at(2, 0), Pixel32::one));
  EXPECT_TRUE(Identical(image->at(3, 0), Pixel32::zero));
}

TEST(imagelib_OctreeQuant, EmptyImageRunsTheEngineAndFreesItsPool) {
  // Zero width but non-zero height: the build still runs, and the shared pool must be released
  // with no pixels counted.
  Surface<Pixel32> empty(0, 3);
  Process(empty, OctreeQuant<16>{});
  EXPECT_EQ(pool, nullptr);
}

TEST(imagelib_OctreeQuant, PoolIsFreedWhenThePassEnds) {
  // 256 levels per lane give far more leaves than 256, so merges run before the pool is released.
  auto image = TestImages::Random(50, 50, 9);
  Process(*image, OctreeQuant<256>{});
  EXPECT_EQ(pool, nullptr);
}

TEST(imagelib_PaletteQuant, PrepareFetchesThePalette) {
  PaletteQuant<1> q;
  EXPECT_EQ(q.palette, nullptr);
  EXPECT_EQ(q.count, 0u);
  Surface<Pixel32> none(0, 0);
  // An empty surface is enough, because the palette does not depend on the pixels.
  q.prepare(none);
  EXPECT_EQ(q.palette, GetPalette(HWPalette::Bits3));
  EXPECT_EQ(q.count, 8u);
  EXPECT_TRUE(Identical(q.quantize(Pixel32::one), GetPalette(HWPalette::Bits3)[7]));
}

TEST(imagelib_Process, PaletteColoursAreWrittenBackUnchanged) {
  const Pixel32* c64 = GetPalette(HWPalette::C64);
  // Every pixel is a C64 palette entry, so each sits at distance 0 from itself when the pass
  // searches that palette.
  auto image = TestImages::Make(4, 1, {c64[3], c64[9], c64[15], c64[0]});
  auto before = TestImages::Copy(*image);
  Process(*image, PaletteQuant<5>{});
  EXPECT_TRUE(Identical(*image, *before));
}

TEST(imagelib_Process, StepsRowsByTheStride) {
  Pixel32 storage[3 * 2];
  // Every red lane is 0.9, above the 0.5 threshold, so each visited pixel becomes Pixel32::one and
  // every unvisited slot keeps this fill.
  for (auto& p : storage) p = Pixel32{1.0f, 0.9f, 0.9f, 0.9f};
  Surface<Pixel32> image(2, 2, storage);
  image.stride = 3 * sizeof(Pixel32);  // one pixel of padding per row
  Process(image, Bitmap{0.5f});
  EXPECT_TRUE(Identical(storage[0], Pixel32::one));
  EXPECT_TRUE(Identical(storage[1], Pixel32::one));
  EXPECT_TRUE(Identical(storage[2], Pixel32{1.0f, 0.9f, 0.9f, 0.9f}));  // padding untouched
  // Row 1 begins one stride in, at storage[3].
  EXPECT_TRUE(Identical(storage[3], Pixel32::one));
  EXPECT_TRUE(Identical(storage[4], Pixel32::one));
  EXPECT_TRUE(Identical(storage[5], Pixel32{1.0f, 0.9f, 0.9f, 0.9f}));
}

TEST(imagelib_Process, MatchesTheReferenceForEveryColourMode) {
  // Random alpha as well, so the nearest search weighs all four lanes.
  auto source = TestImages::Random(61, 43, 77, 256, true);
  for (unsigned mode = 1; mode <= 21; ++mode) {
    if (mode == 8) continue;
    auto expected = TestImages::Copy(*source);
    // The reference builds its palette from the untouched source; 0.4 matters only as mode 1's
    // threshold.
    Reference::Plain(*expected, Reference::ForMode(mode, 0.4f, *source));
    auto actual = TestImages::Copy(*source);
    // DitherNone selects the plain pass.
    Quantize(*actual, mode, DitherNone, 0.4f, false);
    EXPECT_TRUE(Identical(*actual, *expected)) << "colour mode " << mode;
  }
}

}  // namespace
