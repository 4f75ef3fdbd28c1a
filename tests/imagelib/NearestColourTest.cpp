// The nearest-colour rule: the fast search against the literal one.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Reference.h"
#include "SearchKernels.h"
#include "TestImages.h"
#include "NearestColour.h"
#include "detail/NearestPass.h"

using namespace ImageLib;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// find (which uses only lists made already), and the plain pass over the same pixels with every
// fine cell listed at its first pixel, against the literal rule.
void ExpectSameAsLinear(const std::vector<Pixel32>& palette, const std::vector<Pixel32>& pixels) {
  for (const auto& [name, kernels] : SearchKernels::Available()) {
    NearestColour search;
    search.build(palette.data(), std::uint32_t(palette.size()));
    search.kernels = kernels;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const Pixel32& p = pixels[i];
      const std::uint32_t expected = Reference::Nearest(palette.data(), std::uint32_t(palette.size()), p);
      ASSERT_EQ(expected, NearestColour::FindLinear(palette.data(), std::uint32_t(palette.size()), p));
      ASSERT_EQ(search.find(p), expected)
          << name << " pixel " << i << " (" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
    }
    if (search.grid) search.grid->buildAt = 1;
    Surface<Pixel32> image(std::uint32_t(pixels.size()), 1);
    std::copy(pixels.begin(), pixels.end(), image.data);
    kernels->map(search, palette.data(), detail::PassImageOf(image), 0, 1, 0);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      const Pixel32& p = pixels[i];
      const std::uint32_t expected = Reference::Nearest(palette.data(), std::uint32_t(palette.size()), p);
      ASSERT_TRUE(TestImages::Identical(image.data[i], palette[expected]))
          << name << " pass, pixel " << i << " (" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
    }
    // Once listed, find uses the lists.
    for (std::size_t i = 0; i < pixels.size(); ++i)
      ASSERT_EQ(search.find(pixels[i]), Reference::Nearest(palette.data(), std::uint32_t(palette.size()), pixels[i]))
          << name << " listed, pixel " << i;
  }
}

TEST(imagelib_NearestColour, TiesKeepTheEarlierEntryWhateverTheSearchOrder) {
  // 40 entries spread on red: the sorted search meets entry 30 (red 0.25) before entry 5
  // (red 0.75), both at distance 0.0625 from red 0.5; the earlier index must win.
  std::vector<Pixel32> palette;
  for (int i = 0; i < 40; ++i) palette.push_back(Pixel32{1.0f, float(i) / 40.0f, 1.0f, 1.0f});
  palette[30] = Pixel32{1.0f, 0.25f, 0.0f, 0.0f};
  palette[5] = Pixel32{1.0f, 0.75f, 0.0f, 0.0f};
  const Pixel32 p{1.0f, 0.5f, 0.0f, 0.0f};
  NearestColour search;
  search.build(palette.data(), 40);
  EXPECT_TRUE(search.sorted);
  EXPECT_EQ(search.find(p), 5u);
  ExpectSameAsLinear(palette, {p});

  // The same with the tie between two identical entries, the later one first in the list.
  std::vector<Pixel32> small = {Pixel32::one, Pixel32{1.0f, 0.2f, 0.2f, 0.2f}, Pixel32{1.0f, 0.2f, 0.2f, 0.2f}};
  NearestColour s2;
  s2.build(small.data(), 3);
  EXPECT_EQ(s2.find(Pixel32{1.0f, 0.2f, 0.2f, 0.2f}), 1u);
  EXPECT_EQ(s2.find(Pixel32{1.0f, 0.3f, 0.2f, 0.2f}), 1u);
}

TEST(imagelib_NearestColour, NoEntryUnderTheStartDistanceGivesEntryZero) {
  const std::vector<Pixel32> palette = {Pixel32::alpha_zero, Pixel32::one};
  NearestColour search;
  search.build(palette.data(), 2);
  struct Case {
    Pixel32 p;
    std::uint32_t entry;
  };
  const Case cases[] = {
      {{1.0f, kNaN, 1.0f, 1.0f}, 0},     // NaN: every distance is NaN
      {{kNaN, 1.0f, 1.0f, 1.0f}, 0},     // NaN alpha too: all four lanes count
      {{1.0f, kInf, 1.0f, 1.0f}, 0},     // infinite distance
      {{1.0f, 1001.0f, 1.0f, 1.0f}, 0},  // exactly 1e6 from white: not strictly below
      {{1.0f, 1000.5f, 1.0f, 1.0f}, 1},  // 999000.25 from white
      {{1.0f, -1e20f, 0.0f, 0.0f}, 0},   // squares overflow to infinity
      {{1.0f, 0.9f, 0.9f, 0.9f}, 1},
  };
  for (const auto& c : cases) {
    for (const auto& [name, kernels] : SearchKernels::Available())
      EXPECT_EQ(kernels->find(search, c.p), c.entry) << name << " " << c.p.r;
    EXPECT_EQ(Reference::Nearest(palette.data(), 2, c.p), c.entry);
  }
}

TEST(imagelib_NearestColour, RepeatedHardwareColoursNeverWin) {
  const Pixel32* msx = GetPalette(HWPalette::MSX);
  const Pixel32* apple = GetPalette(HWPalette::AppleII);
  NearestColour m, a;
  m.build(msx, 16);
  a.build(apple, 16);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-0.2f, 1.2f);
  for (int i = 0; i < 20000; ++i) {
    const Pixel32 p{u(rng), u(rng), u(rng), u(rng)};
    EXPECT_NE(m.find(p), 1u);
    EXPECT_NE(a.find(p), 10u);
  }
  EXPECT_EQ(m.find(msx[1]), 0u);
  EXPECT_EQ(a.find(apple[10]), 5u);
}

TEST(imagelib_NearestColour, MatchesTheLinearRuleOnRandomPalettes) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::uint32_t size : {1u, 3u, 4u, 8u, 9u, 16u, 17u, 31u, 64u, 100u, 255u, 256u}) {
    for (int variant = 0; variant < 3; ++variant) {
      std::vector<Pixel32> palette;
      for (std::uint32_t i = 0; i < size; ++i) {
        if (variant == 1 && i % 3 == 2) {
          palette.push_back(Pixel32::zero);  // unfilled octree entries
        } else if (variant == 2) {
          // Coarse values: many exact ties and duplicates.
          palette.push_back(
              Pixel32{1.0f, float(byte(rng) / 64) / 4.0f, float(byte(rng) / 64) / 4.0f, float(byte(rng) / 64) / 4.0f});
        } else {
          palette.push_back(Pixel32{1.0f, unit(rng), unit(rng), unit(rng)});
        }
      }
      std::vector<Pixel32> pixels;
      for (int i = 0; i < 3000; ++i) {
        switch (i % 6) {
          case 0: pixels.push_back(Pixel32{1.0f, unit(rng), unit(rng), unit(rng)}); break;
          case 1: pixels.push_back(palette[std::size_t(byte(rng)) % size]); break;
          case 2:  // between two entries: exact ties are likely with the coarse palette
          {
            const Pixel32 x = palette[std::size_t(byte(rng)) % size], y = palette[std::size_t(byte(rng)) % size];
            pixels.push_back(Pixel32{(x.a + y.a) * 0.5f, (x.r + y.r) * 0.5f, (x.g + y.g) * 0.5f, (x.b + y.b) * 0.5f});
            break;
          }
          case 3: pixels.push_back(Pixel32{unit(rng), unit(rng) * 3 - 1, unit(rng) * 3 - 1, unit(rng) * 3 - 1}); break;
          case 4: pixels.push_back(Pixel32{0.0f, 0.0f, 0.0f, 0.0f}); break;
          default: pixels.push_back(Pixel32{1.0f, unit(rng) * 2000 - 1000, unit(rng), unit(rng) * 1e19f}); break;
        }
      }
      ExpectSameAsLinear(palette, pixels);
    }
  }
}

TEST(imagelib_NearestColour, MatchesTheLinearRuleOnOctreePalettesOfImages) {
  for (std::uint32_t seed : {1u, 2u, 3u}) {
    auto image = TestImages::Random(64, 64, seed, seed == 3 ? 5 : 256);
    const auto palette = Reference::OctreePalette(Reference::ToRgba(*image), 256);
    std::vector<Pixel32> pixels;
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::uint32_t y = 0; y < image->height; ++y)
      for (std::uint32_t x = 0; x < image->width; ++x) {
        const Pixel32 p = image->at(x, y);
        pixels.push_back(p);
        pixels.push_back(Pixel32{p.a, p.r + noise(rng), p.g + noise(rng), p.b + noise(rng)});
      }
    ExpectSameAsLinear(palette, pixels);
  }
}

TEST(imagelib_NearestColour, GridCellsAgreeWithTheLinearRuleNearCellEdges) {
  // Opaque pixels on and next to the grid's cell edges (fine cells are centred on -1.5 + b/32,
  // so their edges are odd multiples of 1/64 from -1.5; coarse edges are -4 - 1/64 + c/8) and
  // the ends of its ranges, against palettes with entries on the same edges.
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> step(-16, 48), bin(0, 127), coarse(0, 63);
  std::vector<Pixel32> palette;
  for (int i = 0; i < 200; ++i)
    palette.push_back(Pixel32{1.0f, float(step(rng)) / 32.0f, float(step(rng)) / 32.0f, float(step(rng)) / 32.0f});
  std::vector<Pixel32> pixels;
  auto nudged = [](float v, int i) {
    switch (i % 5) {
      case 0: return v;
      case 1: return std::nextafter(v, 10.0f);
      case 2: return std::nextafter(v, -10.0f);
      case 3: return std::nextafter(std::nextafter(v, 10.0f), 10.0f);
      default: return std::nextafter(std::nextafter(v, -10.0f), -10.0f);
    }
  };
  for (int i = 0; i < 30000; ++i) {
    auto lane = [&] {
      switch (i % 3) {
        case 0: return nudged(float(step(rng)) / 32.0f, i);
        case 1: return nudged(-1.5f + float(2 * bin(rng) + 1) / 64.0f, i);
        default: return nudged(-4.015625f + float(coarse(rng)) / 8.0f, i);
      }
    };
    pixels.push_back(Pixel32{1.0f, lane(), lane(), lane()});
  }
  for (float edge : {-1.5f, 2.484375f, -4.0f, 3.984375f, 4.0f, -4.015625f, 2.5f, 1.5f})
    for (int i = 0; i < 5; ++i) pixels.push_back(Pixel32{1.0f, nudged(edge, i), 0.5f, nudged(edge, i + 1)});
  ExpectSameAsLinear(palette, pixels);
}

}  // namespace
