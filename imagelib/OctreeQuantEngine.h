#pragma once
// ImageLib::OctreeQuantEngine: builds a palette of at most N colours from 8-bit pixels with an
// octree of colour cells and a min-heap of the cells that hold pixels.
//
// The node pool, the heap and their orders are part of the behaviour: which node is folded first
// on a tie and in which order the surviving nodes sit in the heap's array decide the palette and
// its order, so both follow the heap's sift rules exactly.

#include <cstddef>
#include <cstdint>

#include "imagelib/Pixel32.h"
#include "imagelib/Pixel8.h"

namespace ImageLib {

struct oct_node_t {
  std::uint64_t redSum, greenSum, blueSum;
  std::uint32_t count;    // pixels the node holds
  std::uint32_t heapPos;  // index in the heap's entries while queued
  std::uint8_t kidCount;
  std::uint8_t kidIndex;  // slot 0..7 in the parent's kids
  std::uint8_t flags;     // bit 0: queued (stays set after the node is taken out)
  std::uint8_t depth;     // 0 for the root, 1..7 below
  oct_node_t* kids[8];
  oct_node_t* parent;  // in a block's node 0: the link to the previous block
};

struct node_heap {
  std::uint32_t capacity;  // entries allocated
  std::uint32_t size;      // one more than the number queued; 0 while never used
  oct_node_t** entries;    // entries 1 .. size-1 form a binary min-heap
  std::uint64_t* keys;     // beside each entry its node's order key, so sifting stays in two arrays
};

inline constexpr std::uint8_t kNodeQueued = 1;
inline constexpr int kNodesPerBlock = 2048;

// The process-wide node pool: the newest block of 2048 zero-filled nodes and the index of the
// next node to hand out in it (nodes 2047 down to 2; node 0 links the blocks).
extern oct_node_t* pool;
extern std::int32_t len;

// Where the builder gets its memory. The defaults are calloc and realloc; tests replace them to
// exercise the out-of-memory paths. Either may return null.
struct OctreeAllocator {
  void* (*allocateBlock)(std::size_t count, std::size_t size);  // zero-filled, like calloc
  void* (*reallocateEntries)(void* entries, std::size_t bytes);
};
extern OctreeAllocator g_OctreeAllocator;

// The builder keeps the memory of one build for the next (freed node blocks, the heap's arrays,
// its per-cell and per-leaf records and the keys of the last image), since an effect quantises
// every frame; this gives it all back. Not while an engine is between begin and finish.
void ReleaseOctreeCaches();

// Walks from the root through depths 1..7 (child 4*G + 2*R + B of the bit 128 >> (d-1)), making
// missing nodes from the pool, and adds the pixel's red, green and blue bytes (0, 1, 2) to the
// depth-7 node, which it returns. Returns null, with the tree as it was, when a node block
// cannot be allocated.
oct_node_t* node_insert(oct_node_t* root, unsigned char* pixel);
// Queues a node, or re-sifts it (down, then up) when it is queued already.
void heap_add(node_heap* heap, oct_node_t* node);
// Takes out the first node; null when the heap is empty.
oct_node_t* pop_heap(node_heap* heap);
// Frees a heap's arrays (the engine does this for its own).
void heap_release(node_heap* heap);

class OctreeQuantEngine {
public:
  Pixel32 palette[256];
  node_heap heap;
  oct_node_t* root;

  // Value-initialised: every palette entry starts as Pixel32::zero.
  OctreeQuantEngine() : palette{}, heap{}, root(nullptr) {}
  // A copy carries the palette only: the nodes belong to the shared pool and are not needed
  // once work has returned.
  OctreeQuantEngine(const OctreeQuantEngine& other);
  OctreeQuantEngine& operator=(const OctreeQuantEngine& other);
  // Frees every block of the pool, newest first, and the heap's entries.
  ~OctreeQuantEngine();

  // Builds the palette from width*height (a 32-bit product) Pixel8 values, packed row after row.
  void work(unsigned char* pixels, unsigned width, unsigned height, unsigned colors);

  // The same build, fed in pieces: begin, add as many pixels as there are in order, finish.
  // work is exactly begin + add(all) + finish; OctreeQuant streams its 8-bit conversion through
  // these so that no full-size 8-bit copy is needed.
  void begin();
  void add(const unsigned char* pixels, std::size_t count);
  void finish(unsigned colors);
  // finish, for a caller that reads the palette alone and destroys the engine next: the same
  // palette, and the pool's blocks taken as finish takes them, but the tree's nodes and the
  // heap's entries are not made.
  void finishPalette(unsigned colors);

  // What the build needs of an 8-bit pixel, worked out ahead: its 7-bit colour cell (red in bits
  // 14..20, green in 7..13, blue in 0..6) and the low bits of red, green and blue (bits 21, 22,
  // 23). Any number of threads may compute keys at once; OctreeQuant computes an image's keys on
  // every worker, through the addKeys that takes a KeyMaker.
  static void CellKeys(const Pixel8* pixels, std::uint32_t* keys, std::size_t count);
  // add, for pixels given by their keys.
  void addKeys(const std::uint32_t* keys, std::size_t count);
  // The same, for keys worked out as the build goes: make(context, first, end) writes the keys
  // of pixels first .. end-1 to keys + first, for every pixel once, on any of the workers. The
  // first add of a build with enough workers counts the pixels into their cells on all of them
  // (the result is the same).
  using KeyMaker = void (*)(void* context, std::size_t first, std::size_t end);
  void addKeys(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context);
  // Room for `count` keys, kept from one build to the next (like the builder's other memory);
  // null when it cannot be had. Valid until the next call or ReleaseOctreeCaches.
  static std::uint32_t* KeyStorage(std::size_t count);

private:
  oct_node_t* findOrCreateLeaf(const unsigned char* pixel);
  // The nodes from the root to the leaf of the last pixel findOrCreateLeaf looked up, and its bytes.
  oct_node_t* m_path[8] = {};
  unsigned char m_pathPixel[3] = {};
  bool m_pathKnown = false;

  // Set when even the first node block could not be allocated: the palette then falls back to
  // the mean colour of all pixels, which is what folding the whole tree into its root gives.
  bool m_noTree = false;
  // Sums and count of the pixels kept out of the tree (all of them whenever the fallback is used).
  std::uint64_t m_meanSums[3] = {};
  std::uint64_t m_meanCount = 0;
  void keepOut(const unsigned char* pixel);

  // addKeys's records (kept by the library between builds; see detail/OctreeArena.h): per
  // cell the pixels not yet counted into its leaf, per leaf its count and place in the heap.
  // Without them (no memory) every pixel goes to its leaf at once.
  bool m_records = false;
  std::uint32_t m_leafCount = 0;
  std::uint64_t m_pixels = 0;  // added with the records, to size the work of making the tree
  // The fold works on records of the nodes when there is room for them (see OctreeBuildTree.cpp).
  bool m_foldRecords = false;
  bool m_paletteOnly = false;     // finishPalette
  bool m_treeless = false;        // the nodes are not made: their sums are kept by number instead
  std::uint64_t m_nodeCount = 0;  // below the root, made by buildTree
  // Where buildTree's subtrees end in the nodes' order, after the m_topNodes of the levels above.
  std::uint64_t m_topNodes = 0;
  std::uint64_t m_subtreeEnds[512] = {};
  std::uint32_t m_subtreeCount = 0;
  void makeNode(oct_node_t* node, std::uint32_t number, oct_node_t* parent, std::uint32_t parentNumber,
                unsigned kidIndex, int depth, std::uint32_t path);
  void settleFold(std::uint32_t queued);
  bool openLeaf(std::uint32_t cell);
  void countLeaf(std::uint32_t cell, std::uint32_t record);
  void addInOrder(const std::uint32_t* keys, std::size_t count);
  bool addOnWorkers(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context);
  void addOneByOne(const std::uint32_t* keys, std::size_t count);
  void buildTree();
  void releaseRecords();
};

}  // namespace ImageLib
