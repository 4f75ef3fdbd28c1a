#pragma once
// Internal: the memory the octree builder keeps from one quantisation to the next, and the records
// its stages keep in it.
//
// An effect quantises every frame, and fresh memory costs a page fault per 4 KiB on first touch:
// for a 1080p photograph the tree, the records, the keys and the heap come to some 60 MB, and
// faulting them in every frame costs more than the whole build. So blocks the pool frees, the
// heap's arrays and the build's records are kept in one arena (bounded) and handed out again;
// ReleaseOctreeCaches gives everything back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "OctreeQuantEngine.h"

namespace ImageLib::detail {

// A leaf while pixels are added: its cell, its place in the heap, and how many of the pixels
// already counted into it have an odd red, green and blue byte.
struct LeafRecord {
  std::uint32_t cell;
  std::uint32_t pos;
  std::uint32_t odd[3];
};

// An entry of the heap while pixels are added: a leaf's key (count >> 7) and its number.
struct LeafSlot {
  std::uint32_t key;
  std::uint32_t leaf;
};

// A node while the tree is folded, by its number (the root 0, the others 1, 2, ... in the order
// the tree was made, depth first): what the fold reads and writes of it, 16 bytes beside each
// other instead of the 112 of a node, so that the fold, a chain of dependent steps, finds its
// nodes in the processor's caches. The nodes are brought up to date once the fold is done.
struct FoldRecord {
  std::uint32_t parent;  // kNoParent for the root
  std::uint32_t count;
  std::uint32_t heapPos;
  std::uint8_t kidCount;
  std::uint8_t depth;
  std::uint8_t kidIndex;
  std::uint8_t flags;  // kNodeQueued, kRecordFolded
};
constexpr std::uint32_t kNoParent = ~std::uint32_t(0);
constexpr std::size_t kRecordsPerLine = 64 / sizeof(FoldRecord);
constexpr std::uint8_t kRecordFolded = 2;

// A node's pixel sums by its number, when only the palette is wanted and the nodes are not made.
struct FoldSums {
  std::uint64_t red, green, blue;
};

// An entry of the heap while the tree is folded: a node's number and its parent's beside its key,
// so that a sift reads one array, and a fold finds the parent without waiting for the node's record.
struct FoldSlot {
  std::uint64_t key;
  std::uint32_t node;
  std::uint32_t parent;
};
constexpr std::size_t kSlotsPerLine = 64 / sizeof(FoldSlot);

// A pixel that moves the heap while pixels are added on several workers (OctreeAddOnWorkers.cpp).
struct AddEvent;

struct OctreeArena {
  oct_node_t* spareBlocks = nullptr;  // linked through node 0's parent, like the pool
  std::size_t spareCount = 0;
  // The records of addKeys: all zero whenever no engine is adding pixels.
  std::uint32_t* partial = nullptr;     // per cell: pixels not yet counted into its leaf
  std::uint32_t* leafOfPath = nullptr;  // per path of a leaf: its number (valid where it exists)
  std::uint64_t* exists = nullptr;      // kExistsWords
  bool recordsTaken = false;            // they belong to an engine
  LeafRecord* leaves = nullptr;         // by number, in the order the leaves were opened
  std::size_t leafCapacity = 0;
  LeafSlot* slots = nullptr;  // the heap while pixels are added
  std::size_t slotCapacity = 0;
  oct_node_t** blocks = nullptr;  // the pool's blocks, newest first, while the tree is made
  std::size_t blockCapacity = 0;
  FoldSlot* foldSlots = nullptr;  // the heap while the tree is folded (as allocated)
  std::size_t foldCapacity = 0;
  FoldSlot* foldHeap = nullptr;       // its entries, from the first slot at a cache line's start
  FoldRecord* foldRecords = nullptr;  // the nodes while the tree is folded
  std::size_t foldRecordCapacity = 0;
  FoldSums* foldSums = nullptr;  // their sums, for finishPalette
  std::size_t foldSumCapacity = 0;
  std::uint32_t* keys = nullptr;  // KeyStorage
  std::size_t keyCapacity = 0;
  // Sharing the records out among the workers (addOnWorkers): the keys sorted by list a block
  // at a time, beside each its pixel in the block; per block where each list starts, then how
  // many heap steps each list noted in it, then whether the block is sorted yet; a block's
  // steps by pixel, then in pixel order; the lists' steps, in chunks linked by chunkNext.
  std::uint32_t* sortedKeys = nullptr;
  std::size_t sortedKeyCapacity = 0;
  std::uint16_t* sortedPixels = nullptr;
  std::size_t sortedPixelCapacity = 0;
  std::uint32_t* blockStarts = nullptr;
  std::size_t blockStartCapacity = 0;
  AddEvent* stepsByPixel = nullptr;
  std::size_t stepCapacity = 0;
  AddEvent* events = nullptr;
  std::size_t eventCapacity = 0;
  std::uint32_t* chunkNext = nullptr;
  std::size_t chunkCapacity = 0;
  oct_node_t** spareEntries = nullptr;  // a heap's arrays
  std::uint64_t* spareKeys = nullptr;
  std::uint32_t spareCapacity = 0;

  ~OctreeArena() { Release(); }
  void Release();
};

// The one arena of the library. Hidden: the stages reach it as directly as a static of their own.
extern OctreeArena s_Arena __attribute__((visibility("hidden")));

// A block of the pool, zero-filled unless `zeroed` is false (buildTree writes every field of the
// nodes it makes, so the blocks the records take need no clearing); null when none can be had.
oct_node_t* TakeBlock(bool zeroed = true);
void GiveBackBlock(oct_node_t* block);
// Gives back every block of the pool, newest first, leaving it empty.
void FreePool();
// Keeps a heap's arrays for the next build (the larger of two), and empties the heap.
void GiveBackEntries(node_heap& heap);

namespace {

// Grows one of the arrays of records to hold at least `count` items.
template <class T>
bool Reserve(T*& items, std::size_t& capacity, std::size_t count) {
  if (count <= capacity) return true;
  std::size_t grown = capacity ? capacity : 65536;
  while (grown < count) grown *= 2;
  void* moved = g_OctreeAllocator.reallocateEntries(items, grown * sizeof(T));
  if (!moved) return false;
  items = static_cast<T*>(moved);
  capacity = grown;
  return true;
}

// Room for `count` items in one of the library's own arrays (malloc, not the tree's allocator, so
// that the tree asks for memory at the same moments whatever these take), kept from one build to
// the next; the contents are not kept. False, with no room, when it cannot be had.
template <class T>
bool KeepRoom(T*& items, std::size_t& capacity, std::size_t count) {
  if (count <= capacity) return true;
  std::free(items);
  items = static_cast<T*>(std::malloc(count * sizeof(T)));
  capacity = items ? count : 0;
  return items != nullptr;
}

}  // namespace
}  // namespace ImageLib::detail
