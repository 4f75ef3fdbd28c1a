// The octree builder's arena: the process-wide node pool, the allocator the tree takes its
// memory from, and what the library keeps of one build for the next.
#include "detail/OctreeArena.h"

#include <cstring>

namespace ImageLib {

// Newest node block, with each block's first node's parent pointing to the block taken before it.
oct_node_t* pool = nullptr;
// Index of the next free node in the newest block; it counts down, and a new block is taken once
// it falls below 2.
std::int32_t len = 0;

// Blocks come from calloc, so a fresh block starts zeroed.
OctreeAllocator g_OctreeAllocator = {
    [](std::size_t count, std::size_t size) -> void* { return std::calloc(count, size); },
    [](void* entries, std::size_t bytes) -> void* { return std::realloc(entries, bytes); },
};

namespace detail {

namespace {

constexpr std::size_t kMaxSpareBlocks = 160;  // about 36 MB of nodes

template <class... T>
void FreeAll(T*&... items) {
  ((std::free(items), items = nullptr), ...);
}

}  // namespace

OctreeArena s_Arena;

// Record arrays are kept while an engine holds them (recordsTaken), so only the scratch arrays and
// spare blocks are freed then.
void OctreeArena::Release() {
  while (spareBlocks) {
    oct_node_t* next = spareBlocks->parent;
    std::free(spareBlocks);
    spareBlocks = next;
  }
  spareCount = 0;
  if (!recordsTaken) {
    FreeAll(partial, leafOfPath, exists, leaves, slots, blocks, foldSlots, foldRecords, foldSums);
    foldHeap = nullptr;  // points into foldSlots
    leafCapacity = slotCapacity = blockCapacity = foldCapacity = foldRecordCapacity = foldSumCapacity = 0;
  }
  FreeAll(keys, sortedKeys, sortedPixels, blockStarts, stepsByPixel, events, chunkNext, spareEntries, spareKeys);
  keyCapacity = sortedKeyCapacity = sortedPixelCapacity = blockStartCapacity = stepCapacity = eventCapacity =
      chunkCapacity = 0;
  spareCapacity = 0;
}

// A spare block is cleared only on request, since fresh blocks come from calloc already zeroed;
// returns null when allocation fails.
oct_node_t* TakeBlock(bool zeroed) {
  if (s_Arena.spareBlocks) {
    oct_node_t* block = s_Arena.spareBlocks;
    s_Arena.spareBlocks = block->parent;
    --s_Arena.spareCount;
    if (zeroed) std::memset(static_cast<void*>(block), 0, kNodesPerBlock * sizeof(oct_node_t));
    return block;
  }
  return static_cast<oct_node_t*>(g_OctreeAllocator.allocateBlock(kNodesPerBlock, sizeof(oct_node_t)));
}

// Links through the first node's parent field, so the block's contents are not kept; past
// kMaxSpareBlocks blocks are freed instead.
void GiveBackBlock(oct_node_t* block) {
  if (s_Arena.spareCount < kMaxSpareBlocks) {
    block->parent = s_Arena.spareBlocks;
    s_Arena.spareBlocks = block;
    ++s_Arena.spareCount;
  } else {
    std::free(block);
  }
}

void FreePool() {
  while (pool) {
    oct_node_t* previous = pool->parent;
    GiveBackBlock(pool);
    pool = previous;
  }
  // With len at 0, the next NewNode takes a new block.
  len = 0;
}

void GiveBackEntries(node_heap& heap) {
  // Keeps whichever heap arrays are larger: a spare of 512 entries gives way to a heap of 1024.
  // The heap is emptied either way.
  if (heap.entries && heap.keys && heap.capacity >= s_Arena.spareCapacity) {
    std::free(s_Arena.spareEntries);
    std::free(s_Arena.spareKeys);
    s_Arena.spareEntries = heap.entries;
    s_Arena.spareKeys = heap.keys;
    s_Arena.spareCapacity = heap.capacity;
  } else {
    std::free(heap.entries);
    std::free(heap.keys);
  }
  heap = {};
}

}  // namespace detail

void ReleaseOctreeCaches() { detail::s_Arena.Release(); }

}  // namespace ImageLib
