#pragma once
// Internal: the octree builder's min-heap of the nodes that hold pixels, ordered by how little a
// node matters, in the three forms it takes (over nodes, over leaves while pixels are added, over
// the nodes' records while the tree is folded), with its rules written once for all of them.
//
// Everything here has internal linkage, as it had when the stages were one file: each stage's file
// gets its own copy of the sifts, which the compiler fits to its form of the heap.

#include <cstdint>

#include "OctreeQuantEngine.h"
#include "detail/OctreeArena.h"

namespace ImageLib::detail {
namespace {

// Node a comes before node b: fewer kids, then a smaller pixel count shifted right by the depth,
// the shifted counts compared as signed 32-bit numbers. Packed into one unsigned number that
// orders the same way (kids above, the signed count with its sign bit flipped below), so the
// heap compares keys held in an array next to its entries instead of reaching into nodes
// scattered over the pool.
inline std::uint64_t KeyOf(std::uint8_t kidCount, std::uint32_t count, std::uint8_t depth) {
  const auto shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(count >> depth));
  return (std::uint64_t(kidCount) << 32) | (shifted ^ 0x80000000u);
}

inline std::uint64_t KeyOf(const oct_node_t* n) { return KeyOf(n->kidCount, n->count, n->depth); }
inline std::uint64_t KeyOf(const FoldRecord& n) { return KeyOf(n.kidCount, n.count, n.depth); }

// The heap's rules, written once for every form the heap takes (below). A form H gives size(),
// keyAt(i), move(from, to) (the entry at `from` to slot `to`, its position recorded), put(i, item,
// key), vacate(i) (the slot past the last entry after a pop), positionOf(item) and grow() (one
// more entry; returns the old size). With kLargestPastLast, the slot past the last entry always
// holds a key after every other, so a missing second child needs no test.
template <class H>
void SiftDown(H& h, std::uint32_t n, typename H::Item item, typename H::Key key) {
  using Key = typename H::Key;
  if constexpr (H::kLargestPastLast) {
    // Two levels a step while all four grandchildren can be read (the slot past the last entry
    // holds the largest key): the kids' and grandkids' keys are loaded together and the
    // grandchild picked from them, so a step waits on one round of loads instead of two. The
    // choices, moves and stopping point are those of two single steps below.
    while (4 * std::uint64_t(n) + 3 <= h.size()) {
      const std::uint32_t c = n * 2;
      const Key a = h.keyAt(c), b = h.keyAt(c + 1);
      const Key g0 = h.keyAt(2 * c), g1 = h.keyAt(2 * c + 1), g2 = h.keyAt(2 * c + 2), g3 = h.keyAt(2 * c + 3);
      const bool right = a > b;
      const std::uint32_t m = c + static_cast<std::uint32_t>(right);
      const Key left = right ? g2 : g0, rightKid = right ? g3 : g1;
      const bool rightBelow = left > rightKid;
      const std::uint32_t g = 2 * m + static_cast<std::uint32_t>(rightBelow);
      if (key <= (right ? b : a)) {
        h.put(n, item, key);
        return;
      }
      h.move(m, n);
      if (key <= (rightBelow ? rightKid : left)) {
        h.put(m, item, key);
        return;
      }
      h.move(g, m);
      n = g;
    }
  }
  for (;;) {
    std::uint32_t m = n * 2;
    if (m >= h.size()) break;
    if constexpr (H::kLargestPastLast) {
      // Which child comes first cannot be foreseen: computed rather than branched on.
      m += static_cast<std::uint32_t>(h.keyAt(m) > h.keyAt(m + 1));
    } else if (m + 1 < h.size() && h.keyAt(m) > h.keyAt(m + 1)) {
      ++m;
    }
    if (key <= h.keyAt(m)) break;
    h.move(m, n);
    n = m;
  }
  h.put(n, item, key);
}

template <class H>
void SiftUp(H& h, std::uint32_t n, typename H::Item item, typename H::Key key) {
  while (n > 1) {
    const std::uint32_t up = n / 2;
    if (key >= h.keyAt(up)) break;
    h.move(up, n);
    n = up;
  }
  h.put(n, item, key);
}

// heap_add for an item not yet queued (once there is room for it), and for one already queued,
// whose key may have moved either way.
template <class H>
void Push(H& h, typename H::Item item, typename H::Key key) {
  SiftUp(h, h.grow(), item, key);
}

template <class H>
void Resift(H& h, typename H::Item item, typename H::Key key) {
  SiftDown(h, h.positionOf(item), item, key);
  SiftUp(h, h.positionOf(item), item, key);
}

// pop_heap: the first item; the last one moves to the top and sinks.
template <class H>
typename H::Item Pop(H& h) {
  const typename H::Item first = h.itemAt(1);
  const std::uint32_t last = h.size() - 1;
  const typename H::Item moved = h.itemAt(last);
  const typename H::Key movedKey = h.keyAt(last);
  h.vacate(last);
  if (last > 1) SiftDown(h, 1, moved, movedKey);
  return first;
}

// Node positions: while pixels are added every queued node is a leaf that may be re-sifted, so
// every move records the moved node's position. While the tree is folded only a node that still
// has kids can be queued again (when another kid folds into it); a childless node never is, so
// its position is never read again and the fold skips writing it: the nodes lie scattered over
// memory, and those writes would be much of a fold's memory traffic.
enum class Positions { All, OfParents };

// The key held past the last entry while folding: after every node's.
constexpr std::uint64_t kPastLast = ~std::uint64_t(0);

// The heap of nodes itself.
template <Positions kKeep>
struct NodeHeap {
  using Item = oct_node_t*;
  using Key = std::uint64_t;
  static constexpr bool kLargestPastLast = kKeep == Positions::OfParents;
  node_heap* h;

  std::uint32_t size() const { return h->size; }
  Key keyAt(std::uint32_t i) const { return h->keys[i]; }
  Item itemAt(std::uint32_t i) const { return h->entries[i]; }
  void move(std::uint32_t from, std::uint32_t to) {
    h->entries[to] = h->entries[from];
    h->keys[to] = h->keys[from];
    if (kKeep == Positions::All || (h->keys[to] >> 32) != 0) h->entries[to]->heapPos = to;
  }
  void put(std::uint32_t i, Item p, Key key) {
    h->entries[i] = p;
    h->keys[i] = key;
    p->heapPos = i;
  }
  void vacate(std::uint32_t i) {
    h->entries[i] = nullptr;
    if constexpr (kLargestPastLast) h->keys[i] = kPastLast;
    h->size = i;
  }
  std::uint32_t positionOf(Item p) const { return p->heapPos; }
  std::uint32_t grow() { return h->size++; }

  void prefetchFirst() const {}

  static bool hasParent(Item p) { return p->parent != nullptr; }
  static Item parentOf(Item p) { return p->parent; }
  static void foldInto(Item p, Item parent) {
    parent->count += p->count;
    parent->redSum += p->redSum;
    parent->greenSum += p->greenSum;
    parent->blueSum += p->blueSum;
    --parent->kidCount;
    parent->kids[p->kidIndex] = nullptr;
  }
  static std::uint8_t& flagsOf(Item p) { return p->flags; }
  static Key keyOf(Item p) { return KeyOf(p); }
};

// The heap while the tree is folded, over the nodes' records (see FoldRecord). An item is a node's
// number with its parent's in the high half, as the slots hold them.
struct FoldHeap {
  using Item = std::uint64_t;
  using Key = std::uint64_t;
  static constexpr bool kLargestPastLast = true;
  FoldSlot* slots;
  FoldRecord* records;
  std::uint32_t count;

  static std::uint32_t NodeOf(Item item) { return static_cast<std::uint32_t>(item); }
  static Item ItemOf(std::uint32_t node, std::uint32_t parent) { return node | std::uint64_t(parent) << 32; }

  std::uint32_t size() const { return count; }
  Key keyAt(std::uint32_t i) const { return slots[i].key; }
  Item itemAt(std::uint32_t i) const { return ItemOf(slots[i].node, slots[i].parent); }
  void move(std::uint32_t from, std::uint32_t to) {
    slots[to] = slots[from];
    if ((slots[to].key >> 32) != 0) records[slots[to].node].heapPos = to;
  }
  void put(std::uint32_t i, Item item, Key key) {
    slots[i] = FoldSlot{key, NodeOf(item), static_cast<std::uint32_t>(item >> 32)};
    records[NodeOf(item)].heapPos = i;
  }
  void vacate(std::uint32_t i) {
    slots[i].key = kPastLast;
    count = i;
  }
  std::uint32_t positionOf(Item item) const { return records[NodeOf(item)].heapPos; }
  std::uint32_t grow() { return count++; }
  // The records the next fold reads, the first node's and its parent's, scattered over
  // megabytes: fetched while this fold goes on.
  void prefetchFirst() const {
    if (count > 1) {
      __builtin_prefetch(&records[slots[1].node], 1);
      if (slots[1].parent != kNoParent) __builtin_prefetch(&records[slots[1].parent], 1);
    }
  }

  // What a fold does to the nodes (see Fold); the pixel sums are added up afterwards.
  static bool hasParent(Item item) { return (item >> 32) != kNoParent; }
  Item parentOf(Item item) const {
    const auto parent = static_cast<std::uint32_t>(item >> 32);
    return ItemOf(parent, records[parent].parent);
  }
  void foldInto(Item item, Item parent) {
    records[NodeOf(parent)].count += records[NodeOf(item)].count;
    --records[NodeOf(parent)].kidCount;
    records[NodeOf(item)].flags |= kRecordFolded;
  }
  std::uint8_t& flagsOf(Item item) { return records[NodeOf(item)].flags; }
  Key keyOf(Item item) const { return KeyOf(records[NodeOf(item)]); }
};

// The heap while pixels are added: leaves by number, with the key of their count (count >> 7),
// which orders as the nodes' keys do (kids 0, counts far below 2^31), so the same moves.
struct LeafHeap {
  using Item = std::uint32_t;
  using Key = std::uint32_t;
  static constexpr bool kLargestPastLast = false;
  LeafSlot* slots;
  LeafRecord* leaves;
  std::uint32_t& count;  // the node heap's size, which the two share

  std::uint32_t size() const { return count; }
  Key keyAt(std::uint32_t i) const { return slots[i].key; }
  Item itemAt(std::uint32_t i) const { return slots[i].leaf; }
  void move(std::uint32_t from, std::uint32_t to) {
    slots[to] = slots[from];
    leaves[slots[to].leaf].pos = to;
  }
  void put(std::uint32_t i, Item leaf, Key key) {
    slots[i] = LeafSlot{key, leaf};
    leaves[leaf].pos = i;
  }
  void vacate(std::uint32_t i) { count = i; }
  std::uint32_t positionOf(Item leaf) const { return leaves[leaf].pos; }
  std::uint32_t grow() { return count++; }
};

// Makes room for one more queued node: size becomes at least 1, and capacity grows by 1024
// until it exceeds size. False, with the heap as it was, when the arrays cannot be reallocated.
[[maybe_unused]] bool ReserveEntry(node_heap* h) {
  if (h->size == 0) h->size = 1;
  if (h->size < h->capacity) return true;
  std::uint64_t capacity = h->capacity;
  while (capacity <= h->size) capacity += 1024;
  if (capacity > 0xFFFFFFFFu) return false;
  void* entries = g_OctreeAllocator.reallocateEntries(h->entries, std::size_t(capacity) * sizeof(oct_node_t*));
  if (!entries) return false;
  h->entries = static_cast<oct_node_t**>(entries);
  void* keys = g_OctreeAllocator.reallocateEntries(h->keys, std::size_t(capacity) * sizeof(std::uint64_t));
  if (!keys) return false;  // the entries are larger than needed now; capacity stays as it was
  h->keys = static_cast<std::uint64_t*>(keys);
  h->capacity = static_cast<std::uint32_t>(capacity);
  return true;
}

}  // namespace
}  // namespace ImageLib::detail
