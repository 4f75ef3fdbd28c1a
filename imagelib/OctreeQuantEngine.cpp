// ImageLib::OctreeQuantEngine's life: begin, the palette of last resort, and what an engine gives
// back. Its stages have a file each: OctreeArena.cpp (memory), OctreeHeap.cpp, OctreeNodes.cpp
// (the tree a pixel at a time), OctreeAddInOrder.cpp and OctreeAddOnWorkers.cpp (adding pixels),
// OctreeBuildTree.cpp (the tree made in one go) and OctreeFold.cpp (the fold and the palette).
#include "OctreeQuantEngine.h"

#include <cstring>

#include "imagelib/FloatEnvironment.h"
#include "detail/OctreeArena.h"
#include "detail/OctreeCells.h"

namespace ImageLib {

using namespace detail;

OctreeQuantEngine::OctreeQuantEngine(const OctreeQuantEngine& other) : heap{}, root(nullptr) {
  std::memcpy(palette, other.palette, sizeof(palette));
}

OctreeQuantEngine& OctreeQuantEngine::operator=(const OctreeQuantEngine& other) {
  if (this != &other) std::memcpy(palette, other.palette, sizeof(palette));
  return *this;
}

void OctreeQuantEngine::releaseRecords() {
  if (!m_records) return;
  // Records left by an engine that never finished are dropped.
  for (std::uint32_t n = 0; n < m_leafCount; ++n) s_Arena.partial[s_Arena.leaves[n].cell] = 0;
  std::memset(s_Arena.exists, 0, kExistsWords * sizeof(std::uint64_t));
  m_leafCount = 0;
  m_records = false;
  s_Arena.recordsTaken = false;
}

OctreeQuantEngine::~OctreeQuantEngine() {
  releaseRecords();
  FreePool();
  GiveBackEntries(heap);
}

void OctreeQuantEngine::work(unsigned char* pixels, unsigned width, unsigned height, unsigned colors) {
  FloatEnvironment env;
  begin();
  const std::uint32_t count = width * height;  // a 32-bit product: the pixel count wraps with it
  if (count == 0) return;
  add(pixels, count);
  finish(colors);
}

void OctreeQuantEngine::begin() {
  releaseRecords();
  GiveBackEntries(heap);
  // The pool is process-wide and its nodes are only needed inside work, so blocks left by an
  // earlier engine that was not destroyed yet can go now rather than leak.
  FreePool();
  m_noTree = false;
  m_foldRecords = false;
  m_treeless = false;
  m_pathKnown = false;
  m_meanSums[0] = m_meanSums[1] = m_meanSums[2] = 0;
  m_meanCount = 0;

  oct_node_t* block = TakeBlock();
  if (!block) {
    root = nullptr;
    m_noTree = true;
    return;
  }
  block[0].parent = nullptr;
  pool = block;
  len = kNodesPerBlock - 2;
  root = block + (kNodesPerBlock - 1);

  // A heap array left by an earlier build saves growing this one step by step.
  if (s_Arena.spareEntries) {
    heap.entries = s_Arena.spareEntries;
    heap.keys = s_Arena.spareKeys;
    heap.capacity = s_Arena.spareCapacity;
    s_Arena.spareEntries = nullptr;
    s_Arena.spareKeys = nullptr;
    s_Arena.spareCapacity = 0;
  }
  if (!s_Arena.recordsTaken) {
    if (!s_Arena.partial)
      s_Arena.partial = static_cast<std::uint32_t*>(g_OctreeAllocator.allocateBlock(kCellCount, sizeof(std::uint32_t)));
    if (s_Arena.partial && !s_Arena.leafOfPath)
      s_Arena.leafOfPath =
          static_cast<std::uint32_t*>(g_OctreeAllocator.allocateBlock(kCellCount, sizeof(std::uint32_t)));
    if (s_Arena.leafOfPath && !s_Arena.exists)
      s_Arena.exists =
          static_cast<std::uint64_t*>(g_OctreeAllocator.allocateBlock(kExistsWords, sizeof(std::uint64_t)));
    if (s_Arena.exists) {
      s_Arena.recordsTaken = true;
      m_records = true;
      m_leafCount = 0;
      m_pixels = 0;
    }
  }
}

void OctreeQuantEngine::keepOut(const unsigned char* pixel) {
  m_meanSums[0] += pixel[0];
  m_meanSums[1] += pixel[1];
  m_meanSums[2] += pixel[2];
  ++m_meanCount;
}

}  // namespace ImageLib
