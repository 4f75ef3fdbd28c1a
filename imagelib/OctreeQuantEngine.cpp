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
    std::uint32_t* partial = nullptr;  // the records beside the map; all zero likewise
    bool cellMapTaken = false;         // the map and the records belong to an engine
    std::uint32_t* keys = nullptr;     // KeyStorage
    std::size_t keyCapacity = 0;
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
            std::free(partial);
            cellMap = nullptr;
            partial = nullptr;
        }
        std::free(keys);
        keys = nullptr;
        keyCapacity = 0;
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

// Node positions: while pixels are added every queued node is a leaf that may be re-sifted, so
// every move records the moved node's position. While the tree is folded only a node that still
// has kids can be queued again (when another kid folds into it); a childless node never is, so
// its position is never read again and the fold skips writing it: the nodes lie scattered over
// the pool, and those writes would be most of a fold's memory traffic.
enum class Positions { All, OfParents };

template <Positions kKeep = Positions::All>
inline void Place(node_heap* h, std::uint32_t n, oct_node_t* p, std::uint64_t key)
{
    h->entries[n] = p;
    h->keys[n] = key;
    if (kKeep == Positions::All || (key >> 32) != 0)
        p->heapPos = n;
}

template <Positions kKeep = Positions::All>
void SiftDown(node_heap* h, oct_node_t* p, std::uint32_t n, std::uint64_t key)
{
    for (;;) {
        std::uint32_t m = n * 2;
        if (m >= h->size)
            break;
        if (m + 1 < h->size && h->keys[m] > h->keys[m + 1])
            ++m;
        if (key <= h->keys[m])
            break;
        Place<kKeep>(h, n, h->entries[m], h->keys[m]);
        n = m;
    }
    h->entries[n] = p;
    h->keys[n] = key;
    p->heapPos = n;
}

template <Positions kKeep = Positions::All>
void SiftUp(node_heap* h, oct_node_t* p, std::uint32_t n, std::uint64_t key)
{
    while (n > 1) {
        const std::uint32_t up = n / 2;
        if (key >= h->keys[up])
            break;
        Place<kKeep>(h, n, h->entries[up], h->keys[up]);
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
template <Positions kKeep = Positions::All>
void Push(node_heap* h, oct_node_t* p)
{
    p->flags |= kNodeQueued;
    SiftUp<kKeep>(h, p, h->size++, KeyOf(p));
}

// heap_add for a node already queued: its key may have moved either way.
template <Positions kKeep = Positions::All>
void Resift(node_heap* h, oct_node_t* p)
{
    const std::uint64_t key = KeyOf(p);
    SiftDown<kKeep>(h, p, p->heapPos, key);
    SiftUp<kKeep>(h, p, p->heapPos, key);
}

// pop_heap.
template <Positions kKeep = Positions::All>
oct_node_t* Pop(node_heap* h)
{
    if (h->size < 2)
        return nullptr;
    oct_node_t* first = h->entries[1];
    --h->size;
    oct_node_t* last = h->entries[h->size];
    const std::uint64_t lastKey = h->keys[h->size];
    h->entries[h->size] = nullptr;
    if (h->size > 1)
        SiftDown<kKeep>(h, last, 1, lastKey);
    return first;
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

// Adds a cell's record to its leaf. The pixels of one cell share their bytes but for bit 0, so
// their sum is 2 * (the cell's 7-bit value) * count + (the count of odd bytes), exactly.
inline void AddPartial(oct_node_t* leaf, std::uint32_t cell, std::uint32_t record)
{
    const std::uint64_t n = record & 0xFF;
    leaf->count += static_cast<std::uint32_t>(n);
    leaf->redSum += 2 * ((cell >> 14) & 0x7F) * n + ((record >> 8) & 0xFF);
    leaf->greenSum += 2 * ((cell >> 7) & 0x7F) * n + ((record >> 16) & 0xFF);
    leaf->blueSum += 2 * (cell & 0x7F) * n + (((record >> 24) - (kHasLeaf >> 24)) & 0xFF);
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

oct_node_t* pop_heap(node_heap* heap) { return Pop(heap); }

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
    // Records left by an engine that never finished are dropped with the map.
    if (s_Arena.touchedLost) {
        std::memset(static_cast<void*>(m_leafOfCell), 0, kCellCount * sizeof(oct_node_t*));
        if (m_partial)
            std::memset(m_partial, 0, kCellCount * sizeof(std::uint32_t));
    } else {
        for (std::size_t i = 0; i < s_Arena.touchedCount; ++i) {
            m_leafOfCell[s_Arena.touched[i]] = nullptr;
            if (m_partial)
                m_partial[s_Arena.touched[i]] = 0;
        }
    }
    s_Arena.touchedCount = 0;
    s_Arena.touchedLost = false;
    s_Arena.cellMapTaken = false;
    m_leafOfCell = nullptr;
    m_partial = nullptr;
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
    m_pathKnown = false;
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
            if (!s_Arena.partial)
                s_Arena.partial =
                    static_cast<std::uint32_t*>(g_OctreeAllocator.allocateBlock(kCellCount, sizeof(std::uint32_t)));
            m_partial = s_Arena.partial;
        }
    }
}

void OctreeQuantEngine::CellKeys(const Pixel8* pixels, std::uint32_t* keys, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i) {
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
    if (count > s_Arena.keyCapacity) {
        std::free(s_Arena.keys);
        s_Arena.keys = static_cast<std::uint32_t*>(std::malloc(count * sizeof(std::uint32_t)));
        s_Arena.keyCapacity = s_Arena.keys ? count : 0;
    }
    return s_Arena.keys;
}

bool OctreeQuantEngine::reserveHeapEntry() { return ReserveEntry(&heap); }

oct_node_t* OctreeQuantEngine::findOrCreateLeaf(const unsigned char* pixel)
{
    // Start from the deepest node this pixel shares with the last one looked up: the pixels that
    // open new leaves come in image order, and neighbours have near colours, so most walks start
    // a level or two above the leaf instead of at the root. (Nothing is taken out of the tree
    // while pixels are added, so the remembered nodes stay valid.)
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
            if (!reserveHeapEntry() || !WalkAndCreate(node, pixel, d - 1, path))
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

void OctreeQuantEngine::addKeys(const std::uint32_t* keys, std::size_t count)
{
    if (m_noTree || !m_partial) {
        addOneByOne(keys, count);
        return;
    }
    // The leaves take their pixels 128 at a time. A leaf's heap key, (count >> 7) beside no kids,
    // only moves when its count reaches a multiple of 128, and that is when its record is added to
    // it and it is re-sifted, so the heap goes through the very steps it would with every pixel
    // added at once (heap_add's re-sift leaves a node whose key has not moved in place). Between
    // those steps a pixel costs one look-up in a 4-byte record per cell and one addition; the
    // record of a later pixel is fetched ahead, since the cells of a photograph's pixels are
    // scattered over the 8 MB of records.
    constexpr std::size_t kAhead = 16;
    std::uint32_t* const partial = m_partial;
    for (std::size_t i = 0; i < count; ++i) {
        if (i + kAhead < count)
            __builtin_prefetch(&partial[keys[i + kAhead] & kCellMask], 1);
        const std::uint32_t key = keys[i];
        const std::uint32_t cell = key & kCellMask;
        const std::uint32_t before = partial[cell];
        const std::uint32_t after = before + kPartialStep[key >> 21];
        if (before != 0 && (after & 0xFF) != kPartialFlush) [[likely]] {
            partial[cell] = after;
            continue;
        }
        if (before == 0) {
            // The cell's first pixel (or its first since memory ran out for it): a new leaf,
            // queued at once like heap_add would. The pixel stays in the record, which so counts
            // from a multiple of 128; the key the leaf is queued with (0 >> 7, the leaf still
            // empty) is the one it has with the pixel (1 >> 7).
            unsigned char pixel[4];
            BytesOfKey(key, pixel);
            oct_node_t* leaf = rememberLeaf(cell, findOrCreateLeaf(pixel));
            if (!leaf) {
                keepOut(pixel); // out of memory: this pixel does not enter the tree
                continue;
            }
            partial[cell] = kHasLeaf | after;
            Push(&heap, leaf); // the entry was reserved when the leaf was made
        } else {
            oct_node_t* leaf = m_leafOfCell[cell];
            AddPartial(leaf, cell, after);
            partial[cell] = kHasLeaf;
            Resift(&heap, leaf);
        }
    }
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
    if (m_noTree) {
        for (std::size_t i = 0; i < count; ++i) {
            BytesOfKey(keys[i], pixel);
            keepOut(pixel);
        }
        return;
    }

    for (std::size_t i = 0; i < count; ++i) {
        BytesOfKey(keys[i], pixel);
        oct_node_t* leaf;
        if (m_leafOfCell) {
            const std::uint32_t cell = keys[i] & kCellMask;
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

void OctreeQuantEngine::flushPartials()
{
    if (!m_partial)
        return;
    auto flush = [this](std::uint32_t cell) {
        if (const std::uint32_t record = m_partial[cell]) {
            AddPartial(m_leafOfCell[cell], cell, record);
            m_partial[cell] = 0;
        }
    };
    if (s_Arena.touchedLost) {
        for (std::uint32_t cell = 0; cell < kCellCount; ++cell)
            flush(cell);
    } else {
        for (std::size_t i = 0; i < s_Arena.touchedCount; ++i)
            flush(s_Arena.touched[i]);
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
    flushPartials();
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
        oct_node_t* node = Pop<Positions::OfParents>(&heap);
        // The node that comes out next is most likely the new first one, and the one after it
        // one of its two children: their nodes and the next one's parent are fetched ahead, as
        // each lies somewhere in the pool.
        if (heap.size > 3) {
            __builtin_prefetch(heap.entries[2]);
            __builtin_prefetch(heap.entries[3]);
            __builtin_prefetch(heap.entries[1]->parent, 1);
        }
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
        // heap_add. A fold frees a heap entry before it may take one, so this never needs memory.
        if (parent->flags & kNodeQueued)
            Resift<Positions::OfParents>(&heap, parent);
        else if (ReserveEntry(&heap))
            Push<Positions::OfParents>(&heap, parent);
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
