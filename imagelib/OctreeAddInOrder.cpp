// Adding pixels to the octree on one thread: the pixels' keys, and each key counted into its
// cell's record, in pixel order, with the heap's steps taken where the rules take them.
#include "OctreeQuantEngine.h"

#include "detail/OctreeArena.h"
#include "detail/OctreeCells.h"
#include "detail/OctreeHeap.h"

namespace ImageLib {

using namespace detail;

void OctreeQuantEngine::CellKeys(const Pixel8* pixels, std::uint32_t* keys, std::size_t count) {
  std::size_t i = 0;
#if IMAGELIB_SSE2
  // Four pixels at a time: red in bits 0..7 of each lane, green in 8..15, blue in 16..23.
  const __m128i low7 = _mm_set1_epi32(0x7F), low1 = _mm_set1_epi32(1);
  for (; i + 4 <= count; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
    const __m128i cell = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 1), low7), 14),
                                                   _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 9), low7), 7)),
                                      _mm_and_si128(_mm_srli_epi32(v, 17), low7));
    const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(_mm_and_si128(v, low1), 21),
                                                  _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 8), low1), 22)),
                                     _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(v, 16), low1), 23));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + i), _mm_or_si128(cell, odd));
  }
#endif
  for (; i < count; ++i) {
    const std::uint32_t r = pixels[i].r, g = pixels[i].g, b = pixels[i].b;
    keys[i] = ((r >> 1) << 14) | ((g >> 1) << 7) | (b >> 1) | ((r & 1) << 21) | ((g & 1) << 22) | ((b & 1) << 23);
  }
}

std::uint32_t* OctreeQuantEngine::KeyStorage(std::size_t count) {
  // A 4K frame's keys are 33 MB; beyond 16M pixels the keys are worked out a strip at a time.
  constexpr std::size_t kMaxKeys = std::size_t(1) << 24;
  if (count > kMaxKeys) return nullptr;
  if (!KeepRoom(s_Arena.keys, s_Arena.keyCapacity, count)) return nullptr;
  return s_Arena.keys;
}

void OctreeQuantEngine::add(const unsigned char* pixels, std::size_t count) {
  constexpr std::size_t kStrip = 1024;
  std::uint32_t keys[kStrip];
  for (std::size_t done = 0; done < count;) {
    const std::size_t n = count - done < kStrip ? count - done : kStrip;
    CellKeys(reinterpret_cast<const Pixel8*>(pixels + done * 4), keys, n);
    addKeys(keys, n);
    done += n;
  }
}

bool OctreeQuantEngine::openLeaf(std::uint32_t cell) {
  // The memory a walk from the root would take, at the same moments: a heap entry first, then
  // a node for each level from the first one missing down to the leaf, a new block of the pool
  // whenever the current one is used up; if a block cannot be had, the levels made by this walk
  // are undone (their nodes stay used). The nodes themselves are made when the tree is built.
  if (!ReserveEntry(&heap) || !Reserve(s_Arena.slots, s_Arena.slotCapacity, heap.capacity) ||
      !Reserve(s_Arena.leaves, s_Arena.leafCapacity, std::size_t(m_leafCount) + 1))
    return false;
  std::uint64_t* const exists = s_Arena.exists;
  const std::uint32_t path = PathOf(cell);
  int first = 1;
  while (first < 7 && Exists(exists, first, PathAt(path, first))) ++first;
  for (int depth = first; depth <= 7; ++depth) {
    if (len < 2) {
      oct_node_t* block = TakeBlock(false);
      if (!block) {
        for (int undo = first; undo < depth; ++undo) SetExists(exists, undo, PathAt(path, undo), false);
        return false;
      }
      block[0].parent = pool;
      pool = block;
      len = kNodesPerBlock - 1;
    }
    --len;
    SetExists(exists, depth, PathAt(path, depth), true);
  }

  // heap_add of the new leaf, its key that of one pixel.
  const std::uint32_t n = m_leafCount++;
  s_Arena.leaves[n] = LeafRecord{cell, 0, {0, 0, 0}};
  s_Arena.leafOfPath[path] = n;
  LeafHeap leaves{s_Arena.slots, s_Arena.leaves, heap.size};
  Push(leaves, n, 0u);
  return true;
}

void OctreeQuantEngine::countLeaf(std::uint32_t cell, std::uint32_t record) {
  // 128 more pixels in the leaf: its key, count >> 7, goes up by one, and heap_add re-sifts it.
  const std::uint32_t n = s_Arena.leafOfPath[PathOf(cell)];
  LeafRecord& leaf = s_Arena.leaves[n];
  leaf.odd[0] += (record >> 8) & 0xFF;
  leaf.odd[1] += (record >> 16) & 0xFF;
  leaf.odd[2] += ((record >> 24) - (kHasLeaf >> 24)) & 0xFF;
  LeafHeap leaves{s_Arena.slots, s_Arena.leaves, heap.size};
  Resift(leaves, n, s_Arena.slots[leaf.pos].key + 1);
}

void OctreeQuantEngine::addKeys(const std::uint32_t* keys, std::size_t count) {
  if (!m_records) {
    addOneByOne(keys, count);
    return;
  }
  m_pixels += count;
  addInOrder(keys, count);
}

void OctreeQuantEngine::addInOrder(const std::uint32_t* keys, std::size_t count) {
  // While pixels are added, only the leaves matter: the tree above them is not looked at until
  // it is folded. So the heap here holds leaves by number, with the key of their count, and the
  // nodes are only counted, to take the pool's memory at the very moments the walks would; the
  // tree is made in one go before folding (buildTree). A leaf's key, count >> 7, only moves when
  // its count reaches a multiple of 128: until then a pixel costs one look-up in a 4-byte record
  // per cell and one addition, and the 128th re-sifts the leaf, the step heap_add would take
  // (its re-sift leaves a node whose key has not moved in place). The record of a later pixel
  // is fetched ahead, since a photograph's cells are scattered over the 8 MB of records.
  constexpr std::size_t kAhead = 16;
  std::uint32_t* const partial = s_Arena.partial;
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(&partial[keys[i + kAhead] & kCellMask], 1);
    const std::uint32_t key = keys[i];
    const std::uint32_t cell = key & kCellMask;
    const std::uint32_t before = partial[cell];
    const std::uint32_t after = before + kPartialStep[key >> 21];
    if (before != 0 && (after & 0xFF) != kPartialFlush) [[likely]] {
      partial[cell] = after;
    } else if (before == 0) {
      // The cell's first pixel (or its first since memory ran out for it).
      if (openLeaf(cell)) {
        partial[cell] = kHasLeaf | after;
      } else {
        unsigned char pixel[4];
        BytesOfKey(key, pixel);
        keepOut(pixel);  // out of memory: this pixel does not enter the tree
      }
    } else {
      countLeaf(cell, after);
      partial[cell] = kHasLeaf;
    }
  }
}

}  // namespace ImageLib
