// The tree made in one go once the pixels are added: every node the walks counted, numbered depth
// first, with the records the fold works on; the subtrees below depth 3 made on the workers.
#include "OctreeQuantEngine.h"

#include <cstring>

#include "WorkerPool.h"
#include "detail/OctreeArena.h"
#include "detail/OctreeCarver.h"
#include "detail/OctreeCells.h"
#include "detail/OctreeHeap.h"

namespace ImageLib {

using namespace detail;

namespace {

// A node's kids that exist: the eight bits of its path's kids at the next depth.
inline std::uint32_t KidsOf(const std::uint64_t* exists, int depth, std::uint32_t path) {
  const std::uint32_t first = path << 3;
  return std::uint32_t(exists[kExistsOffset[depth + 1] + (first >> 6)] >> (first & 63)) & 0xFFu;
}

// How many nodes lie below a node of depth `depth` (its descendants, not itself), down to depth
// `deepest`.
std::uint64_t NodesBelow(const std::uint64_t* exists, int depth, std::uint32_t path, int deepest = 7) {
  std::uint64_t n = 0;
  for (int d = depth + 1; d <= deepest; ++d) {
    const int shift = 3 * (d - depth);
    const std::uint64_t first = std::uint64_t(path) << shift, count = std::uint64_t(1) << shift;
    const std::uint64_t* words = exists + kExistsOffset[d];
    if (count < 64) {
      n += static_cast<std::uint64_t>(
          __builtin_popcountll((words[first >> 6] >> (first & 63)) & ((std::uint64_t(1) << count) - 1)));
    } else {
      for (std::uint64_t w = first >> 6; w < (first + count) >> 6; ++w)
        n += static_cast<std::uint64_t>(__builtin_popcountll(words[w]));
    }
  }
  return n;
}

// The leaves a subtree is still to make, ahead of the one being made, in the order they are made
// (their paths' order): what making a leaf reads is scattered over the records of addKeys, so it
// is fetched in two steps, far ahead what the leaf's path gives, nearer what its record gives.
class LeavesAhead {
public:
  // The leaves of paths first .. end-1; foldHeap null when the fold has no records.
  LeavesAhead(const std::uint64_t* exists, std::uint32_t first, std::uint32_t end, FoldSlot* foldHeap)
      : m_far{exists + kExistsOffset[7], first, end}, m_near(m_far), m_foldHeap(foldHeap) {
    for (int i = 0; i < kFar; ++i) fetchFar();
    for (int i = 0; i < kNear; ++i) fetchNear();
  }
  // One leaf made.
  void step() {
    fetchFar();
    fetchNear();
  }

private:
  static constexpr int kFar = 32, kNear = 12;
  struct Cursor {
    const std::uint64_t* bits;
    std::uint32_t next, end;
    bool find(std::uint32_t& path) {
      while (next < end) {
        const std::uint64_t word = bits[next >> 6] >> (next & 63);
        if (word) {
          path = next + static_cast<std::uint32_t>(__builtin_ctzll(word));
          next = path + 1;
          return path < end;
        }
        next = (next | 63) + 1;
      }
      return false;
    }
  };
  Cursor m_far, m_near;
  FoldSlot* m_foldHeap;
  void fetchFar() {
    std::uint32_t path;
    if (m_far.find(path)) __builtin_prefetch(&s_Arena.leaves[s_Arena.leafOfPath[path]]);
  }
  void fetchNear() {
    std::uint32_t path;
    if (m_near.find(path)) {
      const LeafRecord& leaf = s_Arena.leaves[s_Arena.leafOfPath[path]];
      const std::uint32_t pos = leaf.pos;
      __builtin_prefetch(&s_Arena.partial[leaf.cell], 1);
      __builtin_prefetch(&s_Arena.slots[pos]);
      if (m_foldHeap) __builtin_prefetch(&m_foldHeap[pos], 1);
    }
  }
};

}  // namespace

void OctreeQuantEngine::makeNode(oct_node_t* node, std::uint32_t number, oct_node_t* parent, std::uint32_t parentNumber,
                                 unsigned kidIndex, int depth, std::uint32_t path) {
  // Every field: the blocks were not cleared. Without nodes (see finishPalette), the records
  // and the sums alone.
  if (node) {
    *node = oct_node_t{};
    node->kidIndex = static_cast<std::uint8_t>(kidIndex);
    node->depth = static_cast<std::uint8_t>(depth);
    node->parent = parent;
    parent->kids[kidIndex] = node;
    ++parent->kidCount;
  }
  FoldRecord* const records = m_foldRecords ? s_Arena.foldRecords : nullptr;
  if (records) {
    records[number] =
        FoldRecord{parentNumber, 0, 0, 0, static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(kidIndex), 0};
    ++records[parentNumber].kidCount;
  }
  if (depth < 7) {
    if (!node) s_Arena.foldSums[number] = FoldSums{0, 0, 0};
    return;
  }
  // A leaf: the pixels counted into it and those still in its cell's record.
  const LeafRecord& leaf = s_Arena.leaves[s_Arena.leafOfPath[path]];
  const std::uint32_t record = s_Arena.partial[leaf.cell];
  s_Arena.partial[leaf.cell] = 0;
  const std::uint32_t count32 = 128 * s_Arena.slots[leaf.pos].key + (record & 0xFF);
  const std::uint64_t count = count32;
  const FoldSums sums{2 * ((leaf.cell >> 14) & 0x7F) * count + leaf.odd[0] + ((record >> 8) & 0xFF),
                      2 * ((leaf.cell >> 7) & 0x7F) * count + leaf.odd[1] + ((record >> 16) & 0xFF),
                      2 * (leaf.cell & 0x7F) * count + leaf.odd[2] + (((record >> 24) - (kHasLeaf >> 24)) & 0xFF)};
  if (node) {
    node->count = count32;
    node->redSum = sums.red;
    node->greenSum = sums.green;
    node->blueSum = sums.blue;
    node->flags = kNodeQueued;
    node->heapPos = leaf.pos;
  } else {
    s_Arena.foldSums[number] = sums;
  }
  if (records) {
    records[number].count = count32;
    records[number].flags = kNodeQueued;
    records[number].heapPos = leaf.pos;
    s_Arena.foldHeap[leaf.pos] = FoldSlot{KeyOf(records[number]), number, parentNumber};
  } else {
    heap.entries[leaf.pos] = node;
    heap.keys[leaf.pos] = KeyOf(node);
  }
}

void OctreeQuantEngine::buildTree() {
  // Every node the walks counted, made depth first, so that a node and its kids lie side by
  // side. The levels down to depth 3 are made here; the subtrees below the depth-3 nodes, each
  // with nodes set aside for it in that order, are made by the workers, a subtree at a time.
  constexpr int kSplit = 3;
  static_assert(sizeof(m_subtreeEnds) / sizeof(m_subtreeEnds[0]) == 1u << (3 * kSplit));
  const std::uint64_t* const exists = s_Arena.exists;
  struct Subtree {
    oct_node_t* node;
    std::uint32_t number;
    std::uint32_t path;
    std::uint64_t first;      // its first node, counted from the newest block's top
    std::uint64_t firstLeaf;  // where its leaves' numbers start when the nodes are not made
  };
  Subtree subtrees[1u << (3 * kSplit)];
  std::uint32_t subtreeCount = 0;

  // Makes the nodes below `top`, a node of depth `depth`, depth first, down to depth `until`,
  // taking them from `nodes`; the nodes made at depth `until` go to `reached`.
  // A node's number is one more than its place in that order (the root's is 0). When the nodes
  // are not made, a subtree's leaves are numbered after its other nodes instead: the fold reads
  // the records of the nodes with kids most, which then lie together.
  auto makeBelow = [this, exists](oct_node_t* top, std::uint32_t topNumber, int depth, std::uint32_t path, int until,
                                  Carver& nodes, auto&& reached, LeavesAhead* ahead = nullptr) {
    struct Level {
      oct_node_t* node;
      std::uint32_t number;
      std::uint32_t path;
      std::uint32_t kids;  // still to make, one bit each
    };
    Level stack[8];
    const int base = depth;
    stack[depth] = Level{top, topNumber, path, KidsOf(exists, depth, path)};
    while (depth >= base) {
      Level& level = stack[depth];
      if (level.kids == 0) {
        --depth;
        continue;
      }
      const unsigned i = static_cast<unsigned>(__builtin_ctz(level.kids));
      level.kids &= level.kids - 1;
      const std::uint32_t kidPath = (level.path << 3) | i;
      const auto number = static_cast<std::uint32_t>((m_treeless ? nodes.skip(depth + 1 == 7) : nodes.index) + 1);
      oct_node_t* node = m_treeless ? nullptr : nodes.take();
      if (ahead && depth + 1 == 7) ahead->step();
      makeNode(node, number, level.node, level.number, i, depth + 1, kidPath);
      if (depth + 1 < until) {
        stack[depth + 1] = Level{node, number, kidPath, KidsOf(exists, depth + 1, kidPath)};
        ++depth;
      } else {
        reached(node, number, kidPath);
      }
    }
  };

  // The blocks, newest first, to find where each subtree's nodes start, and the records of the
  // fold. Without room for the list, the subtrees are made one after the other on this thread,
  // the nodes taken in turn; without room for the records, the nodes are folded themselves.
  std::uint64_t blockCount = 0;
  for (const oct_node_t* b = pool; b; b = b->parent) ++blockCount;
  const bool listed = Reserve(s_Arena.blocks, s_Arena.blockCapacity, blockCount);
  if (listed) {
    std::uint64_t b = 0;
    for (oct_node_t* block = pool; block; block = block->parent) s_Arena.blocks[b++] = block;
  }
  m_nodeCount = NodesBelow(exists, 0, 0);
  m_foldRecords = listed && m_nodeCount < kNoParent &&
                  Reserve(s_Arena.foldRecords, s_Arena.foldRecordCapacity, m_nodeCount + 1) &&
                  Reserve(s_Arena.foldSlots, s_Arena.foldCapacity, std::size_t(heap.capacity) + 1 + kSlotsPerLine);
  if (m_foldRecords) {
    // A node's two children, and its four grandchildren, then share a cache line.
    const auto misalign = reinterpret_cast<std::uintptr_t>(s_Arena.foldSlots) % 64;
    s_Arena.foldHeap = s_Arena.foldSlots + (misalign ? (64 - misalign) / sizeof(FoldSlot) : 0);
  }
  m_treeless = m_paletteOnly && m_foldRecords && Reserve(s_Arena.foldSums, s_Arena.foldSumCapacity, m_nodeCount + 1);
  if (m_foldRecords) s_Arena.foldRecords[0] = FoldRecord{kNoParent, root->count, 0, 0, 0, 0, 0};
  if (m_treeless) s_Arena.foldSums[0] = FoldSums{root->redSum, root->greenSum, root->blueSum};

  Carver carver{pool, Carver::Top(pool), 0};
  makeBelow(root, 0, 0, 0, kSplit, carver, [&](oct_node_t* node, std::uint32_t number, std::uint32_t path) {
    subtrees[subtreeCount++] = Subtree{node, number, path, 0, 0};
  });
  std::uint64_t made = carver.index;
  m_topNodes = made;
  for (std::uint32_t u = 0; u < subtreeCount; ++u) {
    subtrees[u].first = made;
    subtrees[u].firstLeaf = made + NodesBelow(exists, kSplit, subtrees[u].path, 6);
    made += NodesBelow(exists, kSplit, subtrees[u].path);
    m_subtreeEnds[u] = made;
  }
  m_subtreeCount = subtreeCount;

  auto makeSubtree = [&](std::uint64_t u, unsigned) {
    Carver taking = listed ? Carver::At(s_Arena.blocks, subtrees[u].first) : carver;
    taking.leafIndex = subtrees[u].firstLeaf;
    const int below = 3 * (7 - kSplit);
    LeavesAhead ahead(exists, subtrees[u].path << below, (subtrees[u].path + 1) << below,
                      m_foldRecords ? s_Arena.foldHeap : nullptr);
    makeBelow(
        subtrees[u].node, subtrees[u].number, kSplit, subtrees[u].path, 7, taking,
        [](oct_node_t*, std::uint32_t, std::uint32_t) {}, &ahead);
    if (!listed) carver = taking;
  };
  if (listed)
    ::ImageLib::detail::ForEachItem(subtreeCount, m_pixels, makeSubtree);
  else
    for (std::uint32_t u = 0; u < subtreeCount; ++u) makeSubtree(u, 0);

  std::memset(s_Arena.exists, 0, kExistsWords * sizeof(std::uint64_t));
  m_leafCount = 0;
  m_records = false;
  s_Arena.recordsTaken = false;
}

}  // namespace ImageLib
