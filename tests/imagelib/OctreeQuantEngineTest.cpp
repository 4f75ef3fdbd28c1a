// The octree palette builder, its node pool and its heap.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "Reference.h"
#include "ScriptedAllocator.h"
#include "TestImages.h"
#include "ErrorDiffusion.h"
#include "OctreeQuantEngine.h"
#include "OrderedDithering.h"
#include "Quantizers.h"
#include "imagelib/ImageLib.h"

using namespace ImageLib;
using TestImages::Identical;

namespace {

using Bytes = std::vector<unsigned char>;

// Appends `n` copies of the RGBA bytes.
void Put(Bytes& px, int r, int g, int b, int n = 1, int a = 255) {
  for (int i = 0; i < n; ++i)
    px.insert(px.end(), {(unsigned char)r, (unsigned char)g, (unsigned char)b, (unsigned char)a});
}

Pixel32 Mean(double r, double g, double b) {
  return Pixel32{1.0f, float(r / 255.0), float(g / 255.0), float(b / 255.0)};
}

// The palette of work, or with paletteOnly of the steps the quantizer takes (begin, add,
// finishPalette), which make no nodes.
std::vector<Pixel32> Work(Bytes px, unsigned colors, bool paletteOnly = false) {
  OctreeQuantEngine engine{};
  if (paletteOnly) {
    engine.begin();
    engine.add(px.data(), px.size() / 4);
    engine.finishPalette(colors);
  } else {
    engine.work(px.data(), unsigned(px.size() / 4), 1, colors);
  }
  return std::vector<Pixel32>(engine.palette, engine.palette + 256);
}

TEST(imagelib_Octree, PaletteOrderIsHeapOrderFirstSeenFirstOnTies) {
  // Three leaves with equal keys (count >> 7 is 0): each new leaf is stored at the end of the
  // heap and sifts up only past a node it comes strictly before, so the order is first seen.
  Bytes px;
  Put(px, 200, 10, 10);
  Put(px, 10, 200, 10, 3);
  Put(px, 10, 10, 200, 2);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Mean(200, 10, 10)));
  EXPECT_TRUE(Identical(pal[1], Mean(10, 200, 10)));
  EXPECT_TRUE(Identical(pal[2], Mean(10, 10, 200)));
  for (int i = 3; i < 256; ++i) EXPECT_TRUE(Identical(pal[i], Pixel32::zero)) << i;
}

TEST(imagelib_Octree, AResiftedLeafMovesDownWhenItsShiftedCountGrows) {
  // A, B, C once each, then 127 more A: A's count reaches 128, its key 128 >> 7 = 1, and the
  // re-sift moves it below B (the first child wins the tie between B and C): heap B, A, C.
  Bytes px;
  Put(px, 200, 10, 10);
  Put(px, 10, 200, 10);
  Put(px, 10, 10, 200);
  Put(px, 200, 10, 10, 127);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Mean(10, 200, 10)));
  EXPECT_TRUE(Identical(pal[1], Mean(200, 10, 10)));
  EXPECT_TRUE(Identical(pal[2], Mean(10, 10, 200)));

  // With only 126 more A the key stays 0 and nothing moves.
  Bytes fewer;
  Put(fewer, 200, 10, 10);
  Put(fewer, 10, 200, 10);
  Put(fewer, 10, 10, 200);
  Put(fewer, 200, 10, 10, 126);
  const auto same = Work(fewer, 8);
  EXPECT_TRUE(Identical(same[0], Mean(200, 10, 10)));
  EXPECT_TRUE(Identical(same[1], Mean(10, 200, 10)));
}

TEST(imagelib_Octree, FoldOrder) {
  // X (0,0,0) and Y (2,0,0) share their depth-6 parent P (they differ in bit 1 of red only);
  // Z (255,255,255) is alone. colors = 2, heap X, Y, Z:
  //   pop X, fold into P (1 kid left), queue P: heap Z, Y, P (P has a kid, so it stays last);
  //   pop Z; P moves to the top and sifts below Y; fold Z into its parent Q, queue Q: Y, P, Q;
  //   pop Y; Q moves up; fold Y into P (no kids left now), re-sift P: heap Q, P. Two queued.
  // The palette is Q (Z's colour) then P (the mean of X and Y).
  Bytes px;
  Put(px, 0, 0, 0);
  Put(px, 2, 0, 0);
  Put(px, 255, 255, 255);
  const auto pal = Work(px, 2);
  EXPECT_TRUE(Identical(pal[0], Mean(255, 255, 255)));
  EXPECT_TRUE(Identical(pal[1], Mean(1, 0, 0)));
  EXPECT_TRUE(Identical(pal[2], Pixel32::zero));
}

TEST(imagelib_Octree, EmptyImageLeavesThePaletteAlone) {
  OctreeQuantEngine engine{};
  engine.palette[0] = Pixel32::one;
  unsigned char none[4] = {};
  engine.work(none, 0, 7, 8);
  EXPECT_TRUE(Identical(engine.palette[0], Pixel32::one));
  EXPECT_TRUE(Identical(engine.palette[1], Pixel32::zero));
}

TEST(imagelib_Octree, SingleColourKeepsBitZero) {
  Bytes px;
  Put(px, 11, 201, 33, 50);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Pixel32{1.0f, 11.0f / 255.0f, 201.0f / 255.0f, 33.0f / 255.0f}));
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(Identical(pal[i], Pixel32::zero));
}

TEST(imagelib_Octree, BytesDifferingInBitZeroShareALeaf) {
  Bytes px;
  Put(px, 10, 0, 0);
  Put(px, 11, 0, 0);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Pixel32{1.0f, float(21.0 * 0.5 / 255.0), 0.0f, 0.0f}));
  EXPECT_EQ(pal[0].r, 10.5f / 255.0f);
  EXPECT_TRUE(Identical(pal[1], Pixel32::zero));
}

TEST(imagelib_Octree, ColourCountsAndUnfilledEntries) {
  Bytes many;
  for (int i = 0; i < 300; ++i) Put(many, (i * 2) & 255, (i / 128) * 2, 0);  // 300 distinct 7-bit cells
  const auto pal = Work(many, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pal[i].a, 1.0f) << i;

  Bytes five;
  for (int i = 0; i < 5; ++i) Put(five, 40 * i, 255 - 40 * i, 7);
  const auto small = Work(five, 8);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(small[i].a, 1.0f);
  for (int i = 5; i < 8; ++i) EXPECT_TRUE(Identical(small[i], Pixel32::zero));
}

TEST(imagelib_Octree, AlphaNeverMatters) {
  Bytes opaque, mixed;
  for (int i = 0; i < 64; ++i) {
    Put(opaque, i * 4, 255 - i * 3, i * 2, 1, 255);
    Put(mixed, i * 4, 255 - i * 3, i * 2, 1, (i * 37) & 255);
  }
  const auto a = Work(opaque, 16), b = Work(mixed, 16);
  for (int i = 0; i < 256; ++i) EXPECT_TRUE(Identical(a[i], b[i])) << i;
}

TEST(imagelib_Octree, WidthTimesHeightIsThePixelCount) {
  Bytes px;
  Put(px, 10, 20, 30, 6);
  Put(px, 250, 250, 250, 6);
  OctreeQuantEngine engine{};
  engine.work(px.data(), 3, 2, 8);  // the first six pixels only
  EXPECT_TRUE(Identical(engine.palette[0], Mean(10, 20, 30)));
  EXPECT_TRUE(Identical(engine.palette[1], Pixel32::zero));
}

TEST(imagelib_Octree, MatchesTheReferenceOnRandomImages) {
  struct Case {
    std::uint32_t w, h, seed;
    int levels;
    unsigned colors;
  };
  const Case cases[] = {
      {64, 64, 1, 256, 256}, {64, 64, 2, 256, 8},   {97, 31, 3, 16, 16}, {40, 40, 4, 6, 32},
      {128, 96, 5, 64, 64},  {33, 77, 6, 256, 128}, {200, 10, 7, 3, 8},  {256, 256, 8, 256, 256},
  };
  for (const auto& c : cases) {
    auto image = TestImages::Random(c.w, c.h, c.seed, c.levels, c.seed % 2 == 0);
    const auto rgba = Reference::ToRgba(*image);
    const auto expected = Reference::OctreePalette(rgba, c.colors);
    Bytes px(rgba.begin(), rgba.end());
    for (bool paletteOnly : {false, true}) {
      const auto actual = Work(px, c.colors, paletteOnly);
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Identical(actual[i], expected[i]))
            << "seed " << c.seed << " entry " << i << (paletteOnly ? " (palette only)" : "");
    }
  }
}

TEST(imagelib_Octree, SmoothGradientWithLongRunsMatchesTheReference) {
  // Long runs of one cell exercise the cached leaf and the skipped re-sifts.
  Bytes px;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 300; ++x) Put(px, x * 255 / 299, y * 2, (x + y) / 4);
  const std::vector<std::uint8_t> rgba(px.begin(), px.end());
  for (unsigned colors : {8u, 64u, 256u}) {
    const auto expected = Reference::OctreePalette(rgba, colors);
    const auto actual = Work(px, colors);
    for (int i = 0; i < 256; ++i) ASSERT_TRUE(Identical(actual[i], expected[i])) << colors << " entry " << i;
  }
}

// Images whose fold runs long over keys that tie: thousands of leaves holding a pixel or two
// (every leaf's key the same), counts either side of the multiples of 128 that move a leaf's key,
// and one crowded corner of the cube, where parents keep many kids queued deep in the heap.
std::vector<Bytes> ManyEqualKeys() {
  std::vector<Bytes> images(3);
  std::uint32_t state = 12345;
  // A colour whose channels are below `limit`, drawn in a fixed order.
  auto colour = [&state](Bytes& px, int limit, int n) {
    int c[3];
    for (int& channel : c) channel = int((state = state * 1664525u + 1013904223u) >> 8) % limit;
    Put(px, c[0], c[1], c[2], n);
  };
  for (int i = 0; i < 20000; ++i) colour(images[0], 256, 1 + i % 2);
  const int counts[] = {127, 128, 129, 255, 256, 1, 64};
  for (int i = 0; i < 280; ++i) colour(images[1], 256, counts[i % 7]);
  for (int i = 0; i < 30000; ++i) colour(images[2], 32, 1);
  return images;
}

TEST(imagelib_Octree, FoldMatchesTheReferenceWithManyEqualKeys) {
  const auto images = ManyEqualKeys();
  for (std::size_t image = 0; image < images.size(); ++image) {
    const std::vector<std::uint8_t> rgba(images[image].begin(), images[image].end());
    for (unsigned colors : {1u, 2u, 3u, 17u, 200u, 256u}) {
      const auto expected = Reference::OctreePalette(rgba, colors);
      for (bool paletteOnly : {false, true}) {
        const auto actual = Work(images[image], colors, paletteOnly);
        for (int i = 0; i < 256; ++i)
          ASSERT_TRUE(Identical(actual[i], expected[i])) << "image " << image << ", " << colors << " colours"
                                                         << (paletteOnly ? " (palette only)" : "") << ", entry " << i;
      }
    }
  }
}

TEST(imagelib_Octree, PoolHandsOutNodesDownFromTheTopOfEachBlock) {
  // Distinct 7-bit cells: the number of nodes is the number of distinct prefixes at depths 1..7.
  Bytes px;
  std::set<std::pair<int, int>> prefixes;
  for (int i = 0; prefixes.size() < 2200; ++i) {
    const int r = (i * 2) & 255, g = ((i / 128) * 2) & 255, b = ((i * 7) / 3) & 255;
    Put(px, r, g, b);
    for (int d = 1; d <= 7; ++d) {
      const int shift = 8 - d;
      prefixes.insert({d, ((r >> shift) << 16) | ((g >> shift) << 8) | (b >> shift)});
    }
  }
  const int nodes = int(prefixes.size());
  ASSERT_GT(nodes, 2045);
  ASSERT_LT(nodes, 2045 + 2046);
  {
    OctreeQuantEngine engine{};
    engine.work(px.data(), unsigned(px.size() / 4), 1, 256);
    ASSERT_NE(pool, nullptr);
    oct_node_t* first = pool->parent;  // node 0 links the newest block to the one before
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->parent, nullptr);
    EXPECT_EQ(engine.root, first + 2047);
    EXPECT_EQ(engine.root->depth, 0);
    EXPECT_EQ(engine.root->parent, nullptr);
    // The first block gave nodes 2046 .. 2; the second hands out from 2047 down.
    EXPECT_EQ(len, 2047 - (nodes - 2045));
  }
  EXPECT_EQ(pool, nullptr);
}

TEST(imagelib_Octree, DestroyingAnEngineThatNeverWorkedFreesNothing) {
  ASSERT_EQ(pool, nullptr);
  {
    OctreeQuantEngine engine{};
    EXPECT_EQ(engine.heap.entries, nullptr);
  }
  EXPECT_EQ(pool, nullptr);
}

// Nodes made by hand for the heap tests.
oct_node_t MakeNode(std::uint8_t kids, std::uint32_t count, std::uint8_t depth) {
  oct_node_t n{};
  n.kidCount = kids;
  n.count = count;
  n.depth = depth;
  return n;
}

TEST(imagelib_OctreeHeap, OrderIsKidsThenShiftedCount) {
  node_heap heap{};
  // c: 0 kids, 300 >> 7 = 2; d: 0 kids, 40 >> 3 = 5; a: 1 kid, count 1; b: 0 kids, 1000 >> 7 = 7.
  oct_node_t a = MakeNode(1, 1, 7), b = MakeNode(0, 1000, 7), c = MakeNode(0, 300, 7), d = MakeNode(0, 40, 3);
  heap_add(&heap, &a);
  heap_add(&heap, &b);
  heap_add(&heap, &c);
  heap_add(&heap, &d);
  EXPECT_EQ(heap.size, 5u);
  EXPECT_EQ(heap.capacity, 1024u);
  EXPECT_TRUE(a.flags & kNodeQueued);
  EXPECT_EQ(pop_heap(&heap), &c);
  EXPECT_EQ(pop_heap(&heap), &d);
  EXPECT_EQ(pop_heap(&heap), &b);
  EXPECT_EQ(pop_heap(&heap), &a);
  EXPECT_EQ(pop_heap(&heap), nullptr);
  EXPECT_EQ(heap.size, 1u);
  EXPECT_TRUE(c.flags & kNodeQueued);  // stays set after the node is taken out
  heap_release(&heap);
}

TEST(imagelib_OctreeHeap, ShiftedCountsCompareAsSigned) {
  node_heap heap{};
  oct_node_t big = MakeNode(0, 0x80000000u, 0), small = MakeNode(0, 1, 0);
  heap_add(&heap, &small);
  heap_add(&heap, &big);  // 0x80000000 as a signed number is negative: it comes first
  EXPECT_EQ(pop_heap(&heap), &big);
  heap_release(&heap);
}

TEST(imagelib_OctreeHeap, PopOfTheOnlyNodeEmptiesTheHeap) {
  node_heap heap{};
  EXPECT_EQ(pop_heap(&heap), nullptr);  // never used
  oct_node_t n = MakeNode(0, 3, 7);
  heap_add(&heap, &n);
  EXPECT_EQ(n.heapPos, 1u);
  EXPECT_EQ(pop_heap(&heap), &n);
  EXPECT_EQ(heap.size, 1u);
  EXPECT_EQ(heap.entries[1], nullptr);
  EXPECT_EQ(pop_heap(&heap), nullptr);
  heap_release(&heap);
}

TEST(imagelib_OctreeHeap, ReaddingAQueuedNodeResiftsItInPlace) {
  node_heap heap{};
  oct_node_t n[3] = {MakeNode(0, 1, 7), MakeNode(0, 1, 7), MakeNode(0, 1, 7)};
  for (auto& x : n) heap_add(&heap, &x);
  EXPECT_EQ(heap.size, 4u);
  n[0].count = 256;  // key 2
  heap_add(&heap, &n[0]);
  EXPECT_EQ(heap.size, 4u);
  EXPECT_EQ(heap.entries[1], &n[1]);
  EXPECT_EQ(heap.entries[2], &n[0]);
  EXPECT_EQ(n[0].heapPos, 2u);
  heap_release(&heap);
}

TEST(imagelib_OctreeHeap, GrowsByStepsOf1024) {
  node_heap heap{};
  std::vector<oct_node_t> nodes(1500, MakeNode(0, 1, 7));
  for (auto& x : nodes) heap_add(&heap, &x);
  EXPECT_EQ(heap.size, 1501u);
  EXPECT_EQ(heap.capacity, 2048u);
  heap_release(&heap);
}

TEST(imagelib_Octree, NodeInsertWalksGreenRedBlueBits) {
  OctreeQuantEngine engine{};
  unsigned char px[4] = {0x80, 0x00, 0xFF, 0x00};  // depth 1: G 0, R 1, B 1 -> child 3
  engine.work(px, 1, 1, 8);
  oct_node_t* root = engine.root;
  ASSERT_NE(root->kids[3], nullptr);
  EXPECT_EQ(root->kidCount, 1);
  oct_node_t* n = root->kids[3];
  EXPECT_EQ(n->depth, 1);
  EXPECT_EQ(n->kidIndex, 3);
  EXPECT_EQ(n->parent, root);
  // Depths 2..7: R 0, G 0, B 1 -> child 1.
  for (int d = 2; d <= 7; ++d) {
    ASSERT_NE(n->kids[1], nullptr) << d;
    n = n->kids[1];
    EXPECT_EQ(n->depth, d);
  }
  EXPECT_EQ(n->count, 1u);
  EXPECT_EQ(n->redSum, 0x80u);
  EXPECT_EQ(n->blueSum, 0xFFu);
  // node_insert adds to the same leaf and returns it.
  unsigned char again[4] = {0x81, 0x01, 0xFE, 0x77};
  EXPECT_EQ(node_insert(root, again), n);
  EXPECT_EQ(n->count, 2u);
  EXPECT_EQ(n->greenSum, 1u);
}

// Out-of-memory paths: the builder must still hand back a palette and never crash.
struct FailingAllocator {
  static inline int blocksLeft = 0;
  static inline int growthsLeft = 0;
  static void* Block(std::size_t n, std::size_t size) { return blocksLeft-- > 0 ? std::calloc(n, size) : nullptr; }
  static void* Grow(void* p, std::size_t bytes) { return growthsLeft-- > 0 ? std::realloc(p, bytes) : nullptr; }
};

class imagelib_OctreeOutOfMemory : public ::testing::Test {
protected:
  void SetUp() override {
    ReleaseOctreeCaches();  // memory kept from earlier builds would hide the failures
    m_saved = g_OctreeAllocator;
    g_OctreeAllocator = {&FailingAllocator::Block, &FailingAllocator::Grow};
  }
  void TearDown() override {
    g_OctreeAllocator = m_saved;
    ReleaseOctreeCaches();
  }

  OctreeAllocator m_saved{};
};

TEST_F(imagelib_OctreeOutOfMemory, NoFirstBlockGivesTheMeanColour) {
  FailingAllocator::blocksLeft = 0;
  FailingAllocator::growthsLeft = 100;
  Bytes px;
  Put(px, 10, 20, 30);
  Put(px, 20, 40, 60);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Mean(15, 30, 45)));
  EXPECT_TRUE(Identical(pal[1], Pixel32::zero));
  EXPECT_EQ(pool, nullptr);
}

TEST_F(imagelib_OctreeOutOfMemory, NoHeapGivesTheMeanColour) {
  FailingAllocator::blocksLeft = 100;
  FailingAllocator::growthsLeft = 0;
  Bytes px;
  Put(px, 0, 0, 0);
  Put(px, 255, 255, 255);
  const auto pal = Work(px, 8);
  EXPECT_TRUE(Identical(pal[0], Mean(127.5, 127.5, 127.5)));
}

TEST_F(imagelib_OctreeOutOfMemory, ASecondBlockThatFailsKeepsWhatFitInTheFirst) {
  FailingAllocator::blocksLeft = 1;  // only the root block
  FailingAllocator::growthsLeft = 100;
  Bytes px;
  for (int i = 0; i < 4000; ++i) Put(px, (i * 2) & 255, ((i / 128) * 2) & 255, ((i * 7) / 3) & 255);
  const auto pal = Work(px, 256);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(pal[i].a, 1.0f) << i;  // a full palette from the pixels that fit
  EXPECT_EQ(pool, nullptr);
}

using TestAllocators::ScriptedAllocator;

TEST_F(imagelib_OctreeOutOfMemory, RecordsAndWalksLeaveOutTheSamePixels) {
  // The build with its records counts the nodes the walks would make and takes the pool's blocks
  // at the same moments; when blocks run out, the same pixels stay out of the tree. Blocks are
  // taken in this order: the first node block, the three records (the second of which failing
  // leaves the walks alone), then node blocks as the walks need them.
  g_OctreeAllocator = {&ScriptedAllocator::Block, &FailingAllocator::Grow};
  FailingAllocator::growthsLeft = 1000000;
  Bytes px;
  for (int i = 0; i < 6000; ++i) Put(px, (i * 37) & 255, (i * 11 + i / 64) & 255, (i * 5) & 255, 1 + i % 3);
  for (unsigned colors : {8u, 256u})
    for (int grantedNodeBlocks : {0, 1, 3, 100}) {
      std::vector<Pixel32> palettes[2];
      for (int records = 0; records < 2; ++records) {
        ReleaseOctreeCaches();
        ScriptedAllocator::calls = 0;
        ScriptedAllocator::failing = records ? 0 : 3;
        ScriptedAllocator::failFrom = (records ? 5 : 4) + grantedNodeBlocks;
        palettes[records] = Work(px, colors);
        EXPECT_EQ(pool, nullptr);
      }
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Identical(palettes[1][i], palettes[0][i]))
            << colors << " colours, " << grantedNodeBlocks << " more node blocks, entry " << i;
    }
}

// Counts the array growths from 1 and fails call `failing`.
struct ScriptedGrowth {
  static inline int failing = 0;
  static inline int calls = 0;
  static void* Grow(void* p, std::size_t bytes) { return ++calls == failing ? nullptr : std::realloc(p, bytes); }
};

TEST_F(imagelib_OctreeOutOfMemory, FoldingWithoutRoomForItsCopyGivesTheSamePalette) {
  // The fold works on a copy of the heap; the arrays for it are the last the build grows: the
  // list of the pool's blocks, the nodes' records, the heap's copy and, when only the palette is
  // wanted, the nodes' sums. Without any of them the tree is made and the heap itself folded.
  g_OctreeAllocator = {&ScriptedAllocator::Block, &ScriptedGrowth::Grow};
  ScriptedAllocator::failing = 0;
  ScriptedAllocator::failFrom = 1 << 30;
  Bytes px;
  for (int i = 0; i < 5000; ++i) Put(px, (i * 37) & 255, (i * 11 + i / 64) & 255, (i * 5) & 255, 1 + i % 3);
  for (unsigned colors : {8u, 256u})
    for (bool paletteOnly : {false, true}) {
      const auto expected = Reference::OctreePalette(std::vector<std::uint8_t>(px.begin(), px.end()), colors);
      ReleaseOctreeCaches();
      ScriptedGrowth::calls = 0;
      ScriptedGrowth::failing = 0;
      const auto withCopy = Work(px, colors, paletteOnly);
      const int growths = ScriptedGrowth::calls;
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Identical(withCopy[i], expected[i])) << colors << " colours, entry " << i;
      for (int back = 0; back < (paletteOnly ? 4 : 3); ++back) {
        ReleaseOctreeCaches();
        ScriptedGrowth::calls = 0;
        ScriptedGrowth::failing = growths - back;
        const auto without = Work(px, colors, paletteOnly);
        if (back == 0) {
          EXPECT_EQ(ScriptedGrowth::calls, growths);
        }
        for (int i = 0; i < 256; ++i)
          ASSERT_TRUE(Identical(without[i], expected[i])) << colors << " colours, palette only " << paletteOnly
                                                          << ", growth " << growths - back << " failing, entry " << i;
      }
    }
}

TEST_F(imagelib_OctreeOutOfMemory, FoldOverTheNodesMatchesTheReferenceWithManyEqualKeys) {
  // Without room for the heap's copy (the last array the build grows) the tree's own heap is
  // folded: the same palettes.
  g_OctreeAllocator = {&ScriptedAllocator::Block, &ScriptedGrowth::Grow};
  ScriptedAllocator::failing = 0;
  ScriptedAllocator::failFrom = 1 << 30;
  const auto images = ManyEqualKeys();
  for (std::size_t image = 0; image < images.size(); ++image) {
    const std::vector<std::uint8_t> rgba(images[image].begin(), images[image].end());
    for (unsigned colors : {1u, 17u, 256u}) {
      ReleaseOctreeCaches();
      ScriptedGrowth::calls = 0;
      ScriptedGrowth::failing = 0;
      Work(images[image], colors);
      const int growths = ScriptedGrowth::calls;
      ReleaseOctreeCaches();
      ScriptedGrowth::calls = 0;
      ScriptedGrowth::failing = growths;
      const auto actual = Work(images[image], colors);
      EXPECT_EQ(ScriptedGrowth::calls, growths);
      const auto expected = Reference::OctreePalette(rgba, colors);
      for (int i = 0; i < 256; ++i)
        ASSERT_TRUE(Identical(actual[i], expected[i]))
            << "image " << image << ", " << colors << " colours, entry " << i;
    }
  }
}

TEST_F(imagelib_OctreeOutOfMemory, QuantizeStillMapsEveryPixelToAPaletteColour) {
  FailingAllocator::blocksLeft = 0;
  FailingAllocator::growthsLeft = 0;
  auto image = TestImages::Random(32, 16, 11);
  Quantize(*image, 7, DitherFloydSteinberg, 0.0f, true);
  const Pixel32 first = image->at(0, 0);
  EXPECT_EQ(first.a, 1.0f);
  for (std::uint32_t y = 0; y < image->height; ++y)
    for (std::uint32_t x = 0; x < image->width; ++x) {
      const Pixel32 p = image->at(x, y);
      EXPECT_TRUE(Identical(p, first) || Identical(p, Pixel32::zero)) << x << "," << y;
    }
}

}  // namespace
