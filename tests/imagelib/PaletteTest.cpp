// The hardware palettes.

#include <gtest/gtest.h>

#include <bit>

#include "TestImages.h"
#include "imagelib/ImageLib.h"

using namespace ImageLib;
using TestImages::Identical;

namespace {

// Checks the hardware palette tables: which ids are valid, their lengths, exact entry values, and
// the lazy conversion of the byte tables. Byte tables become floats on the first GetPalette call,
// even one with an invalid id, as byte / 256 times the float nearest to 256 / 255; Converted
// repeats that arithmetic. The direct tables s_3bit and s_4bit instead hold exact divisions by 255
// from the start.
float Converted(int byte) { return (float(byte) / 256.0f) * static_cast<float>(256.0 / 255.0); }

TEST(imagelib_Palettes, ByteTablesStayUnconvertedUntilTheFirstCallEvenOutOfRange) {
  // ctest runs each test in a process of its own, so this is the module's first call there.
  if (s_C64[1].a != 0.0f) GTEST_SKIP() << "the palettes were converted by an earlier test of this process";
  EXPECT_EQ(s_C64[1].a, 0.0f);
  EXPECT_EQ(s_EGA[15].r, 0.0f);
  // s_3bit and s_4bit are filled at load.
  EXPECT_EQ(s_3bit[7].r, 1.0f);
  // Id 0 is invalid and gives nullptr, but the call still converts the byte tables, as the next
  // two checks show.
  EXPECT_EQ(GetPalette(static_cast<HWPalette>(0)), nullptr);
  EXPECT_EQ(s_C64[1].a, 1.0f);
  EXPECT_EQ(s_EGA[15].r, 1.0f);
}

TEST(imagelib_Palettes, OutOfRangeValues) {
  // Valid ids are 1 to 13; both neighbours of that range, and values far beyond it, give nullptr
  // and a length of 0.
  for (std::uint32_t v : {0u, 14u, 15u, 255u, 0xFFFFFFFFu}) {
    EXPECT_EQ(GetPalette(static_cast<HWPalette>(v)), nullptr) << v;
    EXPECT_EQ(GetPaletteLen(static_cast<HWPalette>(v)), 0u) << v;
  }
}

TEST(imagelib_Palettes, Lengths) {
  // Lengths by id 1 to 13: Bits3 has 8 entries, and ids 6 to 11 have 4 entries each.
  const std::uint32_t lengths[13] = {8, 16, 16, 16, 16, 4, 4, 4, 4, 4, 4, 16, 16};
  for (std::uint32_t v = 1; v <= 13; ++v) {
    EXPECT_EQ(GetPaletteLen(static_cast<HWPalette>(v)), lengths[v - 1]) << v;
    EXPECT_NE(GetPalette(static_cast<HWPalette>(v)), nullptr) << v;
  }
}

TEST(imagelib_Palettes, EveryEntryOpaqueAndInRange) {
  for (std::uint32_t v = 1; v <= 13; ++v) {
    const Pixel32* p = GetPalette(static_cast<HWPalette>(v));
    // The loop bound comes from GetPaletteLen, so each table is read only within its own length.
    for (std::uint32_t i = 0; i < GetPaletteLen(static_cast<HWPalette>(v)); ++i) {
      EXPECT_EQ(p[i].a, 1.0f) << v << ":" << i;
      for (float lane : {p[i].r, p[i].g, p[i].b}) {
        EXPECT_GE(lane, 0.0f);
        EXPECT_LE(lane, 1.0f);
      }
    }
  }
}

TEST(imagelib_Palettes, DirectTablesAreExactDivisions) {
  const Pixel32* bits3 = GetPalette(HWPalette::Bits3);
  // GetPalette hands out the table itself, so the pointer equals s_3bit.
  EXPECT_EQ(bits3, s_3bit);
  // Entries are alpha first; the direct tables hold exact divisions by 255, unlike the byte tables
  // below.
  EXPECT_TRUE(Identical(bits3[1], Pixel32{1.0f, 0.0f, 39.0f / 255.0f, 251.0f / 255.0f}));
  EXPECT_TRUE(Identical(bits3[6], Pixel32{1.0f, 1.0f, 253.0f / 255.0f, 51.0f / 255.0f}));
  const Pixel32* bits4 = GetPalette(HWPalette::Bits4);
  EXPECT_TRUE(Identical(bits4[4], Pixel32{1.0f, 155.0f / 255.0f, 23.0f / 255.0f, 8.0f / 255.0f}));
  EXPECT_TRUE(Identical(bits4[8], Pixel32{1.0f, 104.0f / 255.0f, 104.0f / 255.0f, 104.0f / 255.0f}));
  // Entries 9 to 15 of s_4bit are entries 1 to 7 of s_3bit.
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(Identical(bits4[8 + i], bits3[i])) << i;
}

TEST(imagelib_Palettes, ByteTablesConvertByTheProductWithTheFloatNearest256Over255) {
  // Apple II entry 5 is (204, 204, 204): 204/256 * fl(256/255) differs from 204/255 in the last
  // bit, and the table holds the product.
  const Pixel32* apple = GetPalette(HWPalette::AppleII);
  // Comparing bit patterns rules out any tolerance: the table must hold the product, not the
  // quotient.
  EXPECT_NE(std::bit_cast<std::uint32_t>(Converted(204)), std::bit_cast<std::uint32_t>(204.0f / 255.0f));
  EXPECT_EQ(std::bit_cast<std::uint32_t>(apple[5].r), std::bit_cast<std::uint32_t>(Converted(204)));
  EXPECT_TRUE(Identical(apple[3], Pixel32{1.0f, Converted(228), Converted(52), Converted(254)}));
  // The alpha byte 255 converts to exactly 1.
  EXPECT_EQ(Converted(255), 1.0f);
}

// One sampled entry: palette id, entry index and the expected red, green and blue bytes. Alpha is
// always expected to be 1.
struct TableCase {
  HWPalette palette;
  int entry;
  int r, g, b;
};

TEST(imagelib_Palettes, SampledEntries) {
  const TableCase cases[] = {
      {HWPalette::Vic20, 1, 255, 255, 255}, {HWPalette::Vic20, 9, 213, 159, 116},
      {HWPalette::C64, 2, 136, 57, 50},     {HWPalette::C64, 15, 159, 159, 159},
      {HWPalette::CGA4P1L, 2, 170, 0, 170}, {HWPalette::CGA4P1H, 1, 85, 255, 255},
      {HWPalette::CGA4P2L, 3, 170, 85, 0},  {HWPalette::CGA4P2H, 3, 255, 255, 85},
      {HWPalette::CGA5L, 2, 170, 0, 0},     {HWPalette::CGA5H, 2, 255, 85, 85},
      {HWPalette::EGA, 6, 170, 85, 0},      {HWPalette::EGA, 9, 85, 85, 255},
      {HWPalette::MSX, 7, 101, 219, 239},   {HWPalette::AppleII, 9, 228, 101, 1},
  };
  for (const auto& c : cases) {
    const Pixel32 e = GetPalette(c.palette)[c.entry];
    // Alpha is the literal 1.0f and each colour lane goes through Converted, the same formula the
    // table uses.
    EXPECT_TRUE(Identical(e, Pixel32{1.0f, Converted(c.r), Converted(c.g), Converted(c.b)}))
        << static_cast<int>(c.palette) << ":" << c.entry;
  }
}

TEST(imagelib_Palettes, EgaIsTheSixteenCgaColours) {
  const Pixel32* ega = GetPalette(HWPalette::EGA);
  EXPECT_EQ(ega, s_EGA);
  for (int i = 0; i < 16; ++i) {
    // Each s_CGA_8 row holds four bytes in lane order, alpha first, so the first byte has to
    // convert to exactly 1.
    EXPECT_TRUE(Identical(ega[i], Pixel32{Converted(s_CGA_8[i][0]), Converted(s_CGA_8[i][1]), Converted(s_CGA_8[i][2]),
                                          Converted(s_CGA_8[i][3])}));
    EXPECT_EQ(ega[i].a, 1.0f);
  }
}

TEST(imagelib_Palettes, RepeatedColours) {
  const Pixel32* msx = GetPalette(HWPalette::MSX);
  // Duplicate colours are kept in place, so a table index does not identify a unique colour.
  EXPECT_TRUE(Identical(msx[0], msx[1]));
  const Pixel32* apple = GetPalette(HWPalette::AppleII);
  EXPECT_TRUE(Identical(apple[5], apple[10]));
}

}  // namespace
