// The fold: the least important nodes folded into their parents until at most N remain, over the
// nodes' records where the build made them, then the nodes brought up to date and the palette read
// off the nodes that remain.
#include "OctreeQuantEngine.h"

#include "WorkerPool.h"
#include "detail/OctreeArena.h"
#include "detail/OctreeCarver.h"
#include "detail/OctreeHeap.h"

namespace ImageLib {

using namespace detail;

namespace {

// Folds the least important nodes into their parents until at most `keep` - 1 are queued, over
// `heap` (a form of OctreeHeap.h; positions as Positions::OfParents). `reserve` makes room for one
// more entry (false when there is none).
template <class H, class R>
void Fold(H& heap, std::uint64_t keep, R reserve) {
  while (heap.size() > keep) {
    const typename H::Item node = Pop(heap);
    heap.prefetchFirst();
    if (!heap.hasParent(node)) {
      // Only the root has no parent, and it comes out only when colors is 0. Put it back:
      // the callers expect a palette.
      heap.flagsOf(node) &= static_cast<std::uint8_t>(~kNodeQueued);
      if (reserve()) {
        heap.flagsOf(node) |= kNodeQueued;
        Push(heap, node, heap.keyOf(node));
      }
      break;
    }
    const typename H::Item parent = heap.parentOf(node);
    heap.foldInto(node, parent);
    // heap_add. A queued parent's key has just fallen (one kid fewer outweighs any count),
    // so its re-sift's way down stops where it starts: it only climbs.
    if (heap.flagsOf(parent) & kNodeQueued) {
      SiftUp(heap, heap.positionOf(parent), parent, heap.keyOf(parent));
    } else if (reserve()) {
      heap.flagsOf(parent) |= kNodeQueued;
      Push(heap, parent, heap.keyOf(parent));
    }
  }
}

// A palette entry: the mean of `count` pixels whose bytes add up to the sums, opaque.
inline Pixel32 MeanColour(std::uint64_t red, std::uint64_t green, std::uint64_t blue, std::uint64_t count) {
  const double inverse = 1.0 / double(count);
  return Pixel32{1.0f, float(double(red) * inverse / 255.0), float(double(green) * inverse / 255.0),
                 float(double(blue) * inverse / 255.0)};
}

}  // namespace

void OctreeQuantEngine::settleFold(std::uint32_t queued) {
  // The nodes as folding them would have left them. Numbers follow the order the tree was made
  // in, depth first, so every node's descendants come after it: going backwards, a node's sums
  // are whole (its own pixels and those of every kid folded into it) before they are added to
  // its parent. Sums are integers, so adding them up here gives what the fold would have.
  const FoldRecord* const records = s_Arena.foldRecords;
  oct_node_t* const* const blocks = s_Arena.blocks;
  auto nodeOf = [&](std::uint32_t number) -> oct_node_t* {
    return number == 0 ? root : Carver::NodeAt(blocks, number - 1);
  };
  // Numbers first .. end-1, backwards.
  FoldSums* const sums = s_Arena.foldSums;
  auto settle = [&](std::uint64_t first, std::uint64_t end) {
    if (m_treeless) {
      // Only the sums are wanted.
      for (std::uint64_t number = end; number-- > first;) {
        const FoldRecord& record = records[number];
        if (record.flags & kRecordFolded) {
          FoldSums& to = sums[record.parent];
          to.red += sums[number].red;
          to.green += sums[number].green;
          to.blue += sums[number].blue;
        }
      }
      return;
    }
    for (std::uint64_t number = end; number-- > first;) {
      const FoldRecord& record = records[number];
      oct_node_t* node = nodeOf(static_cast<std::uint32_t>(number));
      node->count = record.count;
      node->kidCount = record.kidCount;
      node->flags = record.flags & kNodeQueued;
      node->heapPos = record.heapPos;
      if (record.flags & kRecordFolded) {
        oct_node_t* parent = node->parent;
        parent->redSum += node->redSum;
        parent->greenSum += node->greenSum;
        parent->blueSum += node->blueSum;
        parent->kids[node->kidIndex] = nullptr;
      }
    }
  };
  // The subtrees below the levels made first (see buildTree) on the workers: each adds to its
  // own nodes and to its top node alone; then those levels.
  auto subtree = [&](std::uint64_t u, unsigned) {
    settle((u == 0 ? m_topNodes : m_subtreeEnds[u - 1]) + 1, m_subtreeEnds[u] + 1);
  };
  ::ImageLib::detail::ForEachItem(m_subtreeCount, m_pixels, subtree);
  settle(0, m_topNodes + 1);
  if (m_treeless) return;  // the heap's entries are not made either: the palette is read from the records
  const FoldSlot* const slots = s_Arena.foldHeap;
  for (std::uint32_t i = 1; i < heap.size; ++i) {
    heap.entries[i] = nodeOf(slots[i].node);
    heap.keys[i] = slots[i].key;
  }
  for (std::uint32_t i = heap.size; i < queued; ++i)
    heap.entries[i] = nullptr;  // pop_heap leaves the slots past the last entry empty
  m_foldRecords = false;
}

void OctreeQuantEngine::finishPalette(unsigned colors) {
  m_paletteOnly = true;
  finish(colors);
  m_paletteOnly = false;
}

void OctreeQuantEngine::finish(unsigned colors) {
  if (m_records) buildTree();
  if (m_noTree || heap.size < 2) {
    if (m_meanCount > 0) palette[0] = MeanColour(m_meanSums[0], m_meanSums[1], m_meanSums[2], m_meanCount);
    return;
  }

  const std::uint64_t keep = std::uint64_t(colors) + 1;
  if (m_foldRecords) {
    // Folded over the records, in a heap of their numbers that buildTree filled; then the
    // nodes are brought up to date and the heap copied back.
    const std::uint32_t queued = heap.size;
    s_Arena.foldHeap[queued].key = kPastLast;  // capacity exceeds size
    FoldHeap folding{s_Arena.foldHeap, s_Arena.foldRecords, queued};
    // The fold reads the records in no order, one miss after another, and the workers that
    // made them hold them in their own caches: asked for in one sweep first, they come in at
    // the memory's pace instead.
    for (std::uint64_t i = 0; i <= m_nodeCount; i += kRecordsPerLine) __builtin_prefetch(&s_Arena.foldRecords[i], 1);
    // A fold frees an entry before it may take one: the copy never outgrows the heap.
    Fold(folding, keep, [] { return true; });
    heap.size = folding.count;
    settleFold(queued);
    if (m_treeless) {
      const std::uint32_t entries = heap.size > 257 ? 257 : heap.size;
      for (std::uint32_t i = 1; i < entries; ++i) {
        const std::uint32_t node = s_Arena.foldHeap[i].node;
        const FoldSums& sums = s_Arena.foldSums[node];
        palette[i - 1] = MeanColour(sums.red, sums.green, sums.blue, s_Arena.foldRecords[node].count);
      }
      m_foldRecords = false;
      m_treeless = false;
      return;
    }
  } else {
    NodeHeap<Positions::OfParents> nodes{&heap};
    heap.keys[heap.size] = kPastLast;  // capacity exceeds size
    Fold(nodes, keep, [&] { return ReserveEntry(&heap); });
  }

  const std::uint32_t entries = heap.size > 257 ? 257 : heap.size;
  for (std::uint32_t i = 1; i < entries; ++i) {
    const oct_node_t* node = heap.entries[i];
    palette[i - 1] = MeanColour(node->redSum, node->greenSum, node->blueSum, node->count);
  }
}

}  // namespace ImageLib
