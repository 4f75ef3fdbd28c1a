/*
 * Builds Surface<Pixel32> images for the tests and compares them. Make fills a surface row-major
 * from a list and checks that the count fits. Random draws lanes from a seeded std::mt19937, so
 * one seed always gives the same image. Copy packs rows densely. Both Identical overloads report
 * the first difference through a gtest AssertionResult.
 */
#pragma once
// Small helpers shared by the imagelib tests: images from lists and from a seeded generator,
// and bit-for-bit comparison.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <vector>

#include "imagelib/ImageLib.h"

namespace TestImages {

using ImageLib::Pixel32;
using ImageLib::Surface;

inline std::unique_ptr<Surface<Pixel32>> Make(std::uint32_t w, std::uint32_t h, std::initializer_list<Pixel32> pixels) {
  auto s = std::make_unique<Surface<Pixel32>>(w, h);
  std::size_t i = 0;
  // Pixel i goes to column i % w, row i / w; the check below fails the test when the list is
  // shorter or longer than w * h.
  for (const Pixel32& p : pixels) s->at(std::uint32_t(i % w), std::uint32_t(i / w)) = p, ++i;
  EXPECT_EQ(i, std::size_t(w) * h);
  return s;
}

inline std::unique_ptr<Surface<Pixel32>> Filled(std::uint32_t w, std::uint32_t h, Pixel32 p) {
  auto s = std::make_unique<Surface<Pixel32>>(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) s->at(x, y) = p;
  return s;
}

// Opaque pixels whose colours are 8-bit values / 255, as the engine fills a surface from an
// 8-bit frame, with smooth regions so the octree sees realistic clusters. `levels` limits the
// distinct values per lane.
inline std::unique_ptr<Surface<Pixel32>> Random(std::uint32_t w, std::uint32_t h, std::uint32_t seed, int levels = 256,
                                                bool randomAlpha = false) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lane(0, levels - 1);
  auto s = std::make_unique<Surface<Pixel32>>(w, h);
  // Spreads `levels` values evenly over 0..255: with 40 levels, value 1 gives nearbyint(6.54) = 7,
  // then 7 / 255. A single level makes every lane 0.
  const float scale = levels > 1 ? 255.0f / float(levels - 1) : 0.0f;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Each call draws once, in the order alpha (only if random), r, g, b, so turning randomAlpha
      // on shifts every later colour for the same seed.
      auto v = [&] { return std::nearbyint(float(lane(rng)) * scale) / 255.0f; };
      const float a = randomAlpha ? v() : 1.0f;
      const float r = v(), g = v(), b = v();
      s->at(x, y) = Pixel32{a, r, g, b};
    }
  return s;
}

inline std::unique_ptr<Surface<Pixel32>> Copy(const Surface<Pixel32>& src) {
  auto s = std::make_unique<Surface<Pixel32>>(src.width, src.height);
  // Copies width pixels per row through row(), so padding in the source's stride is dropped.
  for (std::uint32_t y = 0; y < src.height; ++y) std::memcpy(s->row(y), src.row(y), src.width * sizeof(Pixel32));
  return s;
}

inline ::testing::AssertionResult Identical(const Surface<Pixel32>& a, const Surface<Pixel32>& b) {
  // Sizes are checked first, then pixels through ImageLib::SameBits rather than ==, stopping at
  // the first mismatch with its coordinates.
  if (a.width != b.width || a.height != b.height) return ::testing::AssertionFailure() << "sizes differ";
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      if (!ImageLib::SameBits(a.at(x, y), b.at(x, y))) {
        const Pixel32 p = a.at(x, y), q = b.at(x, y);
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") differs: (" << p.a << ", " << p.r << ", " << p.g << ", " << p.b
               << ") vs (" << q.a << ", " << q.r << ", " << q.g << ", " << q.b << ")";
      }
  return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult Identical(const Pixel32& p, const Pixel32& q) {
  if (ImageLib::SameBits(p, q)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ") vs (" << q.a
                                       << ", " << q.r << ", " << q.g << ", " << q.b << ")";
}

inline Pixel32 Rgb255(int r, int g, int b, int a = 255) {
  // Pixel32 takes its lanes as a, r, g, b; alpha defaults to 255, which gives 1.0f.
  return Pixel32{float(a) / 255.0f, float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
}

}  // namespace TestImages
