#include "imagelib/OctreeQuantEngine.h"

#include <cstdlib>
#include <cstring>

#include "imagelib/FloatEnvironment.h"

namespace ImageLib {

oct_node_t* pool = nullptr;
std::int32_t len = 0;

OctreeAllocator g_OctreeAllocator = {
    [](std::size_t count, std::size_t size) -> void* { return std::calloc(count, size); },
    [](void* entries, std::size_t bytes) -> void* { return std::realloc(entries, bytes); },
};

namespace {

// Memory kept from one quantisation to the next. An effect quantises every frame, and fresh
// memory costs a page fault per 4 KiB on first touch: for a 1080p photograph the tree, the cell
// map and the heap come to some 30 MB, and faulting them in every frame costs more than the
// whole build. So blocks the pool frees, the heap's array and the cell map are kept here
// (bounded) and handed out again; ReleaseOctreeCaches gives everything back.
constexpr std::size_t kCellCount = std::size_t(1) << 21;  // 7-bit red, green, blue
constexpr std::size_t kMaxSpareBlocks = 160;               // about 36 MB of nodes

struct Arena {
    oct_node_t* spareBlocks = nullptr; // linked through node 0's parent, like the pool
    std::size_t spareCount = 0;
    oct_node_t** cellMap = nullptr;    // all null whenever no engine is adding pixels
    bool cellMapTaken = false;
    std::uint32_t* touched = nullptr;  // the cells set in the map, to clear them afterwards
    std::size_t touchedCapacity = 0;
    std::size_t touchedCount = 0;
    bool touchedLost = false;          // the list could not grow: clear the whole map instead
    oct_node_t** spareEntries = nullptr; // a heap's arrays
    std::uint64_t* spareKeys = nullptr;
    std::uint32_t spareCapacity = 0;

    ~Arena() { Release(); }

    void Release()
    {
        while (spareBlocks) {
            oct_node_t* next = spareBlocks->parent;
            std::free(spareBlocks);
            spareBlocks = next;
        }
        spareCount = 0;
        if (!cellMapTaken) {
            std::free(cellMap);
            cellMap = nullptr;
        }
        std::free(touched);
        touched = nullptr;
        touchedCapacity = touchedCount = 0;
        touchedLost = false;
        std::free(spareEntries);
        std::free(spareKeys);
        spareEntries = nullptr;
        spareKeys = nullptr;
        spareCapacity = 0;
    }
};

Arena s_Arena;

oct_node_t* TakeBlock()
{
    if (s_Arena.spareBlocks) {
        oct_node_t* block = s_Arena.spareBlocks;
        s_Arena.spareBlocks = block->parent;
        --s_Arena.spareCount;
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
inline std::uint64_t KeyOf(const oct_node_t* n)
{
    const auto shifted = static_cast<std::uint32_t>(static_cast<std::int32_t>(n->count >> n->depth));
    return (std::uint64_t(n->kidCount) << 32) | (shifted ^ 0x80000000u);
}

void SiftDown(node_heap* h, oct_node_t* p, std::uint64_t key)
{
    std::uint32_t n = p->heapPos;
    for (;;) {
        std::uint32_t m = n * 2;
        if (m >= h->size)
            break;
        if (m + 1 < h->size && h->keys[m] > h->keys[m + 1])
            ++m;
        if (key <= h->keys[m])
            break;
        h->entries[n] = h->entries[m];
        h->keys[n] = h->keys[m];
        h->entries[n]->heapPos = n;
        n = m;
    }
    h->entries[n] = p;
    h->keys[n] = key;
    p->heapPos = n;
}

void SiftUp(node_heap* h, oct_node_t* p, std::uint64_t key)
{
    std::uint32_t n = p->heapPos;
    while (n > 1) {
        const std::uint32_t up = n / 2;
        if (key >= h->keys[up])
            break;
        h->entries[n] = h->entries[up];
        h->keys[n] = h->keys[up];
        h->entries[n]->heapPos = n;
        n = up;
    }
    h->entries[n] = p;
    h->keys[n] = key;
    p->heapPos = n;
}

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

// heap_add for a node not yet queued, once ReserveEntry has succeeded.
void Push(node_heap* h, oct_node_t* p)
{
    p->flags |= kNodeQueued;
    p->heapPos = h->size++;
    SiftUp(h, p, KeyOf(p));
}

// heap_add for a node already queued: its key may have moved either way.
void Resift(node_heap* h, oct_node_t* p)
{
    const std::uint64_t key = KeyOf(p);
    SiftDown(h, p, key);
    SiftUp(h, p, key);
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

// Walks to the depth-7 leaf of the pixel, making the missing nodes. On a failed allocation the
// nodes made by this walk are unlinked again (they stay unused in their block), so the tree is
// left exactly as it was and the caller can drop the pixel.
oct_node_t* WalkAndCreate(oct_node_t* node, const unsigned char* pixel)
{
    oct_node_t* made[7];
    int madeCount = 0;
    unsigned bit = 128;
    for (std::uint8_t depth = 1; depth < 8; ++depth, bit >>= 1) {
        const unsigned i = ChildIndex(pixel, bit);
        if (!node->kids[i]) {
            oct_node_t* kid = NewNode(static_cast<std::uint8_t>(i), depth, node);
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

inline std::uint32_t CellOf(const unsigned char* pixel)
{
    return (std::uint32_t(pixel[0] >> 1) << 14) | (std::uint32_t(pixel[1] >> 1) << 7) | std::uint32_t(pixel[2] >> 1);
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
    if (node->flags & kNodeQueued) {
        Resift(heap, node);
        return;
    }
    if (ReserveEntry(heap))
        Push(heap, node);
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
    oct_node_t* first = heap->entries[1];
    --heap->size;
    oct_node_t* last = heap->entries[heap->size];
    const std::uint64_t lastKey = heap->keys[heap->size];
    heap->entries[heap->size] = nullptr;
    if (heap->size > 1) {
        heap->entries[1] = last;
        last->heapPos = 1;
        SiftDown(heap, last, lastKey);
    }
    return first;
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

void OctreeQuantEngine::releaseCellMap()
{
    if (!m_leafOfCell)
        return;
    if (s_Arena.touchedLost) {
        std::memset(static_cast<void*>(m_leafOfCell), 0, kCellCount * sizeof(oct_node_t*));
    } else {
        for (std::size_t i = 0; i < s_Arena.touchedCount; ++i)
            m_leafOfCell[s_Arena.touched[i]] = nullptr;
    }
    s_Arena.touchedCount = 0;
    s_Arena.touchedLost = false;
    s_Arena.cellMapTaken = false;
    m_leafOfCell = nullptr;
}

oct_node_t* OctreeQuantEngine::rememberLeaf(std::uint32_t cell, oct_node_t* leaf)
{
    if (leaf && !s_Arena.touchedLost) {
        if (s_Arena.touchedCount == s_Arena.touchedCapacity) {
            const std::size_t capacity = s_Arena.touchedCapacity ? s_Arena.touchedCapacity * 2 : 65536;
            void* grown = std::realloc(s_Arena.touched, capacity * sizeof(std::uint32_t));
            if (grown) {
                s_Arena.touched = static_cast<std::uint32_t*>(grown);
                s_Arena.touchedCapacity = capacity;
            } else {
                s_Arena.touchedLost = true;
            }
        }
        if (!s_Arena.touchedLost)
            s_Arena.touched[s_Arena.touchedCount++] = cell;
    }
    m_leafOfCell[cell] = leaf;
    return leaf;
}

OctreeQuantEngine::~OctreeQuantEngine()
{
    releaseCellMap();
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
    GiveBackEntries(heap);
    // The pool is process-wide and its nodes are only needed inside work, so blocks left by an
    // earlier engine that was not destroyed yet can go now rather than leak.
    FreePool();
    m_noTree = false;
    m_meanSums[0] = m_meanSums[1] = m_meanSums[2] = 0;
    m_meanCount = 0;
    releaseCellMap();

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
    if (!s_Arena.cellMapTaken) {
        if (!s_Arena.cellMap)
            s_Arena.cellMap = static_cast<oct_node_t**>(g_OctreeAllocator.allocateBlock(kCellCount, sizeof(oct_node_t*)));
        if (s_Arena.cellMap) {
            s_Arena.cellMapTaken = true;
            m_leafOfCell = s_Arena.cellMap;
        }
    }
}

bool OctreeQuantEngine::reserveHeapEntry() { return ReserveEntry(&heap); }

oct_node_t* OctreeQuantEngine::findOrCreateLeaf(const unsigned char* pixel)
{
    // Walk the existing nodes first; only a pixel that opens a new leaf needs memory, and then a
    // heap entry is reserved before any node is made, so a leaf is never left unqueued.
    oct_node_t* node = root;
    unsigned bit = 128;
    for (int depth = 1; depth < 8; ++depth, bit >>= 1) {
        oct_node_t* kid = node->kids[ChildIndex(pixel, bit)];
        if (!kid) {
            if (!reserveHeapEntry())
                return nullptr;
            return WalkAndCreate(root, pixel);
        }
        node = kid;
    }
    return node;
}

void OctreeQuantEngine::add(const unsigned char* pixels, std::size_t count)
{
    // The mean of the pixels kept out of the tree is the palette when the tree ends up holding
    // nothing because memory ran out (what folding everything into the root would give). The
    // tree holds nothing only when every pixel was kept out, so summing those pixels alone gives
    // the mean of all of them, without a second pass over every pixel.
    if (m_noTree) {
        for (std::size_t i = 0; i < count; ++i)
            keepOut(pixels + i * 4);
        return;
    }

    for (std::size_t i = 0; i < count; ++i) {
        const unsigned char* pixel = pixels + i * 4;
        oct_node_t* leaf;
        if (m_leafOfCell) {
            const std::uint32_t cell = CellOf(pixel);
            leaf = m_leafOfCell[cell];
            if (!leaf)
                leaf = rememberLeaf(cell, findOrCreateLeaf(pixel));
        } else {
            leaf = findOrCreateLeaf(pixel);
        }
        if (!leaf) {
            keepOut(pixel); // out of memory: this pixel does not enter the tree
            continue;
        }
        AddPixel(leaf, pixel);
        if (!(leaf->flags & kNodeQueued)) {
            Push(&heap, leaf); // the entry was reserved when the leaf was made
        } else if (((leaf->count - 1) >> leaf->depth) != (leaf->count >> leaf->depth)) {
            // heap_add's re-sift. While the shifted count stays the same the node's key has not
            // moved and the heap is valid around it, so both sifts would leave it in place; they
            // only run when the key changes, with the same result as running them every time.
            Resift(&heap, leaf);
        }
    }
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
    releaseCellMap(); // folding changes the leaves; the map is only for adding pixels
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
    while (heap.size > keep) {
        oct_node_t* node = pop_heap(&heap);
        oct_node_t* parent = node ? node->parent : nullptr;
        if (!parent) {
            // Only the root has no parent, and it comes out only when colors is 0. Put it back:
            // the callers expect a palette.
            if (node) {
                node->flags &= static_cast<std::uint8_t>(~kNodeQueued);
                heap_add(&heap, node);
            }
            break;
        }
        parent->count += node->count;
        parent->redSum += node->redSum;
        parent->greenSum += node->greenSum;
        parent->blueSum += node->blueSum;
        --parent->kidCount;
        parent->kids[node->kidIndex] = nullptr;
        // A fold frees a heap entry before it may take one, so this never needs memory.
        heap_add(&heap, parent);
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
