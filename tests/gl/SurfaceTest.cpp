#include "Surface.h"
#include "Texture.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using velmora::test::GLTestContext;

namespace {

TEST(Surface, InitRecordsSizeWithoutPixels) {
  struct Case {
    unsigned width, height, bpc;
    uint64_t rowBytes;
  };
  for (const Case& c : {Case{100, 10, 8, 400}, Case{100, 10, 32, 1600}, Case{100, 10, 16, 800}, Case{3, 1, 15, 22}}) {
    Surface surface;
    EXPECT_TRUE(surface.init(c.width, c.height, c.bpc, true));
    EXPECT_EQ(surface.rowBytes, c.rowBytes) << c.bpc;
    EXPECT_TRUE(surface.usable());
    EXPECT_EQ(surface.pixels(), nullptr);
    EXPECT_FALSE(surface.hasSource());
  }
}

TEST(Surface, GrabPixelsWithCopyOwnsAByteCopy) {
  std::vector<uint8_t> source(192);
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 3);
  Surface surface;
  surface.grabPixels(source.data(), 16, 3, 8, 64, true, true);
  EXPECT_EQ(surface.ownPixels, source);
  ASSERT_NE(surface.pixels(), nullptr);
  EXPECT_NE(surface.pixels(), source.data());
  source.assign(source.size(), 0);
  EXPECT_EQ(surface.pixels()[1], 3);
}

// A raw pointer is never kept: it could not be told apart from freed memory later.
TEST(Surface, GrabPixelsWithoutCopyKeepsNoPointer) {
  std::vector<uint8_t> source(16, 1);
  Surface surface;
  surface.grabPixels(source.data(), 2, 2, 8, 8, false, true);
  EXPECT_TRUE(surface.ownPixels.empty());
  EXPECT_EQ(surface.pixels(), nullptr);
  EXPECT_EQ(surface.width, 2u);
  EXPECT_EQ(surface.rowBytes, 8u);
}

TEST(Surface, PixelsRefusesLayoutsThatWouldOverrun) {
  std::vector<uint8_t> source(64, 1);
  struct Case {
    unsigned width, height, bpc;
    int64_t rowBytes;
    bool hasPixels;
  };
  const Case cases[] = {
      {2, 2, 8, 8, true},     // exact
      {2, 2, 8, 0, false},    // packed rows need 16 bytes, the copy holds none
      {2, 2, 8, 6, false},    // rows shorter than 2 pixels
      {2, 2, 16, 8, false},   // 16-bit pixels need 16 bytes a row
      {2, 2, 12, 32, false},  // no channel width
      {0, 2, 8, 8, false},    // no size
  };
  for (const Case& c : cases) {
    Surface surface;
    surface.grabPixels(source.data(), c.width, c.height, c.bpc, c.rowBytes, true, true);
    EXPECT_EQ(surface.pixels() != nullptr, c.hasPixels) << c.width << " " << c.bpc << " " << c.rowBytes;
  }
}

// A borrowing surface follows the texture's bytes while they are there and sees nothing once they go.
TEST(Surface, BorrowedBytesFollowUploadsAndVanishSafely) {
  GLTestContext gl;
  auto texture = std::make_unique<Texture>();
  ASSERT_TRUE(texture->init(2, 1, 8, true));
  const std::vector<uint8_t> first = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(texture->grabPixels(first.data(), 2, 1, 8, 8, true, false));

  Surface surface;
  surface.borrow(texture->cpuCopy, texture->width, texture->height, texture->bpc, texture->rowBytes, true);
  ASSERT_NE(surface.pixels(), nullptr);
  EXPECT_EQ(surface.pixels()[4], 5);
  surface.pixels()[0] = 99;  // writes reach the texture's copy
  EXPECT_EQ((*texture->cpuCopy)[0], 99);

  const std::vector<uint8_t> second = {10, 20, 30, 40, 50, 60, 70, 80};
  ASSERT_TRUE(texture->grabPixels(second.data(), 2, 1, 8, 8, true, false));
  ASSERT_NE(surface.pixels(), nullptr);
  EXPECT_EQ(surface.pixels()[4], 50);

  // A smaller upload leaves fewer bytes than the surface needs.
  const std::vector<uint8_t> small = {1, 1, 1, 1};
  ASSERT_TRUE(texture->grabPixels(small.data(), 1, 1, 8, 4, true, false));
  EXPECT_EQ(surface.pixels(), nullptr);
  ASSERT_TRUE(texture->grabPixels(second.data(), 2, 1, 8, 8, true, false));
  EXPECT_NE(surface.pixels(), nullptr);

  texture.reset();
  EXPECT_EQ(surface.pixels(), nullptr);
  EXPECT_TRUE(surface.hasSource());
}

TEST(Surface, DestroyingABorrowingSurfaceLeavesTheBytes) {
  auto bytes = std::make_shared<std::vector<uint8_t>>(8, 4);
  {
    Surface surface;
    surface.borrow(bytes, 2, 1, 8, 8, true);
    EXPECT_EQ(surface.pixels(), bytes->data());
  }
  EXPECT_EQ(bytes.use_count(), 1);
  EXPECT_EQ(*bytes, std::vector<uint8_t>(8, 4));
}

}  // namespace
