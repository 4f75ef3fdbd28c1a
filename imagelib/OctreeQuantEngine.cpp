#include "imagelib/OctreeQuantEngine.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "imagelib/FloatEnvironment.h"
#include "imagelib/WorkerPool.h"

namespace ImageLib {

oct_node_t* pool = nullptr;
std::int32_t len = 0;

OctreeAllocator g_OctreeAllocator = {
    [](std::size_t count, std::size_t size) -> void* { return std::calloc(count, size); },
    [](void* entries, std::size_t bytes) -> void* { return std::realloc(entries, bytes); },
};

namespace {

// Memory kept from one quantisation to the next. An effect quantises every frame, and fresh
// memory costs a page fault per 4 KiB on first touch: for a 1080p photograph the tree, the
// records, the keys and the heap come to some 60 MB, and faulting them in every frame costs more
// than the whole build. So blocks the pool frees, the heap's arrays and the build's records are kept here
// (bounded) and handed out again; ReleaseOctreeCaches gives everything back.
constexpr std::size_t kCellCount = std::size_t(1) << 21;  // 7-bit red, green, blue
constexpr std::size_t kMaxSpareBlocks = 160;               // about 36 MB of nodes

// A leaf while pixels are added: its cell, its place in the heap, and how many of the pixels
// already counted into it have an odd red, green and blue byte.
struct LeafRecord {
    std::uint32_t cell;
    std::uint32_t pos;
    std::uint32_t odd[3];
};

// An entry of the heap while pixels are added: a leaf's key (count >> 7) and its number.
struct Slot {
    std::uint32_t key;
    std::uint32_t leaf;
};

// A node while the tree is folded, by its number (the root 0, the others 1, 2, ... in the order
// the tree was made, depth first): what the fold reads and writes of it, 16 bytes beside each
// other instead of the 112 of a node, so that the fold, a chain of dependent steps, finds its
// nodes in the processor's caches. The nodes are brought up to date once the fold is done.
struct FoldRecord {
    std::uint32_t parent; // kNoParent for the root
    std::uint32_t count;
    std::uint32_t heapPos;
    std::uint8_t kidCount;
    std::uint8_t depth;
    std::uint8_t kidIndex;
    std::uint8_t flags; // kNodeQueued, kRecordFolded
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

// A pixel that moves the heap while pixels are added on several workers: its number, its cell
// and its cell's record after it (a count of 1: it opened the cell's leaf; of 128: the record
// goes to the leaf).
struct AddEvent {
    std::uint32_t pixel;
    std::uint32_t cell;
    std::uint32_t record;
};
constexpr std::size_t kEventChunk = 4096;

// Which tree nodes exist, one bit per node of depths 1 to 7 by its path (three bits a level);
// the offsets in words of each depth's bits.
constexpr std::size_t kExistsOffset[8] = {0, 0, 1, 2, 10, 74, 586, 4682};
constexpr std::size_t kExistsWords = 4682 + (kCellCount >> 6);

struct Arena {
    oct_node_t* spareBlocks = nullptr; // linked through node 0's parent, like the pool
    std::size_t spareCount = 0;
    // The records of addKeys: all zero whenever no engine is adding pixels.
    std::uint32_t* partial = nullptr;    // per cell: pixels not yet counted into its leaf
    std::uint32_t* leafOfPath = nullptr; // per path of a leaf: its number (valid where it exists)
    std::uint64_t* exists = nullptr;     // kExistsWords
    bool recordsTaken = false;           // they belong to an engine
    LeafRecord* leaves = nullptr;        // by number, in the order the leaves were opened
    std::size_t leafCapacity = 0;
    Slot* slots = nullptr;               // the heap while pixels are added
    std::size_t slotCapacity = 0;
    oct_node_t** blocks = nullptr;       // the pool's blocks, newest first, while the tree is made
    std::size_t blockCapacity = 0;
    FoldSlot* foldSlots = nullptr;       // the heap while the tree is folded (as allocated)
    std::size_t foldCapacity = 0;
    FoldSlot* foldHeap = nullptr;        // its entries, from the first slot at a cache line's start
    FoldRecord* foldRecords = nullptr;   // the nodes while the tree is folded
    std::size_t foldRecordCapacity = 0;
    FoldSums* foldSums = nullptr;        // their sums, for finishPalette
    std::size_t foldSumCapacity = 0;
    std::uint32_t* keys = nullptr;       // KeyStorage
    std::size_t keyCapacity = 0;
    // Sharing the records out among the workers (addOnWorkers): the keys sorted by list a block
    // at a time, beside each its pixel in the block; per block where each list starts, then how
    // many heap steps each list noted in it, then whether the block is sorted yet; a block's
    // steps by pixel, then in pixel order; the lists' steps, in chunks of kEventChunk linked by
    // chunkNext.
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
    oct_node_t** spareEntries = nullptr; // a heap's arrays
    std::uint64_t* spareKeys = nullptr;
    std::uint32_t spareCapacity = 0;

    ~Arena() { Release(); }

    template <class... T>
    static void FreeAll(T*&... items)
    {
        ((std::free(items), items = nullptr), ...);
    }

    void Release()
    {
        while (spareBlocks) {
            oct_node_t* next = spareBlocks->parent;
            std::free(spareBlocks);
            spareBlocks = next;
        }
        spareCount = 0;
        if (!recordsTaken) {
            FreeAll(partial, leafOfPath, exists, leaves, slots, blocks, foldSlots, foldRecords, foldSums);
            foldHeap = nullptr; // points into foldSlots
            leafCapacity = slotCapacity = blockCapacity = foldCapacity = foldRecordCapacity = foldSumCapacity = 0;
        }
        FreeAll(keys, sortedKeys, sortedPixels, blockStarts, stepsByPixel, events, chunkNext, spareEntries, spareKeys);
        keyCapacity = sortedKeyCapacity = sortedPixelCapacity = blockStartCapacity = stepCapacity = eventCapacity =
            chunkCapacity = 0;
        spareCapacity = 0;
    }
};

Arena s_Arena;

// A block of the pool, zero-filled unless `zeroed` is false (buildTree writes every field of the
// nodes it makes, so the blocks the records take need no clearing).
oct_node_t* TakeBlock(bool zeroed = true)
{
    if (s_Arena.spareBlocks) {
        oct_node_t* block = s_Arena.spareBlocks;
        s_Arena.spareBlocks = block->parent;
        --s_Arena.spareCount;
        if (zeroed)
            std::memset(static_cast<void*>(block), 0, kNodesPerBlock * sizeof(oct_node_t));
        return block;
    }
    return static_cast<oct_node_t*>(g_OctreeAllocator.allocateBlock(kNodesPerBlock, sizeof(oct_node_t)));
}

void GiveBackBlock(oct_node_t* block)
{
    if (s_Arena.spareCount < kMaxSpareBlocks) {
        block->parent = s_Arena.spareBlocks;
        s_Arena.spareBlocks = block;
        ++s_Arena.spareCount;
    } else {
        std::free(block);
    }
}

// Node a comes before node b: fewer kids, then a smaller pixel count shifted right by the depth,
// the shifted counts compared as signed 32-bit numbers. Packed into one unsigned number that
// orders the same way (kids above, the signed count with its sign bit flipped below), so the
// heap compares keys held in an array next to its entries instead of reaching into nodes
// scattered over the pool.
inline std::uint64_t KeyOf(std::uint8_t kidCount, std::uint32_t count, std::uint8_t depth)
{
    const auto shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(count >> depth));
    return (std::uint64_t(kidCount) << 32) | (shifted ^ 0x80000000u);
}

inline std::uint64_t KeyOf(const oct_node_t* n) { return KeyOf(n->kidCount, n->count, n->depth); }
inline std::uint64_t KeyOf(const FoldRecord& n) { return KeyOf(n.kidCount, n.count, n.depth); }

// The heap's rules, written once for the two forms the heap takes: over nodes, and over leaves
// while pixels are added. A form H gives size(), keyAt(i), move(from, to) (the entry at `from`
// to slot `to`, its position recorded), put(i, item, key), vacate(i) (the slot past the last entry
// after a pop), positionOf(item) and grow() (one more entry; returns the old size). With
// kLargestPastLast, the slot past the last entry always holds a key after every other, so a
// missing second child needs no test.
template <class H>
void SiftDown(H& h, std::uint32_t n, typename H::Item item, typename H::Key key)
{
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
        if (m >= h.size())
            break;
        if constexpr (H::kLargestPastLast) {
            // Which child comes first cannot be foreseen: computed rather than branched on.
            m += static_cast<std::uint32_t>(h.keyAt(m) > h.keyAt(m + 1));
        } else if (m + 1 < h.size() && h.keyAt(m) > h.keyAt(m + 1)) {
            ++m;
        }
        if (key <= h.keyAt(m))
            break;
        h.move(m, n);
        n = m;
    }
    h.put(n, item, key);
}

template <class H>
void SiftUp(H& h, std::uint32_t n, typename H::Item item, typename H::Key key)
{
    while (n > 1) {
        const std::uint32_t up = n / 2;
        if (key >= h.keyAt(up))
            break;
        h.move(up, n);
        n = up;
    }
    h.put(n, item, key);
}

// heap_add for an item not yet queued (once there is room for it), and for one already queued,
// whose key may have moved either way.
template <class H>
void Push(H& h, typename H::Item item, typename H::Key key)
{
    SiftUp(h, h.grow(), item, key);
}

template <class H>
void Resift(H& h, typename H::Item item, typename H::Key key)
{
    SiftDown(h, h.positionOf(item), item, key);
    SiftUp(h, h.positionOf(item), item, key);
}

// pop_heap: the first item; the last one moves to the top and sinks.
template <class H>
typename H::Item Pop(H& h)
{
    const typename H::Item first = h.itemAt(1);
    const std::uint32_t last = h.size() - 1;
    const typename H::Item moved = h.itemAt(last);
    const typename H::Key movedKey = h.keyAt(last);
    h.vacate(last);
    if (last > 1)
        SiftDown(h, 1, moved, movedKey);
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
    void move(std::uint32_t from, std::uint32_t to)
    {
        h->entries[to] = h->entries[from];
        h->keys[to] = h->keys[from];
        if (kKeep == Positions::All || (h->keys[to] >> 32) != 0)
            h->entries[to]->heapPos = to;
    }
    void put(std::uint32_t i, Item p, Key key)
    {
        h->entries[i] = p;
        h->keys[i] = key;
        p->heapPos = i;
    }
    void vacate(std::uint32_t i)
    {
        h->entries[i] = nullptr;
        if constexpr (kLargestPastLast)
            h->keys[i] = kPastLast;
        h->size = i;
    }
    std::uint32_t positionOf(Item p) const { return p->heapPos; }
    std::uint32_t grow() { return h->size++; }

    void prefetchFirst() const {}

    static bool hasParent(Item p) { return p->parent != nullptr; }
    static Item parentOf(Item p) { return p->parent; }
    static void foldInto(Item p, Item parent)
    {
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
    void move(std::uint32_t from, std::uint32_t to)
    {
        slots[to] = slots[from];
        if ((slots[to].key >> 32) != 0)
            records[slots[to].node].heapPos = to;
    }
    void put(std::uint32_t i, Item item, Key key)
    {
        slots[i] = FoldSlot{key, NodeOf(item), static_cast<std::uint32_t>(item >> 32)};
        records[NodeOf(item)].heapPos = i;
    }
    void vacate(std::uint32_t i)
    {
        slots[i].key = kPastLast;
        count = i;
    }
    std::uint32_t positionOf(Item item) const { return records[NodeOf(item)].heapPos; }
    std::uint32_t grow() { return count++; }
    // The records the next fold reads, the first node's and its parent's, scattered over
    // megabytes: fetched while this fold goes on.
    void prefetchFirst() const
    {
        if (count > 1) {
            __builtin_prefetch(&records[slots[1].node], 1);
            if (slots[1].parent != kNoParent)
                __builtin_prefetch(&records[slots[1].parent], 1);
        }
    }

    // What a fold does to the nodes (see Fold); the pixel sums are added up afterwards.
    static bool hasParent(Item item) { return (item >> 32) != kNoParent; }
    Item parentOf(Item item) const
    {
        const auto parent = static_cast<std::uint32_t>(item >> 32);
        return ItemOf(parent, records[parent].parent);
    }
    void foldInto(Item item, Item parent)
    {
        records[NodeOf(parent)].count += records[NodeOf(item)].count;
        --records[NodeOf(parent)].kidCount;
        records[NodeOf(item)].flags |= kRecordFolded;
    }
    std::uint8_t& flagsOf(Item item) { return records[NodeOf(item)].flags; }
    Key keyOf(Item item) const { return KeyOf(records[NodeOf(item)]); }
};

// Makes room for one more queued node: size becomes at least 1, and capacity grows by 1024
// until it exceeds size. False, with the heap as it was, when the arrays cannot be reallocated.
bool ReserveEntry(node_heap* h)
{
    if (h->size == 0)
        h->size = 1;
    if (h->size < h->capacity)
        return true;
    std::uint64_t capacity = h->capacity;
    while (capacity <= h->size)
        capacity += 1024;
    if (capacity > 0xFFFFFFFFu)
        return false;
    void* entries = g_OctreeAllocator.reallocateEntries(h->entries, std::size_t(capacity) * sizeof(oct_node_t*));
    if (!entries)
        return false;
    h->entries = static_cast<oct_node_t**>(entries);
    void* keys = g_OctreeAllocator.reallocateEntries(h->keys, std::size_t(capacity) * sizeof(std::uint64_t));
    if (!keys)
        return false; // the entries are larger than needed now; capacity stays as it was
    h->keys = static_cast<std::uint64_t*>(keys);
    h->capacity = static_cast<std::uint32_t>(capacity);
    return true;
}

oct_node_t* NewNode(std::uint8_t kidIndex, std::uint8_t depth, oct_node_t* parent)
{
    if (len < 2) {
        oct_node_t* block = TakeBlock();
        if (!block)
            return nullptr;
        block[0].parent = pool;
        pool = block;
        len = kNodesPerBlock - 1;
    }
    oct_node_t* x = pool + len--;
    x->kidIndex = kidIndex;
    x->depth = depth;
    x->parent = parent;
    if (parent) {
        parent->kids[kidIndex] = x;
        ++parent->kidCount;
    }
    return x;
}

inline unsigned ChildIndex(const unsigned char* pixel, unsigned bit)
{
    return ((pixel[1] & bit) ? 4u : 0u) + ((pixel[0] & bit) ? 2u : 0u) + ((pixel[2] & bit) ? 1u : 0u);
}

// Walks from `node`, at depth `from`, to the depth-7 leaf of the pixel, making the missing nodes;
// the nodes passed at depths from+1 .. 7 go to path[from+1 .. 7] when a path is given. On a failed
// allocation the nodes made by this walk are unlinked again (they stay unused in their block),
// so the tree is left exactly as it was and the caller can drop the pixel.
oct_node_t* WalkAndCreate(oct_node_t* node, const unsigned char* pixel, int from = 0, oct_node_t** path = nullptr)
{
    oct_node_t* made[7];
    int madeCount = 0;
    unsigned bit = 128u >> from;
    for (int depth = from + 1; depth < 8; ++depth, bit >>= 1) {
        const unsigned i = ChildIndex(pixel, bit);
        if (!node->kids[i]) {
            oct_node_t* kid = NewNode(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(depth), node);
            if (!kid) {
                while (madeCount > 0) {
                    oct_node_t* undo = made[--madeCount];
                    undo->parent->kids[undo->kidIndex] = nullptr;
                    --undo->parent->kidCount;
                }
                return nullptr;
            }
            made[madeCount++] = kid;
        }
        node = node->kids[i];
        if (path)
            path[depth] = node;
    }
    return node;
}

inline void AddPixel(oct_node_t* leaf, const unsigned char* pixel)
{
    leaf->redSum += pixel[0];
    leaf->greenSum += pixel[1];
    leaf->blueSum += pixel[2];
    ++leaf->count;
}

constexpr std::uint32_t kCellMask = (1u << 21) - 1;

// The bytes of a pixel's key (alpha, which the build never reads, as 0).
inline void BytesOfKey(std::uint32_t key, unsigned char pixel[4])
{
    pixel[0] = static_cast<unsigned char>(((key >> 13) & 0xFE) | ((key >> 21) & 1));
    pixel[1] = static_cast<unsigned char>(((key >> 6) & 0xFE) | ((key >> 22) & 1));
    pixel[2] = static_cast<unsigned char>(((key << 1) & 0xFE) | ((key >> 23) & 1));
    pixel[3] = 0;
}

// A cell's record, 0 while the cell has no leaf: the pixels not yet in its leaf (byte 0) and how
// many of them have an odd red, green and blue byte (bytes 1, 2, 3), plus kHasLeaf. A record is
// added to its leaf when it reaches 128 pixels, so the bytes kept hold at most 127 and bit 7 of
// byte 3 is free for kHasLeaf (the 128th pixel may carry that byte past 255; it is read modulo
// 256). What one pixel adds, by the low bits of its key's top byte:
constexpr std::uint32_t kPartialStep[8] = {
    0x00000001, 0x00000101, 0x00010001, 0x00010101, 0x01000001, 0x01000101, 0x01010001, 0x01010101,
};
constexpr std::uint32_t kHasLeaf = 0x80000000u;
constexpr std::uint32_t kPartialFlush = 128; // = 1 << depth of a leaf: its heap key moves every 128 pixels

// Bit k of a 7-bit value moved to bit 3k.
constexpr auto kSpread = [] {
    struct Table {
        std::uint32_t v[128];
        constexpr std::uint32_t operator[](std::uint32_t i) const { return v[i]; }
    } t{};
    for (std::uint32_t value = 0; value < 128; ++value)
        for (int bit = 0; bit < 7; ++bit)
            t.v[value] |= ((value >> bit) & 1u) << (3 * bit);
    return t;
}();

// A cell's path from the root: the child index of each level, 4 * green + 2 * red + blue of the
// level's bit, the first level in the top three bits. The path of a node of depth d is the top
// 3d bits of its leaves' paths.
inline std::uint32_t PathOf(std::uint32_t cell)
{
    return (kSpread[(cell >> 7) & 0x7F] << 2) | (kSpread[cell >> 14] << 1) | kSpread[cell & 0x7F];
}

inline std::uint32_t PathAt(std::uint32_t path, int depth) { return path >> (3 * (7 - depth)); }

inline bool Exists(const std::uint64_t* exists, int depth, std::uint32_t path)
{
    return (exists[kExistsOffset[depth] + (path >> 6)] >> (path & 63)) & 1u;
}

inline void SetExists(std::uint64_t* exists, int depth, std::uint32_t path, bool on)
{
    std::uint64_t& word = exists[kExistsOffset[depth] + (path >> 6)];
    const std::uint64_t bit = std::uint64_t(1) << (path & 63);
    word = on ? (word | bit) : (word & ~bit);
}

// The heap while pixels are added: leaves by number, with the key of their count (count >> 7),
// which orders as the nodes' keys do (kids 0, counts far below 2^31), so the same moves.
struct LeafHeap {
    using Item = std::uint32_t;
    using Key = std::uint32_t;
    static constexpr bool kLargestPastLast = false;
    Slot* slots;
    LeafRecord* leaves;
    std::uint32_t& count; // the node heap's size, which the two share

    std::uint32_t size() const { return count; }
    Key keyAt(std::uint32_t i) const { return slots[i].key; }
    Item itemAt(std::uint32_t i) const { return slots[i].leaf; }
    void move(std::uint32_t from, std::uint32_t to)
    {
        slots[to] = slots[from];
        leaves[slots[to].leaf].pos = to;
    }
    void put(std::uint32_t i, Item leaf, Key key)
    {
        slots[i] = Slot{key, leaf};
        leaves[leaf].pos = i;
    }
    void vacate(std::uint32_t i) { count = i; }
    std::uint32_t positionOf(Item leaf) const { return leaves[leaf].pos; }
    std::uint32_t grow() { return count++; }
};

// Folds the least important nodes into their parents until at most `keep` - 1 are queued, over
// `heap` (a form as above; positions as Positions::OfParents). `reserve` makes room for one more
// entry (false when there is none).
template <class H, class R>
void Fold(H& heap, std::uint64_t keep, R reserve)
{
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

// Grows one of the arrays of records to hold at least `count` items.
template <class T>
bool Reserve(T*& items, std::size_t& capacity, std::size_t count)
{
    if (count <= capacity)
        return true;
    std::size_t grown = capacity ? capacity : 65536;
    while (grown < count)
        grown *= 2;
    void* moved = g_OctreeAllocator.reallocateEntries(items, grown * sizeof(T));
    if (!moved)
        return false;
    items = static_cast<T*>(moved);
    capacity = grown;
    return true;
}

// Room for `count` items in one of the library's own arrays (malloc, not the tree's allocator, so
// that the tree asks for memory at the same moments whatever these take), kept from one build to
// the next; the contents are not kept. False, with no room, when it cannot be had.
template <class T>
bool KeepRoom(T*& items, std::size_t& capacity, std::size_t count)
{
    if (count <= capacity)
        return true;
    std::free(items);
    items = static_cast<T*>(std::malloc(count * sizeof(T)));
    capacity = items ? count : 0;
    return items != nullptr;
}

void FreePool()
{
    while (pool) {
        oct_node_t* previous = pool->parent;
        GiveBackBlock(pool);
        pool = previous;
    }
    len = 0;
}

void GiveBackEntries(node_heap& heap)
{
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

} // namespace

oct_node_t* node_insert(oct_node_t* root, unsigned char* pixel)
{
    oct_node_t* leaf = WalkAndCreate(root, pixel);
    if (leaf)
        AddPixel(leaf, pixel);
    return leaf;
}

void heap_add(node_heap* heap, oct_node_t* node)
{
    NodeHeap<Positions::All> nodes{heap};
    if (node->flags & kNodeQueued) {
        Resift(nodes, node, KeyOf(node));
    } else if (ReserveEntry(heap)) {
        node->flags |= kNodeQueued;
        Push(nodes, node, KeyOf(node));
    }
}

void heap_release(node_heap* heap)
{
    std::free(heap->entries);
    std::free(heap->keys);
    *heap = {};
}

oct_node_t* pop_heap(node_heap* heap)
{
    if (heap->size < 2)
        return nullptr;
    NodeHeap<Positions::All> nodes{heap};
    return Pop(nodes);
}

OctreeQuantEngine::OctreeQuantEngine(const OctreeQuantEngine& other) : heap{}, root(nullptr)
{
    std::memcpy(palette, other.palette, sizeof(palette));
}

OctreeQuantEngine& OctreeQuantEngine::operator=(const OctreeQuantEngine& other)
{
    if (this != &other)
        std::memcpy(palette, other.palette, sizeof(palette));
    return *this;
}

void ReleaseOctreeCaches() { s_Arena.Release(); }

void OctreeQuantEngine::releaseRecords()
{
    if (!m_records)
        return;
    // Records left by an engine that never finished are dropped.
    for (std::uint32_t n = 0; n < m_leafCount; ++n)
        s_Arena.partial[s_Arena.leaves[n].cell] = 0;
    std::memset(s_Arena.exists, 0, kExistsWords * sizeof(std::uint64_t));
    m_leafCount = 0;
    m_records = false;
    s_Arena.recordsTaken = false;
}

OctreeQuantEngine::~OctreeQuantEngine()
{
    releaseRecords();
    FreePool();
    GiveBackEntries(heap);
}

void OctreeQuantEngine::work(unsigned char* pixels, unsigned width, unsigned height, unsigned colors)
{
    FloatEnvironment env;
    begin();
    const std::uint32_t count = width * height; // a 32-bit product: the pixel count wraps with it
    if (count == 0)
        return;
    add(pixels, count);
    finish(colors);
}

void OctreeQuantEngine::begin()
{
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
            s_Arena.exists = static_cast<std::uint64_t*>(g_OctreeAllocator.allocateBlock(kExistsWords, sizeof(std::uint64_t)));
        if (s_Arena.exists) {
            s_Arena.recordsTaken = true;
            m_records = true;
            m_leafCount = 0;
            m_pixels = 0;
        }
    }
}

void OctreeQuantEngine::CellKeys(const Pixel8* pixels, std::uint32_t* keys, std::size_t count)
{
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

std::uint32_t* OctreeQuantEngine::KeyStorage(std::size_t count)
{
    // A 4K frame's keys are 33 MB; beyond 16M pixels the keys are worked out a strip at a time.
    constexpr std::size_t kMaxKeys = std::size_t(1) << 24;
    if (count > kMaxKeys)
        return nullptr;
    if (!KeepRoom(s_Arena.keys, s_Arena.keyCapacity, count))
        return nullptr;
    return s_Arena.keys;
}

oct_node_t* OctreeQuantEngine::findOrCreateLeaf(const unsigned char* pixel)
{
    // Start from the deepest node this pixel shares with the last one looked up: neighbours
    // have near colours, so most walks start a level or two above the leaf, or at it. (Nothing
    // is taken out of the tree while pixels are added, so the remembered nodes stay valid.)
    oct_node_t* path[8];
    int depth = 0;
    path[0] = root;
    if (m_pathKnown) {
        const unsigned differ =
            ((pixel[0] ^ m_pathPixel[0]) | (pixel[1] ^ m_pathPixel[1]) | (pixel[2] ^ m_pathPixel[2])) & 0xFEu;
        depth = differ ? __builtin_clz(differ) - 24 : 7; // equal leading bits of the top seven
        for (int d = 1; d <= depth; ++d)
            path[d] = m_path[d];
    }

    // Walk the existing nodes first; only a pixel that opens a new leaf needs memory, and then a
    // heap entry is reserved before any node is made, so a leaf is never left unqueued.
    oct_node_t* node = path[depth];
    unsigned bit = 128u >> depth;
    for (int d = depth + 1; d < 8; ++d, bit >>= 1) {
        oct_node_t* kid = node->kids[ChildIndex(pixel, bit)];
        if (!kid) {
            if (!ReserveEntry(&heap) || !WalkAndCreate(node, pixel, d - 1, path))
                return nullptr;
            break;
        }
        node = kid;
        path[d] = node;
    }
    for (int d = 0; d < 8; ++d)
        m_path[d] = path[d];
    for (int c = 0; c < 3; ++c)
        m_pathPixel[c] = pixel[c];
    m_pathKnown = true;
    return path[7];
}

void OctreeQuantEngine::add(const unsigned char* pixels, std::size_t count)
{
    constexpr std::size_t kStrip = 1024;
    std::uint32_t keys[kStrip];
    for (std::size_t done = 0; done < count;) {
        const std::size_t n = count - done < kStrip ? count - done : kStrip;
        CellKeys(reinterpret_cast<const Pixel8*>(pixels + done * 4), keys, n);
        addKeys(keys, n);
        done += n;
    }
}

bool OctreeQuantEngine::openLeaf(std::uint32_t cell)
{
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
    while (first < 7 && Exists(exists, first, PathAt(path, first)))
        ++first;
    for (int depth = first; depth <= 7; ++depth) {
        if (len < 2) {
            oct_node_t* block = TakeBlock(false);
            if (!block) {
                for (int undo = first; undo < depth; ++undo)
                    SetExists(exists, undo, PathAt(path, undo), false);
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

void OctreeQuantEngine::countLeaf(std::uint32_t cell, std::uint32_t record)
{
    // 128 more pixels in the leaf: its key, count >> 7, goes up by one, and heap_add re-sifts it.
    const std::uint32_t n = s_Arena.leafOfPath[PathOf(cell)];
    LeafRecord& leaf = s_Arena.leaves[n];
    leaf.odd[0] += (record >> 8) & 0xFF;
    leaf.odd[1] += (record >> 16) & 0xFF;
    leaf.odd[2] += ((record >> 24) - (kHasLeaf >> 24)) & 0xFF;
    LeafHeap leaves{s_Arena.slots, s_Arena.leaves, heap.size};
    Resift(leaves, n, s_Arena.slots[leaf.pos].key + 1);
}

namespace {

// One pixel on its cell's record as addInOrder counts it when every leaf can be opened: 0, or
// the record to hand to the heap when the pixel opens the cell's leaf or completes 128 pixels.
inline std::uint32_t CountPixel(std::uint32_t* partial, std::uint32_t key)
{
    const std::uint32_t cell = key & kCellMask;
    const std::uint32_t before = partial[cell];
    const std::uint32_t after = before + kPartialStep[key >> 21];
    if (before != 0 && (after & 0xFF) != kPartialFlush) [[likely]] {
        partial[cell] = after;
        return 0;
    }
    if (before == 0) {
        partial[cell] = kHasLeaf | after;
        return kHasLeaf | after;
    }
    partial[cell] = kHasLeaf;
    return after;
}

// Workers for sharing out the records: on 3, the extra passes cost more than they save (1080p
// frames, measured). One of them takes the heap's steps; there is a list of cells for each of
// the others, at most kMaxAddLists (more would mostly cost the thread that takes the steps).
constexpr unsigned kMinAddWorkers = 4;
constexpr unsigned kMaxAddLists = 16;

// The list (and so the worker) a cell's pixels go to: by the 64-byte line of its record, so that
// no two workers write to one line, spread by a multiplicative hash (its top byte). `lineOffset`
// is the records' offset in their line.
inline unsigned ListOf(std::uint32_t key, std::uint32_t lineOffset, unsigned lists)
{
    const std::uint32_t line = ((key & kCellMask) + lineOffset) >> 4;
    return (((line * 0x9E3779B1u) >> 24) * lists) >> 8;
}

// A step of waiting for another worker: a pause while it is likely to come soon, then yields,
// which hand the processor over if someone else needs it.
inline void Wait(unsigned spins)
{
    if (spins < 1024)
        ::ImageLib::detail::Pause();
    else
        std::this_thread::yield();
}

// Pixels per block of sorted keys: a block's pixel numbers fit in 16 bits, and its heap steps are
// put in pixel order in buffers that stay in the caches.
constexpr std::uint32_t kSortBlock = 4096;

} // namespace

void OctreeQuantEngine::addKeys(const std::uint32_t* keys, std::size_t count)
{
    if (!m_records) {
        addOneByOne(keys, count);
        return;
    }
    m_pixels += count;
    addInOrder(keys, count);
}

void OctreeQuantEngine::addKeys(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context)
{
    if (m_records && m_pixels == 0 && addOnWorkers(keys, count, make, context)) {
        m_pixels = count;
        return;
    }
    auto piece = [&](std::uint64_t p, unsigned) {
        make(context, p * kSortBlock, std::min<std::size_t>(count, (p + 1) * kSortBlock));
    };
    ::ImageLib::detail::ForEachItem((count + kSortBlock - 1) / kSortBlock, count, piece);
    addKeys(keys, count);
}

void OctreeQuantEngine::addInOrder(const std::uint32_t* keys, std::size_t count)
{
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
        if (i + kAhead < count)
            __builtin_prefetch(&partial[keys[i + kAhead] & kCellMask], 1);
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
                keepOut(pixel); // out of memory: this pixel does not enter the tree
            }
        } else {
            countLeaf(cell, after);
            partial[cell] = kHasLeaf;
        }
    }
}

bool OctreeQuantEngine::addOnWorkers(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context)
{
    // Of addInOrder's work, only the pixels that open a leaf or complete 128 in their cell (some
    // 5% of a photograph's) touch the heap and the pool, whose steps follow the pixel order; the
    // records of different cells do not depend on one another. So the cells are shared out among
    // lists, and the other workers make the keys a block at a time and sort them by list, and
    // count each list's pixels into their records, in pixel order, as addInOrder would if every
    // leaf could be opened, noting the heap's steps; meanwhile this thread takes the steps of all
    // lists in pixel order, a block at a time as they come in. Should a leaf fail to open,
    // the records are worked out again as addInOrder has them at that pixel, and addInOrder
    // carries on from there. The memory of all this is the library's (malloc, kept for the next
    // build), not the tree's: the tree takes its memory at the same moments as addInOrder.
    const unsigned workers = ::ImageLib::detail::WorkersFor(count, kMaxAddLists + 1);
    if (workers < kMinAddWorkers || count >= (std::uint64_t(1) << 32))
        return false;
    const unsigned lists = workers - 1; // one per worker but the one that takes the heap's steps
    const std::size_t blocks = (count + kSortBlock - 1) / kSortBlock;
    // Every cell opens at most once and completes 128 pixels at most count / 128 times in all:
    // that many steps, in chunks, each list starting one.
    const std::size_t cells = count < kCellCount ? count : kCellCount;
    const std::size_t chunks = (cells + count / kPartialFlush) / kEventChunk + 1 + lists;
    const std::size_t perBlock = 2 * kMaxAddLists + 2;
    if (!KeepRoom(s_Arena.sortedKeys, s_Arena.sortedKeyCapacity, count) ||
        !KeepRoom(s_Arena.sortedPixels, s_Arena.sortedPixelCapacity, count) ||
        !KeepRoom(s_Arena.blockStarts, s_Arena.blockStartCapacity, blocks * perBlock) ||
        !KeepRoom(s_Arena.stepsByPixel, s_Arena.stepCapacity, 2 * kSortBlock) ||
        !KeepRoom(s_Arena.events, s_Arena.eventCapacity, chunks * kEventChunk) ||
        !KeepRoom(s_Arena.chunkNext, s_Arena.chunkCapacity, chunks))
        return false;

    std::uint32_t* const partial = s_Arena.partial;
    std::uint32_t* const sortedKeys = s_Arena.sortedKeys;
    std::uint16_t* const sortedPixels = s_Arena.sortedPixels;
    std::uint32_t* const blockStarts = s_Arena.blockStarts;                         // (lists + 1) per block
    std::uint32_t* const blockNoted = blockStarts + blocks * (kMaxAddLists + 1); // lists per block
    AddEvent* const events = s_Arena.events;
    std::uint32_t* const chunkNext = s_Arena.chunkNext;
    const auto lineOffset = static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(partial) & 63) / 4);

    // Keys made and sorted by list a block at a time (a counting sort).
    auto sort = [keys, count, lineOffset, lists, sortedKeys, sortedPixels, blockStarts, make, context](std::size_t b) {
        const std::size_t first = b * kSortBlock;
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(count - first, kSortBlock));
        make(context, first, first + size);
        std::uint32_t start[kMaxAddLists + 1] = {};
        std::uint8_t listOf[kSortBlock];
        for (std::uint32_t j = 0; j < size; ++j) {
            const unsigned l = ListOf(keys[first + j], lineOffset, lists);
            listOf[j] = static_cast<std::uint8_t>(l);
            ++start[l + 1];
        }
        for (unsigned l = 0; l < lists; ++l)
            start[l + 1] += start[l];
        std::copy(start, start + lists + 1, blockStarts + b * (lists + 1));
        for (std::uint32_t j = 0; j < size; ++j) {
            const std::uint32_t at = start[listOf[j]]++;
            sortedKeys[first + at] = keys[first + j];
            sortedPixels[first + at] = static_cast<std::uint16_t>(j);
        }
    };

    // Each list's records, and its heap steps in chunks, linked. A list is counted a block at a
    // time, in order, by whichever worker holds it (`busy`), as far as the blocks are sorted;
    // `done` counts the blocks whose steps it has noted, for the thread that takes them.
    struct alignas(64) List {
        std::atomic<std::size_t> done{0};
        std::atomic<bool> busy{false};
        std::uint32_t firstChunk = 0, chunk = 0, fill = 0;
        bool started = false;
    };
    List list[kMaxAddLists];
    std::uint32_t* const sortedFlags = blockStarts + blocks * (2 * kMaxAddLists + 1); // per block
    std::memset(sortedFlags, 0, blocks * sizeof(std::uint32_t));
    std::atomic<std::size_t> nextSort{0};
    std::atomic<std::uint32_t> nextChunk{0};
    std::atomic<bool> overflow{false};
    auto isSorted = [sortedFlags](std::size_t b) {
        return std::atomic_ref<std::uint32_t>(sortedFlags[b]).load(std::memory_order_acquire) != 0;
    };
    // Counts list l from its next block on, as far as the blocks are sorted. The caller holds it.
    auto countList = [&list, &nextChunk, &overflow, &isSorted, partial, sortedKeys, sortedPixels, blockStarts,
                      blockNoted, events, chunkNext, blocks, lists, chunks](unsigned l) {
        List& mine = list[l];
        if (!mine.started) {
            mine.started = true;
            mine.chunk = mine.firstChunk = nextChunk.fetch_add(1, std::memory_order_relaxed);
            if (mine.chunk >= chunks) {
                // Cannot happen (see chunks); the steps are then left to addInOrder.
                overflow.store(true, std::memory_order_relaxed);
                mine.done.store(blocks, std::memory_order_release);
                return;
            }
        }
        std::uint32_t chunk = mine.chunk, fill = mine.fill;
        // The records, scattered over 8 MB, are fetched some pixels ahead.
        constexpr std::uint32_t kAhead = 48;
        std::size_t b = mine.done.load(std::memory_order_relaxed);
        for (; b < blocks && isSorted(b); ++b) {
            const std::size_t first = b * kSortBlock;
            const std::uint32_t* const listKeys = sortedKeys + first;
            const std::uint32_t begin = blockStarts[b * (lists + 1) + l], end = blockStarts[b * (lists + 1) + l + 1];
            std::uint32_t noted = 0;
            for (std::uint32_t k = begin; k < end; ++k) {
                if (k + kAhead < end)
                    __builtin_prefetch(&partial[listKeys[k + kAhead] & kCellMask], 1);
                const std::uint32_t key = listKeys[k];
                const std::uint32_t record = CountPixel(partial, key);
                if (record == 0) [[likely]]
                    continue;
                if (fill == kEventChunk) {
                    const std::uint32_t more = nextChunk.fetch_add(1, std::memory_order_relaxed);
                    if (more >= chunks) {
                        overflow.store(true, std::memory_order_relaxed);
                        mine.done.store(blocks, std::memory_order_release);
                        return;
                    }
                    chunkNext[chunk] = more;
                    chunk = more;
                    fill = 0;
                }
                const auto pixel = static_cast<std::uint32_t>(first + sortedPixels[first + k]);
                events[std::size_t(chunk) * kEventChunk + fill++] = AddEvent{pixel, key & kCellMask, record};
                ++noted;
            }
            blockNoted[b * lists + l] = noted;
            mine.done.store(b + 1, std::memory_order_release);
        }
        mine.chunk = chunk;
        mine.fill = fill;
    };
    // A helper counts whatever list can go on, and otherwise sorts the next block, until every
    // list is through: the lists follow close behind the sorting, so that the steps can be taken
    // from the first blocks on.
    auto help = [&](unsigned w) {
        for (unsigned spins = 0;;) {
            bool worked = false, finished = true;
            for (unsigned k = 0; k < lists; ++k) {
                const unsigned l = (w + k) % lists;
                const std::size_t next = list[l].done.load(std::memory_order_acquire);
                if (next >= blocks)
                    continue;
                finished = false;
                if (!isSorted(next) || list[l].busy.exchange(true, std::memory_order_acquire))
                    continue;
                countList(l);
                list[l].busy.store(false, std::memory_order_release);
                worked = true;
            }
            if (finished)
                return;
            if (!worked) {
                const std::size_t b = nextSort.fetch_add(1, std::memory_order_relaxed);
                if (b < blocks) {
                    sort(b);
                    std::atomic_ref<std::uint32_t>(sortedFlags[b]).store(1, std::memory_order_release);
                    worked = true;
                }
            }
            if (worked)
                spins = 0;
            else
                Wait(spins++);
        }
    };

    // The heap's steps in pixel order, a block at a time once every list has noted its steps in
    // it: each list's steps in the block put by pixel and read back in pixel order, then taken,
    // with the records their leaves will need fetched a few steps ahead. Stops at the first leaf
    // that cannot be opened, or at the first block not noted for want of room; returns the pixel
    // from which addInOrder must go on (count when all went in).
    std::uint64_t failedAt = count; // the pixel whose leaf could not be opened
    auto takeSteps = [&]() -> std::size_t {
        AddEvent* const byPixel = s_Arena.stepsByPixel;
        AddEvent* const ordered = byPixel + kSortBlock;
        std::uint64_t marks[kSortBlock / 64] = {};
        struct Cursor {
            const AddEvent* at;
            std::uint32_t chunk, left; // left in the chunk
        };
        Cursor cursors[kMaxAddLists];
        bool started[kMaxAddLists] = {};
        std::uint32_t* const leafOfPath = s_Arena.leafOfPath;
        std::uint64_t* const exists = s_Arena.exists;
        constexpr unsigned kAhead = 8, kLeafAhead = 4;
        for (std::size_t b = 0; b < blocks; ++b) {
            const auto first = static_cast<std::uint32_t>(b * kSortBlock);
            for (unsigned l = 0; l < lists; ++l)
                for (unsigned spins = 0; list[l].done.load(std::memory_order_acquire) <= b; ++spins)
                    Wait(spins);
            if (overflow.load(std::memory_order_relaxed))
                return first;
            std::uint32_t n = 0;
            for (unsigned l = 0; l < lists; ++l) {
                Cursor& c = cursors[l];
                if (!started[l]) {
                    started[l] = true;
                    c = Cursor{events + std::size_t(list[l].firstChunk) * kEventChunk, list[l].firstChunk, kEventChunk};
                }
                for (std::uint32_t k = blockNoted[b * lists + l]; k > 0; --k, ++n) {
                    if (c.left == 0) {
                        c.chunk = chunkNext[c.chunk];
                        c.at = events + std::size_t(c.chunk) * kEventChunk;
                        c.left = kEventChunk;
                    }
                    __builtin_prefetch(c.at + 16);
                    const std::uint32_t at = c.at->pixel - first;
                    byPixel[at] = *c.at++;
                    --c.left;
                    marks[at >> 6] |= std::uint64_t(1) << (at & 63);
                }
            }
            for (std::uint32_t word = 0, m = 0; m < n; ++word) {
                for (std::uint64_t bits = marks[word]; bits; bits &= bits - 1)
                    ordered[m++] = byPixel[word * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits))];
                marks[word] = 0;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                if (k + kAhead < n) {
                    const AddEvent& later = ordered[k + kAhead];
                    const std::uint32_t path = PathOf(later.cell);
                    __builtin_prefetch(&leafOfPath[path], 1);
                    if ((later.record & 0xFF) != kPartialFlush) {
                        __builtin_prefetch(&exists[kExistsOffset[7] + (path >> 6)], 1);
                        __builtin_prefetch(&exists[kExistsOffset[6] + (path >> 9)], 1);
                    }
                }
                if (k + kLeafAhead < n && (ordered[k + kLeafAhead].record & 0xFF) == kPartialFlush) {
                    // Its leaf's record, once the leaf's number is in (a number not written yet
                    // fetches in vain, and harmlessly).
                    const std::uint32_t leaf = leafOfPath[PathOf(ordered[k + kLeafAhead].cell)];
                    if (leaf < s_Arena.leafCapacity)
                        __builtin_prefetch(&s_Arena.leaves[leaf], 1);
                }
                const AddEvent& e = ordered[k];
                if ((e.record & 0xFF) == kPartialFlush) {
                    countLeaf(e.cell, e.record);
                } else if (!openLeaf(e.cell)) {
                    failedAt = e.pixel;
                    return e.pixel + std::size_t(1);
                }
            }
        }
        return count;
    };

    // Worker 0, the calling thread, takes the steps while the others sort and count; alone, it
    // sorts and counts first. (The heap and the pool are the calling thread's.)
    std::size_t resume = count;
    auto job = [&help, &takeSteps, &resume](unsigned w, unsigned workers) {
        if (workers == 1)
            help(0);
        else if (w > 0) {
            help(w - 1);
            return;
        }
        resume = takeSteps();
    };
    ::ImageLib::detail::WorkerPool::Run(lists + 1, job);
    if (resume == count)
        return true;

    // From there on, the lists' records are not addInOrder's: every record as addInOrder has it
    // after the pixels before, which all went in as the lists counted them; then addInOrder.
    for (std::size_t i = 0; i < count; ++i)
        partial[keys[i] & kCellMask] = 0;
    for (std::size_t i = 0; i < resume; ++i)
        if (i != failedAt)
            CountPixel(partial, keys[i]);
    if (failedAt != count) {
        unsigned char pixel[4];
        BytesOfKey(keys[failedAt], pixel);
        keepOut(pixel); // out of memory: this pixel does not enter the tree, and its cell has no leaf
    }
    addInOrder(keys + resume, count - resume);
    return true;
}

// Without the records (no memory for them, or no tree at all): every pixel is added to its leaf
// at once, and its leaf re-sifted whenever its key moves.
void OctreeQuantEngine::addOneByOne(const std::uint32_t* keys, std::size_t count)
{
    // The mean of the pixels kept out of the tree is the palette when the tree ends up holding
    // nothing because memory ran out (what folding everything into the root would give). The
    // tree holds nothing only when every pixel was kept out, so summing those pixels alone gives
    // the mean of all of them, without a second pass over every pixel.
    unsigned char pixel[4];
    for (std::size_t i = 0; i < count; ++i) {
        BytesOfKey(keys[i], pixel);
        oct_node_t* leaf = m_noTree ? nullptr : findOrCreateLeaf(pixel);
        if (!leaf) {
            keepOut(pixel); // out of memory: this pixel does not enter the tree
            continue;
        }
        AddPixel(leaf, pixel);
        NodeHeap<Positions::All> nodes{&heap};
        if (!(leaf->flags & kNodeQueued)) {
            leaf->flags |= kNodeQueued;
            Push(nodes, leaf, KeyOf(leaf)); // the entry was reserved when the leaf was made
        } else if (((leaf->count - 1) >> leaf->depth) != (leaf->count >> leaf->depth)) {
            // heap_add's re-sift. While the shifted count stays the same the node's key has not
            // moved and the heap is valid around it, so both sifts would leave it in place; they
            // only run when the key changes, with the same result as running them every time.
            Resift(nodes, leaf, KeyOf(leaf));
        }
    }
}

namespace {

// Nodes taken from the pool's blocks for the tree made after the walks: from the newest block to
// the first, each from its top (the first block's node 2047 is the root). The walks used at least
// as many nodes as the tree has, so the blocks hold them all.
struct Carver {
    oct_node_t* block;
    std::int32_t next;
    std::uint64_t index; // of the node take() hands out next, counted from the newest block's top
    std::uint64_t leafIndex = 0; // of the next leaf, for a tree whose nodes are not made

    static std::int32_t Top(const oct_node_t* block) { return block->parent ? kNodesPerBlock - 1 : kNodesPerBlock - 2; }
    static constexpr std::int32_t kPerBlock = kNodesPerBlock - 2; // in every block but the first

    // The nodes from the k-th on; blocks[i] is the i-th block, newest first.
    static Carver At(oct_node_t* const* blocks, std::uint64_t k)
    {
        oct_node_t* block = blocks[k / kPerBlock];
        return Carver{block, Top(block) - static_cast<std::int32_t>(k % kPerBlock), k};
    }

    // For a tree whose nodes are not made: the next number only, less one. Leaves are numbered
    // from leafIndex, after the other nodes of their subtree.
    std::uint64_t skip(bool leaf) { return leaf ? leafIndex++ : index++; }

    oct_node_t* take()
    {
        if (next < 2) {
            block = block->parent;
            next = Top(block);
        }
        ++index;
        return block + next--;
    }
};

// A node's kids that exist: the eight bits of its path's kids at the next depth.
inline std::uint32_t KidsOf(const std::uint64_t* exists, int depth, std::uint32_t path)
{
    const std::uint32_t first = path << 3;
    return std::uint32_t(exists[kExistsOffset[depth + 1] + (first >> 6)] >> (first & 63)) & 0xFFu;
}

// How many nodes lie below a node of depth `depth` (its descendants, not itself), down to depth
// `deepest`.
std::uint64_t NodesBelow(const std::uint64_t* exists, int depth, std::uint32_t path, int deepest = 7)
{
    std::uint64_t n = 0;
    for (int d = depth + 1; d <= deepest; ++d) {
        const int shift = 3 * (d - depth);
        const std::uint64_t first = std::uint64_t(path) << shift, count = std::uint64_t(1) << shift;
        const std::uint64_t* words = exists + kExistsOffset[d];
        if (count < 64) {
            n += static_cast<std::uint64_t>(__builtin_popcountll((words[first >> 6] >> (first & 63)) & ((std::uint64_t(1) << count) - 1)));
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
        : m_far{exists + kExistsOffset[7], first, end}, m_near(m_far), m_foldHeap(foldHeap)
    {
        for (int i = 0; i < kFar; ++i)
            fetchFar();
        for (int i = 0; i < kNear; ++i)
            fetchNear();
    }
    // One leaf made.
    void step()
    {
        fetchFar();
        fetchNear();
    }

private:
    static constexpr int kFar = 32, kNear = 12;
    struct Cursor {
        const std::uint64_t* bits;
        std::uint32_t next, end;
        bool find(std::uint32_t& path)
        {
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
    void fetchFar()
    {
        std::uint32_t path;
        if (m_far.find(path))
            __builtin_prefetch(&s_Arena.leaves[s_Arena.leafOfPath[path]]);
    }
    void fetchNear()
    {
        std::uint32_t path;
        if (m_near.find(path)) {
            const LeafRecord& leaf = s_Arena.leaves[s_Arena.leafOfPath[path]];
            const std::uint32_t pos = leaf.pos;
            __builtin_prefetch(&s_Arena.partial[leaf.cell], 1);
            __builtin_prefetch(&s_Arena.slots[pos]);
            if (m_foldHeap)
                __builtin_prefetch(&m_foldHeap[pos], 1);
        }
    }
};

} // namespace

void OctreeQuantEngine::makeNode(oct_node_t* node, std::uint32_t number, oct_node_t* parent, std::uint32_t parentNumber,
                                 unsigned kidIndex, int depth, std::uint32_t path)
{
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
        records[number] = FoldRecord{parentNumber, 0, 0, 0, static_cast<std::uint8_t>(depth),
                                     static_cast<std::uint8_t>(kidIndex), 0};
        ++records[parentNumber].kidCount;
    }
    if (depth < 7) {
        if (!node)
            s_Arena.foldSums[number] = FoldSums{0, 0, 0};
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

void OctreeQuantEngine::buildTree()
{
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
        std::uint64_t first;     // its first node, counted from the newest block's top
        std::uint64_t firstLeaf; // where its leaves' numbers start when the nodes are not made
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
            std::uint32_t kids; // still to make, one bit each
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
            if (ahead && depth + 1 == 7)
                ahead->step();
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
    for (const oct_node_t* b = pool; b; b = b->parent)
        ++blockCount;
    const bool listed = Reserve(s_Arena.blocks, s_Arena.blockCapacity, blockCount);
    if (listed) {
        std::uint64_t b = 0;
        for (oct_node_t* block = pool; block; block = block->parent)
            s_Arena.blocks[b++] = block;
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
    if (m_foldRecords)
        s_Arena.foldRecords[0] = FoldRecord{kNoParent, root->count, 0, 0, 0, 0, 0};
    if (m_treeless)
        s_Arena.foldSums[0] = FoldSums{root->redSum, root->greenSum, root->blueSum};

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
        makeBelow(subtrees[u].node, subtrees[u].number, kSplit, subtrees[u].path, 7, taking,
                  [](oct_node_t*, std::uint32_t, std::uint32_t) {}, &ahead);
        if (!listed)
            carver = taking;
    };
    if (listed)
        ::ImageLib::detail::ForEachItem(subtreeCount, m_pixels, makeSubtree);
    else
        for (std::uint32_t u = 0; u < subtreeCount; ++u)
            makeSubtree(u, 0);

    std::memset(s_Arena.exists, 0, kExistsWords * sizeof(std::uint64_t));
    m_leafCount = 0;
    m_records = false;
    s_Arena.recordsTaken = false;
}

void OctreeQuantEngine::settleFold(std::uint32_t queued)
{
    // The nodes as folding them would have left them. Numbers follow the order the tree was made
    // in, depth first, so every node's descendants come after it: going backwards, a node's sums
    // are whole (its own pixels and those of every kid folded into it) before they are added to
    // its parent. Sums are integers, so adding them up here gives what the fold would have.
    const FoldRecord* const records = s_Arena.foldRecords;
    oct_node_t* const* const blocks = s_Arena.blocks;
    auto nodeOf = [&](std::uint32_t number) -> oct_node_t* {
        if (number == 0)
            return root;
        const std::uint64_t k = number - 1;
        return blocks[k / Carver::kPerBlock] + (Carver::Top(blocks[k / Carver::kPerBlock]) - std::int32_t(k % Carver::kPerBlock));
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
    if (m_treeless)
        return; // the heap's entries are not made either: the palette is read from the records
    const FoldSlot* const slots = s_Arena.foldHeap;
    for (std::uint32_t i = 1; i < heap.size; ++i) {
        heap.entries[i] = nodeOf(slots[i].node);
        heap.keys[i] = slots[i].key;
    }
    for (std::uint32_t i = heap.size; i < queued; ++i)
        heap.entries[i] = nullptr; // pop_heap leaves the slots past the last entry empty
    m_foldRecords = false;
}

void OctreeQuantEngine::finishPalette(unsigned colors)
{
    m_paletteOnly = true;
    finish(colors);
    m_paletteOnly = false;
}

void OctreeQuantEngine::keepOut(const unsigned char* pixel)
{
    m_meanSums[0] += pixel[0];
    m_meanSums[1] += pixel[1];
    m_meanSums[2] += pixel[2];
    ++m_meanCount;
}

void OctreeQuantEngine::finish(unsigned colors)
{
    if (m_records)
        buildTree();
    if (m_noTree || heap.size < 2) {
        if (m_meanCount > 0) {
            const double inverse = 1.0 / double(m_meanCount);
            palette[0] = Pixel32{1.0f, float(double(m_meanSums[0]) * inverse / 255.0),
                                 float(double(m_meanSums[1]) * inverse / 255.0),
                                 float(double(m_meanSums[2]) * inverse / 255.0)};
        }
        return;
    }

    const std::uint64_t keep = std::uint64_t(colors) + 1;
    if (m_foldRecords) {
        // Folded over the records, in a heap of their numbers that buildTree filled; then the
        // nodes are brought up to date and the heap copied back.
        const std::uint32_t queued = heap.size;
        s_Arena.foldHeap[queued].key = kPastLast; // capacity exceeds size
        FoldHeap folding{s_Arena.foldHeap, s_Arena.foldRecords, queued};
        // The fold reads the records in no order, one miss after another, and the workers that
        // made them hold them in their own caches: asked for in one sweep first, they come in at
        // the memory's pace instead.
        for (std::uint64_t i = 0; i <= m_nodeCount; i += kRecordsPerLine)
            __builtin_prefetch(&s_Arena.foldRecords[i], 1);
        // A fold frees an entry before it may take one: the copy never outgrows the heap.
        Fold(folding, keep, [] { return true; });
        heap.size = folding.count;
        settleFold(queued);
        if (m_treeless) {
            const std::uint32_t entries = heap.size > 257 ? 257 : heap.size;
            for (std::uint32_t i = 1; i < entries; ++i) {
                const std::uint32_t node = s_Arena.foldHeap[i].node;
                const FoldSums& sums = s_Arena.foldSums[node];
                const double inverse = 1.0 / double(s_Arena.foldRecords[node].count);
                palette[i - 1] = Pixel32{1.0f, float(double(sums.red) * inverse / 255.0),
                                         float(double(sums.green) * inverse / 255.0),
                                         float(double(sums.blue) * inverse / 255.0)};
            }
            m_foldRecords = false;
            m_treeless = false;
            return;
        }
    } else {
        NodeHeap<Positions::OfParents> nodes{&heap};
        heap.keys[heap.size] = kPastLast; // capacity exceeds size
        Fold(nodes, keep, [&] { return ReserveEntry(&heap); });
    }

    const std::uint32_t entries = heap.size > 257 ? 257 : heap.size;
    for (std::uint32_t i = 1; i < entries; ++i) {
        const oct_node_t* node = heap.entries[i];
        const double inverse = 1.0 / double(node->count);
        palette[i - 1] = Pixel32{1.0f, float(double(node->redSum) * inverse / 255.0),
                                 float(double(node->greenSum) * inverse / 255.0),
                                 float(double(node->blueSum) * inverse / 255.0)};
    }
}

} // namespace ImageLib
