// Pixel32, Pixel8 and surfaces.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "TestImages.h"
#include "imagelib/ImageLib.h"

using namespace ImageLib;
using TestImages::Identical;

namespace {

// Checks the pixel types and surfaces the quantizers run on. Pixel32 holds four floats, alpha
// first, with lane-wise arithmetic, a luma that never reads alpha, and bit masks that split colour
// from alpha. Pixel8 conversion rounds ties to even, clamps to 0..255 and sends NaN to 0, both one
// pixel at a time and in bulk. The surface tests cover the stride as a byte count, owning versus
// borrowing storage, deletion through SurfaceBase, and the packing Pixel8 copy constructor.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Exact bit patterns let NaN, -0.0f and single-bit differences be compared, which == on floats
// cannot do.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

TEST(imagelib_Pixel32, LayoutIsFourAlignedFloatsAlphaFirst) {
  EXPECT_EQ(sizeof(Pixel32), 16u);
  EXPECT_EQ(alignof(Pixel32), 16u);
  Pixel32 p{1.0f, 2.0f, 3.0f, 4.0f};
  // Reading through &p.a relies on the four lanes being contiguous in the order a, r, g, b.
  const float* lanes = &p.a;
  EXPECT_EQ(lanes[0], 1.0f);
  EXPECT_EQ(lanes[1], 2.0f);
  EXPECT_EQ(lanes[2], 3.0f);
  EXPECT_EQ(lanes[3], 4.0f);
}

TEST(imagelib_Pixel32, Constants) {
  EXPECT_TRUE(Identical(Pixel32::one, Pixel32{1, 1, 1, 1}));
  EXPECT_TRUE(Identical(Pixel32::zero, Pixel32{0, 0, 0, 0}));
  EXPECT_TRUE(Identical(Pixel32::alpha_zero, Pixel32{1, 0, 0, 0}));
  // Each mask lane is either all zero bits or all one bits, so the & and | operators below select
  // whole lanes.
  EXPECT_EQ(Bits(Pixel32::color_mask.a), 0u);
  EXPECT_EQ(Bits(Pixel32::color_mask.r), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(Pixel32::color_mask.g), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(Pixel32::color_mask.b), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(Pixel32::alpha_mask.a), 0xFFFFFFFFu);
  EXPECT_EQ(Bits(Pixel32::alpha_mask.r), 0u);
  EXPECT_EQ(Bits(Pixel32::alpha_mask.g), 0u);
  EXPECT_EQ(Bits(Pixel32::alpha_mask.b), 0u);
}

TEST(imagelib_Pixel32, LaneArithmetic) {
  const Pixel32 x{1.0f, 2.0f, 3.0f, 4.0f}, y{0.5f, 0.25f, -1.0f, 8.0f};
  EXPECT_TRUE(Identical(x + y, Pixel32{1.5f, 2.25f, 2.0f, 12.0f}));
  EXPECT_TRUE(Identical(x - y, Pixel32{0.5f, 1.75f, 4.0f, -4.0f}));
  EXPECT_TRUE(Identical(x * y, Pixel32{0.5f, 0.5f, -3.0f, 32.0f}));
  EXPECT_TRUE(Identical(x * 2.0f, Pixel32{2.0f, 4.0f, 6.0f, 8.0f}));
}

TEST(imagelib_Pixel32, Luma) {
  // r*wr + (g*wg + b*wb), one rounding per operation.
  const float expectedOne = 0.2126f + (0.7152f + 0.0722f);
  // This is an exact comparison with the three-weight sum as float rounds it, which need not be
  // exactly 1.
  EXPECT_EQ(Pixel32::one.luma(), expectedOne);
  EXPECT_NEAR(Pixel32::one.luma(), 1.0f, 1e-6f);
  EXPECT_EQ(Pixel32::alpha_zero.luma(), 0.0f);

  const Pixel32 p{0.3f, 0.9f, 0.4f, 0.1f};
  // The weights apply to the r, g and b lanes (0.9, 0.4, 0.1); the first lane, 0.3, is alpha and
  // has no weight.
  const float expected = 0.9f * 0.2126f + (0.4f * 0.7152f + 0.1f * 0.0722f);
  EXPECT_EQ(Bits(p.luma()), Bits(expected));
  // Alpha never enters: not even a NaN or an infinite alpha.
  for (float alpha : {0.0f, 1.0f, -7.0f, kNaN, kInf, -kInf}) {
    Pixel32 q = p;
    q.a = alpha;
    EXPECT_EQ(Bits(q.luma()), Bits(expected)) << alpha;
  }
}

TEST(imagelib_Pixel32, MaskMergeKeepsColourOfOneAndAlphaOfOtherBitForBit) {
  const Pixel32 quantised{1.0f, kNaN, 0.25f, -0.0f};
  const Pixel32 source{0.123f, 0.9f, 0.8f, 0.7f};
  // Bitwise operations do no float arithmetic, so a NaN or -0.0f lane passes through unchanged.
  const Pixel32 merged = (quantised & Pixel32::color_mask) | (source & Pixel32::alpha_mask);
  EXPECT_EQ(Bits(merged.a), Bits(source.a));
  EXPECT_EQ(Bits(merged.r), Bits(kNaN));
  EXPECT_EQ(Bits(merged.g), Bits(0.25f));
  EXPECT_EQ(Bits(merged.b), Bits(-0.0f));
}

struct Pixel8Case {
  float lane;
  std::uint8_t byte;
};

TEST(imagelib_Pixel8, ConversionRoundsTiesToEvenAndClamps) {
  // Each lane is scaled by 255 and then rounded half to even; for example 0.5 gives 127.5 and
  // rounds to 128, and 254.6/255 rounds up to 255.
  const Pixel8Case cases[] = {
      {0.5f / 255.0f, 0},  // 0.5 -> 0 (tie to even)
      {1.5f / 255.0f, 2},  // 1.5 -> 2
      {2.5f / 255.0f, 2},  // 2.5 -> 2
      {-0.2f, 0},         {1.7f, 255}, {1e9f, 255}, {kInf, 255},
      {-kInf, 0},         {kNaN, 0},   {0.5f, 128},  // 127.5 -> 128
      {1.0f, 255},        {0.0f, 0},   {-0.0f, 0},  {254.6f / 255.0f, 255},
  };
  for (const auto& c : cases) {
    const Pixel32 p{c.lane, c.lane, c.lane, c.lane};
    const Pixel8 q = Pixel8::From(p);
    EXPECT_EQ(q.r, c.byte) << c.lane;
    EXPECT_EQ(q.g, c.byte) << c.lane;
    EXPECT_EQ(q.b, c.byte) << c.lane;
    EXPECT_EQ(q.a, c.byte) << c.lane;
    // The four-lane bulk conversion (tested in a run of five, so both of its paths run).
    Pixel32 src[5] = {p, p, p, p, p};
    Pixel8 dst[5];
    // A length of five covers four pixels in bulk plus one pixel left over.
    ConvertPixels(src, dst, 5);
    for (const Pixel8& d : dst) {
      EXPECT_EQ(d.r, c.byte) << c.lane;
      EXPECT_EQ(d.a, c.byte) << c.lane;
    }
  }
}

TEST(imagelib_Pixel8, ByteOrderIsRedGreenBlueAlpha) {
  // The lanes are a = 1, r = 0.5, g = 0, b = 1, so the bytes in memory come out as 128, 0, 255,
  // 255.
  const Pixel8 q = Pixel8::From(Pixel32{1.0f, 0.5f, 0.0f, 1.0f});
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&q);
  EXPECT_EQ(bytes[0], 128);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes[2], 255);
  EXPECT_EQ(bytes[3], 255);
}

TEST(imagelib_Surface, AllocatingForm) {
  Surface<Pixel32> s(3, 2);
  EXPECT_EQ(s.width, 3u);
  EXPECT_EQ(s.height, 2u);
  // The stride is in bytes: 3 pixels of 16 bytes each is 48.
  EXPECT_EQ(s.stride, 48u);
  EXPECT_EQ(s.bits, 32u);
  EXPECT_TRUE(s.owns);
  EXPECT_NE(s.data, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(s.data) % 16, 0u);
  // Pixel (2, 1) lies one stride plus two pixels in: 48 + 32 = 80 bytes.
  EXPECT_EQ(reinterpret_cast<std::byte*>(&s.at(2, 1)) - reinterpret_cast<std::byte*>(s.data), 1 * 48 + 2 * 16);

  Surface<Pixel8> s8(5, 1);
  // Pixel8 is 4 bytes, so 5 of them make a stride of 20.
  EXPECT_EQ(s8.stride, 20u);
  EXPECT_EQ(s8.bits, 8u);
}

TEST(imagelib_Surface, BorrowingFormLeavesItsPixelsAlone) {
  Pixel32 cells[4] = {Pixel32::one, Pixel32::one, Pixel32::one, Pixel32::one};
  {
    // The three-argument form wraps the caller's array without owning it.
    auto* s = new Surface<Pixel32>(2, 2, cells);
    EXPECT_FALSE(s->owns);
    EXPECT_EQ(s->stride, 32u);
    EXPECT_EQ(s->data, cells);
    SurfaceBase* base = s;
    // Deleting through the base pointer reaches the Surface destructor, which must not free
    // storage it does not own.
    delete base;  // the virtual destructor; freeing `cells` here would crash or trip ASan
  }
  EXPECT_TRUE(Identical(cells[3], Pixel32::one));
}

TEST(imagelib_Surface, OwningSurfaceFreesThroughTheBase) {
  SurfaceBase* base = new Surface<Pixel32>(4, 4);
  delete base;  // ASan reports a leak or a double free if ownership is wrong
}

TEST(imagelib_Surface, EightBitCopyFromFloatSurface) {
  // A float surface with a stride wider than its rows: the copy steps by the stride and packs.
  Pixel32 storage[2 * 3] = {};
  Surface<Pixel32> src(2, 2, storage);
  // The stride is widened to three pixels, so row 1 starts at storage[3] and storage[2] sits
  // between the rows.
  src.stride = 3 * sizeof(Pixel32);
  src.at(0, 0) = Pixel32{1.0f, 0.5f, 0.0f, 1.0f};
  src.at(1, 0) = Pixel32{0.0f, kNaN, 2.0f, -1.0f};
  src.at(0, 1) = Pixel32{1.0f, 1.0f / 255.0f, 2.0f / 255.0f, 3.0f / 255.0f};
  src.at(1, 1) = Pixel32::zero;
  storage[2] = Pixel32::one;  // the gap, never read

  // The 8-bit copy allocates its own packed storage: two pixels of four bytes give a stride of 8,
  // whatever the stride of the source.
  Surface<Pixel8> copy(src);
  EXPECT_TRUE(copy.owns);
  EXPECT_EQ(copy.stride, 8u);
  const auto* b = reinterpret_cast<const std::uint8_t*>(copy.data);
  const std::uint8_t expected[16] = {128, 0, 255, 255, 0, 255, 0, 0, 1, 2, 3, 255, 0, 0, 0, 0};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[i], expected[i]) << i;
}

TEST(imagelib_Surface, EmptySurfaces) {
  Surface<Pixel32> a(0, 5), b(5, 0);
  // The stride depends only on the width, 5 x 16 = 80, so a zero height still gives a nonzero
  // stride.
  EXPECT_EQ(a.stride, 0u);
  EXPECT_EQ(b.stride, 80u);
  // Copying a surface with no rows must work and yield height 0.
  Surface<Pixel8> c(b);
  EXPECT_EQ(c.height, 0u);
}

}  // namespace
