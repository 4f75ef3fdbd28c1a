// The palette quantizers' passes as the search kernels run them (each instruction set the machine
// has), against the literal reference passes, on values spread over every part of the colour
// grid: fine cells, their rounding edges, coarse cells, and the values outside both.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Reference.h"
#include "SearchKernels.h"
#include "TestImages.h"
#include "imagelib/ImageLib.h"
#include "detail/ErrorDiffusionImpl.h"
#include "detail/OrderedImpl.h"
#include "detail/ProcessImpl.h"

using namespace ImageLib;
using TestImages::Identical;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A palette quantizer whose passes run in the given kernels. buildAt, when set, lists fine cells
// from that visit on (the default waits for more pixels than these small images put in a cell);
// blockLimit, when set, shrinks the grid's room for lists.
struct KernelQuantizer {
  std::vector<Pixel32> palette;
  const detail::NearestKernels* kernels = nullptr;
  std::uint32_t buildAt = 0;
  std::uint32_t blockLimit = 0;
  NearestColour search{};

  void prepare(const Surface<Pixel32>&) {
    search.build(palette.data(), std::uint32_t(palette.size()));
    search.kernels = kernels;
    if (search.grid && buildAt) search.grid->buildAt = buildAt;
    if (search.grid && blockLimit) search.grid->blockLimit = blockLimit;
  }
  Pixel32 quantize(const Pixel32& p) const { return palette[search.find(p)]; }
  const Pixel32* entries() const { return palette.data(); }
};
static_assert(detail::NearestQuantizer<KernelQuantizer>);

Reference::Quantizer ReferenceOf(const std::vector<Pixel32>& palette) {
  Reference::Quantizer q;
  q.palette = palette;
  return q;
}

// Opaque pixels whose lanes fall everywhere the grid distinguishes: inside 0..1, on and next to
// the fine cells' rounding edges (odd multiples of 1/64 around -1.5 + b/32), the ends of the fine
// and coarse ranges, and beyond them; a few NaN, infinite and non-opaque pixels besides.
std::unique_ptr<Surface<Pixel32>> SpreadImage(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f), wide(-5.0f, 5.0f);
  std::uniform_int_distribution<int> bin(0, 127), pick(0, 19);
  const float edges[] = {-1.5f, 2.484375f, -4.0f, 3.984375f, 4.0f, -1.515625f, 2.5f, -4.015625f};
  auto lane = [&]() -> float {
    const int kind = pick(rng);
    if (kind < 10) return unit(rng);
    if (kind < 14) {  // a fine cell's rounding edge, or one unit in the last place off it
      const float edge = -1.5f + (2.0f * float(bin(rng)) + 1.0f) / 64.0f;
      const int nudge = kind - 12;
      return nudge == 0 ? edge : std::nextafter(edge, nudge > 0 ? 10.0f : -10.0f);
    }
    if (kind < 17) return wide(rng);
    const float edge = edges[std::size_t(bin(rng)) % 8];
    return kind == 17 ? edge : std::nextafter(edge, kind == 18 ? 10.0f : -10.0f);
  };
  auto s = std::make_unique<Surface<Pixel32>>(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) s->at(x, y) = Pixel32{1.0f, lane(), lane(), lane()};
  s->at(1, 1) = Pixel32{1.0f, kNaN, 0.5f, 0.5f};
  s->at(2, 1) = Pixel32{1.0f, kInf, 0.5f, 0.5f};
  s->at(3, 1) = Pixel32{0.5f, 0.5f, 0.5f, 0.5f};
  s->at(4, 1) = Pixel32{1.0f, -1e30f, 0.0f, 1e30f};
  return s;
}

struct PaletteCase {
  const char* name;
  std::vector<Pixel32> palette;
};

std::vector<PaletteCase> Palettes() {
  std::vector<PaletteCase> cases;
  // An octree palette of a photograph-like image: opaque, clustered.
  {
    auto image = TestImages::Random(64, 48, 71, 256);
    auto full = Reference::OctreePalette(Reference::ToRgba(*image), 256);
    cases.push_back({"octree256", full});
  }
  // The same with unfilled (transparent black) entries among the colours.
  {
    auto image = TestImages::Random(16, 8, 72, 6);
    auto full = Reference::OctreePalette(Reference::ToRgba(*image), 64);
    cases.push_back({"octree64-unfilled", std::vector<Pixel32>(full.begin(), full.begin() + 64)});
  }
  // Coarse values: exact ties and duplicates everywhere; and entries outside 0..1.
  {
    std::mt19937 rng(73);
    std::uniform_int_distribution<int> step(-4, 12);
    std::vector<Pixel32> p;
    for (int i = 0; i < 200; ++i)
      p.push_back(Pixel32{1.0f, float(step(rng)) / 8.0f, float(step(rng)) / 8.0f, float(step(rng)) / 8.0f});
    cases.push_back({"coarse-ties", p});
  }
  // A hardware palette (too small for the grid).
  {
    const Pixel32* c64 = GetPalette(HWPalette::C64);
    cases.push_back({"c64", std::vector<Pixel32>(c64, c64 + GetPaletteLen(HWPalette::C64))});
  }
  return cases;
}

TEST(imagelib_NearestPass, DiffusionMatchesTheReferenceInEveryKernel) {
  const auto source = SpreadImage(67, 23, 9);
  const Surface<Pixel32>* kernels[] = {&Dither::FloydSteinbergKernel, &Dither::JarvisJudiceKernel,
                                       &Dither::StevensonArceKernel, &Dither::Sierra3Kernel};
  for (const auto& pc : Palettes())
    for (const auto& [isa, table] : SearchKernels::Available())
      for (const Surface<Pixel32>* kernel : kernels)
        for (std::uint32_t buildAt : {1u, 2u, 0u}) {
          const bool serpentine = kernel != &Dither::JarvisJudiceKernel;
          auto expected = TestImages::Copy(*source);
          Reference::Diffuse(*expected, *kernel, ReferenceOf(pc.palette), serpentine);
          auto actual = TestImages::Copy(*source);
          Dither::ErrorDiffusion(*actual, *kernel, KernelQuantizer{pc.palette, table, buildAt}, serpentine);
          ASSERT_TRUE(Identical(*actual, *expected)) << pc.name << " " << isa << " kernel " << kernel->width << "x"
                                                     << kernel->height << " lists from visit " << buildAt;
        }
}

TEST(imagelib_NearestPass, PlainAndOrderedMatchTheReferenceInEveryKernel) {
  const auto source = SpreadImage(61, 29, 10);
  for (const auto& pc : Palettes())
    for (const auto& [isa, table] : SearchKernels::Available()) {
      auto expected = TestImages::Copy(*source);
      Reference::Plain(*expected, ReferenceOf(pc.palette));
      auto actual = TestImages::Copy(*source);
      Quantizers::Process(*actual, KernelQuantizer{pc.palette, table, 1});
      ASSERT_TRUE(Identical(*actual, *expected)) << pc.name << " " << isa << " plain";

      for (float strength : {0.3f, 4.0f}) {
        auto expectedOrdered = TestImages::Copy(*source);
        Reference::Ordered(*expectedOrdered, Dither::Bayer4x4Kernel, ReferenceOf(pc.palette), strength);
        auto actualOrdered = TestImages::Copy(*source);
        Dither::Ordered(*actualOrdered, Dither::Bayer4x4Kernel, KernelQuantizer{pc.palette, table, 2}, strength);
        ASSERT_TRUE(Identical(*actualOrdered, *expectedOrdered)) << pc.name << " " << isa << " ordered";
      }
    }
}

TEST(imagelib_NearestPass, PixelsOnEveryCoarseEdgeMatchTheReference) {
  // Coarse cells list from the list of the wider cell that holds them; pixels on every coarse
  // cell's edge over -4..4 (each fourth one a wider cell's edge), and one unit in the last
  // place either side, in every lane, mapped plainly so that they stay on the edges.
  std::vector<float> values;
  for (int c = 0; c <= 64; ++c) {
    const float edge = -4.015625f + float(c) / 8.0f;
    values.insert(values.end(), {std::nextafter(edge, -10.0f), edge, std::nextafter(edge, 10.0f)});
  }
  const auto n = static_cast<std::uint32_t>(values.size());
  Surface<Pixel32> source(n, n);
  std::mt19937 rng(14);
  std::uniform_int_distribution<std::uint32_t> any(0, n - 1);
  for (std::uint32_t y = 0; y < n; ++y)
    for (std::uint32_t x = 0; x < n; ++x) source.at(x, y) = Pixel32{1.0f, values[x], values[y], values[any(rng)]};
  for (const auto& pc : Palettes())
    for (const auto& [isa, table] : SearchKernels::Available())
      for (std::uint32_t limit : {0u, 3u}) {
        auto expected = TestImages::Copy(source);
        Reference::Plain(*expected, ReferenceOf(pc.palette));
        auto actual = TestImages::Copy(source);
        Quantizers::Process(*actual, KernelQuantizer{pc.palette, table, 1, limit});
        ASSERT_TRUE(Identical(*actual, *expected)) << pc.name << " " << isa << " room " << limit;
      }
}

TEST(imagelib_NearestPass, RunningOutOfListRoomChangesNothing) {
  // With room for a handful of list blocks, most cells cannot be listed and fall back to the
  // coarse lists or the sorted search; every result stays the rule's.
  const auto source = SpreadImage(53, 31, 11);
  const auto palette = Palettes()[0].palette;
  for (const auto& [isa, table] : SearchKernels::Available())
    for (std::uint32_t limit : {1u, 7u, 40u}) {
      auto expected = TestImages::Copy(*source);
      Reference::Diffuse(*expected, Dither::FloydSteinbergKernel, ReferenceOf(palette), true);
      auto actual = TestImages::Copy(*source);
      Dither::ErrorDiffusion(*actual, Dither::FloydSteinbergKernel, KernelQuantizer{palette, table, 1, limit}, true);
      ASSERT_TRUE(Identical(*actual, *expected)) << isa << " room for " << limit << " blocks";
    }
}

TEST(imagelib_NearestPass, RepeatedPassesReuseTheGridExactly) {
  // The grid is kept from one pass to the next and emptied cell by cell: a second pass over
  // other values, and a third over the first ones again, give the rule's results.
  const auto a = SpreadImage(40, 40, 12), b = SpreadImage(40, 40, 13);
  const auto palette = Palettes()[0].palette;
  for (const auto* source : {a.get(), b.get(), a.get()})
    for (const auto& [isa, table] : SearchKernels::Available()) {
      auto expected = TestImages::Copy(*source);
      Reference::Diffuse(*expected, Dither::FloydSteinbergKernel, ReferenceOf(palette), true);
      auto actual = TestImages::Copy(*source);
      Dither::ErrorDiffusion(*actual, Dither::FloydSteinbergKernel, KernelQuantizer{palette, table, 1}, true);
      ASSERT_TRUE(Identical(*actual, *expected)) << isa;
    }
}

}  // namespace
