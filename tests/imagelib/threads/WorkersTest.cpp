// The passes on several workers against the same passes on one, bit for bit: every dithering
// mode and colour mode, serpentine on and off, on awkward sizes, with 2, 3 and the hardware's
// number of workers; and the worker pool itself.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include <xmmintrin.h>

#include "Reference.h"
#include "ScriptedAllocator.h"
#include "SearchKernels.h"
#include "TestImages.h"
#include "ErrorDiffusion.h"
#include "OctreeQuantEngine.h"
#include "OrderedDithering.h"
#include "Quantizers.h"
#include "imagelib/ImageLib.h"
#include "RowSchedule.h"
#include "WorkerPool.h"
#include "detail/ErrorDiffusionImpl.h"
#include "detail/ProcessImpl.h"

using namespace ImageLib;
using TestImages::Identical;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

unsigned HardwareWorkers() {
  SetWorkerCount(0);
  return WorkerCount();
}

// Every test leaves the settings as the library starts with them.
class imagelib_Workers : public ::testing::Test {
protected:
  void TearDown() override {
    SetWorkerCount(0);
    SetParallelMinimum(detail::kDefaultParallelMinimum);
  }
};

// Threads for every image, however small: the sizes below are chosen to be awkward, not big.
class imagelib_WorkersCompared : public imagelib_Workers, public ::testing::WithParamInterface<unsigned> {
protected:
  void SetUp() override { SetParallelMinimum(0); }
  unsigned workers() const { return GetParam() ? GetParam() : HardwareWorkers(); }
};

struct Size {
  std::uint32_t width, height;
};

// One pixel wide and one row high; widths that are no multiple of the search's vector width;
// fewer rows than workers (and than a band); and one size where many bands run side by side.
const Size kSizes[] = {{1, 67}, {67, 1}, {37, 29}, {45, 3}, {13, 6}, {203, 61}};

// Smooth opaque colours (so that octree palettes have clusters and the colour grid lists its
// cells), some translucent pixels, and values the search treats apart: NaN, far outside 0..1.
std::unique_ptr<Surface<Pixel32>> Source(Size size, std::uint32_t seed) {
  auto s = TestImages::Random(size.width, size.height, seed, 40);
  for (std::uint32_t y = 0; y < size.height; ++y)
    for (std::uint32_t x = 0; x < size.width; ++x) {
      Pixel32& p = s->at(x, y);
      const float fx = float(x) / float(size.width), fy = float(y) / float(size.height);
      p = Pixel32{1.0f, (p.r + fx) * 0.5f, (p.g + fy) * 0.5f, p.b};
      const std::uint32_t i = y * size.width + x;
      if (i % 97 == 13) p.a = 0.5f;
      if (i % 211 == 7) p = Pixel32{1.0f, 1.0f, 0.0f, 0.02f};
    }
  if (size.width * size.height > 40) {
    s->data[17] = Pixel32{1.0f, kNaN, 0.5f, 0.5f};
    s->data[31] = Pixel32{1.0f, 6.0f, -5.0f, 0.5f};
  }
  return s;
}

std::unique_ptr<Surface<Pixel32>> Quantized(const Surface<Pixel32>& source, unsigned workers, unsigned mode,
                                            unsigned dither, float amount, bool serpentine) {
  SetWorkerCount(workers);
  auto image = TestImages::Copy(source);
  Quantize(*image, mode, static_cast<DitheringMode>(dither), amount, serpentine);
  return image;
}

bool IsDiffusion(unsigned dither) { return dither >= DitherFloydSteinberg && dither <= DitherStevensonArce; }

const unsigned kDithers[] = {0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14};

TEST_P(imagelib_WorkersCompared, EveryDitheringModeOnAwkwardSizes) {
  const unsigned n = workers();
  for (const Size size : kSizes) {
    const auto source = Source(size, size.width * 131 + size.height);
    for (unsigned dither : kDithers)
      for (unsigned mode : {1u, 2u, 7u, 13u, 21u})
        for (bool serpentine : {false, true}) {
          if (serpentine && !IsDiffusion(dither)) continue;
          const float amount = mode == 1 ? 0.45f : 0.3f;
          const auto one = Quantized(*source, 1, mode, dither, amount, serpentine);
          const auto many = Quantized(*source, n, mode, dither, amount, serpentine);
          ASSERT_TRUE(Identical(*many, *one))
              << size.width << "x" << size.height << " dither " << dither << " colour mode " << mode
              << (serpentine ? " serpentine" : "") << ", " << n << " workers";
        }
  }
}

TEST_P(imagelib_WorkersCompared, EveryColourMode) {
  const unsigned n = workers();
  for (const Size size : {Size{37, 29}, Size{203, 61}}) {
    const auto source = Source(size, 77);
    for (unsigned mode = 1; mode <= 21; ++mode)
      for (unsigned dither : {0u, 2u, 9u, 14u}) {
        const auto one = Quantized(*source, 1, mode, dither, 0.4f, false);
        const auto many = Quantized(*source, n, mode, dither, 0.4f, false);
        ASSERT_TRUE(Identical(*many, *one)) << size.width << "x" << size.height << " dither " << dither
                                            << " colour mode " << mode << ", " << n << " workers";
      }
  }
}

// The wavefront against the literal scan itself, every kernel, including heights below the
// number of workers.
TEST_P(imagelib_WorkersCompared, DiffusionMatchesTheLiteralScan) {
  const Surface<Pixel32>* kernels[] = {
      &Dither::FloydSteinbergKernel, &Dither::JarvisJudiceKernel, &Dither::StuckiKernel,
      &Dither::AtkinsonKernel,       &Dither::BurkesKernel,       &Dither::SierraKernel,
      &Dither::Sierra2Kernel,        &Dither::Sierra3Kernel,      &Dither::StevensonArceKernel};
  const unsigned n = workers();
  for (const Size size : {Size{45, 3}, Size{37, 29}}) {
    const auto source = Source(size, 5);
    for (unsigned k = 0; k < 9; ++k)
      for (unsigned mode : {1u, 4u, 13u}) {
        auto expected = TestImages::Copy(*source);
        Reference::Diffuse(*expected, *kernels[k], Reference::ForMode(mode, 0.45f, *source), false);
        const auto actual = Quantized(*source, n, mode, 2 + k, 0.45f, false);
        ASSERT_TRUE(Identical(*actual, *expected))
            << size.width << "x" << size.height << " dither " << 2 + k << " colour mode " << mode;
      }
  }
}

// The palette from keys worked out on every worker is the one the plain build makes.
TEST_P(imagelib_WorkersCompared, OctreePaletteFromKeysOnEveryWorker) {
  const unsigned n = workers();
  const auto source = TestImages::Random(301, 47, 9, 256);
  SetWorkerCount(n);
  Quantizers::OctreeQuant<256> many{};
  many.prepare(*source);
  const auto expected = Reference::OctreePalette(Reference::ToRgba(*source), 256);
  for (unsigned i = 0; i < 256; ++i)
    ASSERT_TRUE(Identical(many.engine.palette[i], expected[i])) << "entry " << i << ", " << n << " workers";
}

// ---- the octree's records shared out among the workers --------------------------------------

// A third one colour (long runs of one cell: many steps of one worker's list), a third a smooth
// ramp, a third noise (every pixel its own cell: a step for nearly every pixel).
std::unique_ptr<Surface<Pixel32>> ThreeBands(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  auto s = TestImages::Random(width, height, seed, 256);
  for (std::uint32_t y = 0; y < height * 2 / 3; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const float ramp = std::nearbyint(float(x * 255 / width)) / 255.0f;
      s->at(x, y) = y < height / 3 ? Pixel32{1.0f, 0.2f, 0.6f, 0.4f} : Pixel32{1.0f, ramp, 1.0f - ramp, 0.5f};
    }
  return s;
}

std::vector<Pixel32> OctreePaletteOf(const Surface<Pixel32>& image, unsigned workers) {
  SetWorkerCount(workers);
  Quantizers::OctreeQuant<256> quantizer{};
  quantizer.prepare(image);
  return std::vector<Pixel32>(quantizer.engine.palette, quantizer.engine.palette + 256);
}

// The pixels are counted into their cells on several workers only where there are enough of
// them: 4 to 17 (one takes the heap's steps; more than 17 share 16 lists). Sizes whose blocks of
// keys end part-way.
TEST_F(imagelib_Workers, OctreePaletteWithTheCellsSharedOutMatchesTheReference) {
  SetParallelMinimum(0);
  struct Case {
    std::uint32_t width, height;
    bool bands;
  };
  // 1100 x 480: 176,000 pixels of one colour, more steps than a chunk of one list holds.
  const Case cases[] = {{301, 247, false}, {1100, 480, true}, {4099, 3, true}, {7, 9001, false}};
  for (const Case& c : cases) {
    const auto image = c.bands ? ThreeBands(c.width, c.height, 5) : TestImages::Random(c.width, c.height, 7, 256);
    const auto expected = Reference::OctreePalette(Reference::ToRgba(*image), 256);
    for (unsigned workers : {4u, 8u, 17u}) {
      const auto palette = OctreePaletteOf(*image, workers);
      for (unsigned i = 0; i < 256; ++i)
        ASSERT_TRUE(Identical(palette[i], expected[i]))
            << c.width << " x " << c.height << ", " << workers << " workers, entry " << i;
    }
  }
}

using TestAllocators::ScriptedAllocator;

// When the tree's memory runs out part-way, the pixels from there on are added one by one as on a
// single worker: the same pixels stay out, whether the blocks stop for good or one fails.
TEST_F(imagelib_Workers, OctreeRunningOutOfMemoryWithTheCellsSharedOutLeavesOutTheSamePixels) {
  SetParallelMinimum(0);
  const OctreeAllocator saved = g_OctreeAllocator;
  g_OctreeAllocator.allocateBlock = &ScriptedAllocator::Block;
  const auto image = ThreeBands(640, 240, 3);
  ReleaseOctreeCaches();
  const auto whole = OctreePaletteOf(*image, 1);
  // Blocks are taken in this order: the first node block, the three records, then node blocks
  // as leaves are opened (the image needs dozens).
  for (bool once : {false, true})
    for (int granted : {0, 1, 6, 20}) {
      std::vector<Pixel32> palettes[2];
      for (unsigned workers : {1u, 8u}) {
        ReleaseOctreeCaches();  // node blocks kept from an earlier build would hide the failure
        ScriptedAllocator::calls = 0;
        ScriptedAllocator::failing = once ? 5 + granted : 0;
        ScriptedAllocator::failFrom = once ? 1 << 30 : 5 + granted;
        palettes[workers > 1] = OctreePaletteOf(*image, workers);
      }
      bool differs = false;
      for (unsigned i = 0; i < 256; ++i) {
        ASSERT_TRUE(Identical(palettes[1][i], palettes[0][i]))
            << (once ? "one block fails" : "blocks stop") << " after " << granted << ", entry " << i;
        differs = differs || !Identical(palettes[1][i], whole[i]);
      }
      EXPECT_TRUE(differs) << "the failure left every pixel in: " << granted;
    }
  g_OctreeAllocator = saved;
  ReleaseOctreeCaches();
}

// A palette quantizer of the tests' own, searched by the kernels of a chosen instruction set, with
// the colour grid made to list every cell at its first pixel and given little room, so that
// workers list the same cells at the same time and run out of room together.
struct GridQuantizer {
  static constexpr bool kConcurrent = true;
  std::vector<Pixel32> palette;
  const detail::NearestKernels* kernels = nullptr;
  std::uint32_t blockLimit = 0;
  NearestColour search{};

  void prepare(const Surface<Pixel32>&) {
    search.build(palette.data(), std::uint32_t(palette.size()));
    search.kernels = kernels;
    if (search.grid) {
      search.grid->buildAt = 1;
      if (blockLimit) search.grid->blockLimit = blockLimit;
    }
  }
  Pixel32 quantize(const Pixel32& p) const { return palette[search.find(p)]; }
  const Pixel32* entries() const { return palette.data(); }
};

TEST_P(imagelib_WorkersCompared, SharedColourGridListsAndRunsOutOfRoomAlike) {
  const unsigned n = workers();
  const auto source = Source({96, 80}, 21);
  Reference::Quantizer reference;
  reference.palette = Reference::OctreePalette(Reference::ToRgba(*Source({64, 48}, 22)), 256);
  for (const auto& [isa, table] : SearchKernels::Available())
    for (std::uint32_t limit : {0u, 40u, 3u}) {
      auto expected = TestImages::Copy(*source);
      Reference::Diffuse(*expected, Dither::FloydSteinbergKernel, reference, false);
      SetWorkerCount(n);
      auto actual = TestImages::Copy(*source);
      Dither::ErrorDiffusion(*actual, Dither::FloydSteinbergKernel, GridQuantizer{reference.palette, table, limit},
                             false);
      ASSERT_TRUE(Identical(*actual, *expected)) << isa << ", room for " << limit << " blocks, " << n << " workers";

      auto expectedPlain = TestImages::Copy(*source);
      Reference::Plain(*expectedPlain, reference);
      auto actualPlain = TestImages::Copy(*source);
      Quantizers::Process(*actualPlain, GridQuantizer{reference.palette, table, limit});
      ASSERT_TRUE(Identical(*actualPlain, *expectedPlain)) << isa << " plain, room for " << limit << " blocks";
    }
}

// The caller's floating-point mode (flush-to-zero, denormals-are-zero, rounding toward zero)
// reaches no worker.
TEST_P(imagelib_WorkersCompared, CallersFloatingPointModeReachesNoWorker) {
  const unsigned n = workers();
  auto source = Source({203, 61}, 6);
  source->at(3, 3) = Pixel32{1.0f, 1e-40f, 1e-39f, 0.5f};  // denormals
  const auto expected = Quantized(*source, 1, 7, DitherJarvisJudiceNinke, 0.0f, false);

  const unsigned saved = _mm_getcsr();
  const unsigned hostile = (saved & ~0x6000u) | 0x8000u | 0x0040u | 0x6000u;
  _mm_setcsr(hostile);
  const auto actual = Quantized(*source, n, 7, DitherJarvisJudiceNinke, 0.0f, false);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  EXPECT_EQ(after & ~0x3Fu, hostile & ~0x3Fu);
  EXPECT_TRUE(Identical(*actual, *expected));
}

// 0 stands for the hardware's number of workers.
INSTANTIATE_TEST_SUITE_P(Counts, imagelib_WorkersCompared, ::testing::Values(2u, 3u, 0u),
                         [](const ::testing::TestParamInfo<unsigned>& info) {
                           return info.param ? std::to_string(info.param) + "Workers" : std::string("Hardware");
                         });

// ---- the pool -------------------------------------------------------------------------------

TEST_F(imagelib_Workers, RunHandsEachIndexToOneThread) {
  for (unsigned wanted : {1u, 2u, 3u, HardwareWorkers(), detail::kMaxWorkers + 5}) {
    std::mutex m;
    std::vector<unsigned> indices;
    std::set<std::thread::id> threads;
    std::thread::id first;
    std::atomic<unsigned> told{0};
    auto job = [&](unsigned index, unsigned count) {
      std::lock_guard<std::mutex> lock(m);
      indices.push_back(index);
      threads.insert(std::this_thread::get_id());
      if (index == 0) first = std::this_thread::get_id();
      told = count;
    };
    const unsigned count = detail::WorkerPool::Run(wanted, job);
    EXPECT_GE(count, 1u);
    EXPECT_LE(count, std::min(wanted, detail::kMaxWorkers));
    EXPECT_EQ(told.load(), count);
    std::sort(indices.begin(), indices.end());
    ASSERT_EQ(indices.size(), count) << wanted;
    for (unsigned i = 0; i < count; ++i) EXPECT_EQ(indices[i], i);
    EXPECT_EQ(threads.size(), count) << "each worker a thread of its own";
    EXPECT_EQ(first, std::this_thread::get_id()) << "worker 0 is the caller";
  }
}

TEST_F(imagelib_Workers, ARunInsideARunGetsTheCallingThreadAlone) {
  std::atomic<unsigned> inner{0};
  std::atomic<bool> sameThread{true};
  auto job = [&](unsigned index, unsigned) {
    if (index != 0) return;
    const auto outer = std::this_thread::get_id();
    auto nested = [&](unsigned, unsigned) {
      if (std::this_thread::get_id() != outer) sameThread = false;
    };
    inner = detail::WorkerPool::Run(4, nested);
  };
  detail::WorkerPool::Run(3, job);
  EXPECT_EQ(inner.load(), 1u);
  EXPECT_TRUE(sameThread.load());
}

TEST_F(imagelib_Workers, EveryWorkerRunsUnderTheDefaultFloatingPointMode) {
  const unsigned saved = _mm_getcsr();
  const unsigned hostile = (saved & ~0x6000u) | 0x8000u | 0x0040u | 0x2000u;
  _mm_setcsr(hostile);
  std::mutex m;
  std::vector<unsigned> modes;
  auto job = [&](unsigned, unsigned) {
    std::lock_guard<std::mutex> lock(m);
    modes.push_back(_mm_getcsr() & ~0x3Fu);
  };
  const unsigned count = detail::WorkerPool::Run(HardwareWorkers(), job);
  const unsigned after = _mm_getcsr();
  _mm_setcsr(saved);
  ASSERT_EQ(modes.size(), count);
  for (unsigned mode : modes) EXPECT_EQ(mode, 0x1F80u);
  EXPECT_EQ(after & ~0x3Fu, hostile & ~0x3Fu) << "the caller's mode comes back";
}

unsigned ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return unsigned(std::stoul(line.substr(8)));
  return 0;
}

TEST_F(imagelib_Workers, ThreadsAreMadeOnceAndKept) {
  const unsigned n = HardwareWorkers();
  if (n < 2) GTEST_SKIP() << "one processor: no helper threads";
  SetParallelMinimum(0);
  SetWorkerCount(n);
  const auto source = Source({64, 40}, 3);
  Quantized(*source, n, 13, DitherFloydSteinberg, 0.0f, false);
  const unsigned threads = ThreadsOfThisProcess();
  EXPECT_GE(threads, n);
  for (int frame = 0; frame < 20; ++frame)
    Quantized(*source, n, 7, frame % 2 ? DitherNone : DitherAtkinson, 0.0f, false);
  EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

// Records the threads that quantise; safe to share, so its passes may use workers.
struct ThreadProbe {
  static constexpr bool kConcurrent = true;
  std::mutex* m;
  std::set<std::thread::id>* threads;
  void prepare(const Surface<Pixel32>&) {}
  Pixel32 quantize(const Pixel32& p) const {
    std::lock_guard<std::mutex> lock(*m);
    threads->insert(std::this_thread::get_id());
    return p;
  }
};

TEST_F(imagelib_Workers, SmallImagesStayOnTheCallingThread) {
  SetWorkerCount(8);
  EXPECT_EQ(detail::WorkersFor(detail::kDefaultParallelMinimum - 1, 1000), 1u);
  EXPECT_EQ(detail::WorkersFor(detail::kDefaultParallelMinimum, 1000), 8u);
  EXPECT_EQ(detail::WorkersFor(detail::kDefaultParallelMinimum, 3), 3u) << "no more workers than pieces of work";

  // 255 x 256 pixels, just under the minimum: plain, ordered and diffused passes keep the caller.
  Surface<Pixel32> image(255, 256);
  for (std::uint32_t i = 0; i < 255u * 256u; ++i) image.data[i] = Pixel32{1.0f, 0.5f, 0.5f, 0.5f};
  std::mutex m;
  std::set<std::thread::id> threads;
  Quantizers::Process(image, ThreadProbe{&m, &threads});
  Dither::ErrorDiffusion(image, Dither::FloydSteinbergKernel, ThreadProbe{&m, &threads}, false);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(imagelib_Workers, SerpentineDiffusionIsOneChainOnTheCallingThread) {
  SetParallelMinimum(0);
  SetWorkerCount(4);
  Surface<Pixel32> image(300, 64);
  for (std::uint32_t i = 0; i < 300u * 64u; ++i) image.data[i] = Pixel32{1.0f, 0.5f, 0.5f, 0.5f};
  std::mutex m;
  std::set<std::thread::id> threads;
  Dither::ErrorDiffusion(image, Dither::JarvisJudiceKernel, ThreadProbe{&m, &threads}, true);
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// The wavefront's contract, checked piece by piece: every band's steps come once each, in order,
// and a piece starts only once the row above the band has finished its last position + lead. Some
// pieces are slowed down, so that bands wait, are left and are taken up by other workers, and a
// few long enough that the idle workers fall asleep.
TEST_F(imagelib_Workers, DiffusionPiecesWaitForTheRowAbove) {
  SetParallelMinimum(0);
  struct Case {
    std::uint32_t width, height, lead;
  };
  const Case cases[] = {{1, 67, 2}, {17, 30, 1}, {300, 203, 2}, {1000, 41, 6}, {64, 9, 4}, {5, 2, 12}, {3, 400, 2}};
  // Rounds: the workers meet at the start of every pass, where bands are taken up in a rush.
  for (int round = 0; round < 5; ++round)
    for (unsigned workers : {2u, 3u, 8u, HardwareWorkers(), detail::kMaxWorkers}) {
      SetWorkerCount(workers);
      for (const Case& c : cases) {
        const std::uint32_t bands = (c.height + 3) / 4;
        std::vector<std::atomic<std::uint64_t>> stepsDone(bands);  // per band, steps finished
        std::vector<std::uint32_t> rowsOf(bands, 0);
        std::atomic<unsigned> faults{0}, pieces{0}, maxWorker{0};
        auto work = [&](const detail::DiffusionSteps& steps) {
          const std::uint32_t b = steps.y / 4;
          if (steps.y % 4 != 0 || b >= bands || steps.rows == 0 || steps.rows > 4 || steps.reversed ||
              steps.stagger != c.lead) {
            ++faults;
            return;
          }
          const std::uint64_t total = std::uint64_t(c.width) + std::uint64_t(steps.rows - 1) * c.lead;
          if (steps.begin != stepsDone[b].load(std::memory_order_relaxed) || steps.end <= steps.begin ||
              steps.end > total)
            ++faults;  // out of order, twice, or past the band's end
          if (b > 0) {
            // What the row above (the last of band b - 1) has finished.
            const std::uint64_t above = stepsDone[b - 1].load(std::memory_order_acquire);
            const std::uint64_t behind = 3ull * c.lead;
            const std::uint64_t finished = above > behind ? std::min<std::uint64_t>(above - behind, c.width) : 0;
            if (finished < std::min<std::uint64_t>(steps.end + c.lead, c.width))
              ++faults;  // the piece's first row would visit a pixel still owed errors
          }
          unsigned seen = maxWorker.load();
          while (steps.worker > seen && !maxWorker.compare_exchange_weak(seen, steps.worker)) {}
          // Now and then a piece long enough that idle workers go to sleep and must be woken.
          const unsigned piece = pieces++;
          if ((piece + b) % 7 == 0 || piece % 101 == 50) {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::microseconds(piece % 101 == 50 ? 400 : 20);
            while (std::chrono::steady_clock::now() < until) {}
          }
          rowsOf[b] = steps.rows;
          stepsDone[b].store(steps.end, std::memory_order_release);
        };
        detail::DiffuseRows(c.width, c.height, c.lead, false, work);
        EXPECT_EQ(faults.load(), 0u) << c.width << "x" << c.height << " on " << workers;
        EXPECT_LT(maxWorker.load(), workers);
        for (std::uint32_t b = 0; b < bands; ++b) {
          const std::uint32_t rows = std::min(4u, c.height - 4 * b);
          EXPECT_EQ(rowsOf[b], rows);
          EXPECT_EQ(stepsDone[b].load(), std::uint64_t(c.width) + std::uint64_t(rows - 1) * c.lead)
              << "band " << b << " of " << c.width << "x" << c.height << " on " << workers;
        }
      }
    }
}

TEST_F(imagelib_Workers, SettingsFollowTheHardwareUnlessSet) {
  const unsigned hardware = std::clamp(std::thread::hardware_concurrency(), 1u, detail::kMaxWorkers);
  SetWorkerCount(0);
  EXPECT_EQ(WorkerCount(), hardware);
  SetWorkerCount(3);
  EXPECT_EQ(WorkerCount(), 3u);
  SetWorkerCount(1000);
  EXPECT_EQ(WorkerCount(), detail::kMaxWorkers);
  EXPECT_EQ(ParallelMinimum(), detail::kDefaultParallelMinimum);
}

}  // namespace
