#pragma once
// Internal: the search kernels of NearestColour and the passes built on them, templates over the
// vector width, included by one source file per instruction set.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "imagelib/NearestColour.h"

// Everything here has internal linkage and uses builtins only: the file is compiled once per
// instruction set, and no inline function compiled for AVX2 may be shared with baseline code.
namespace ImageLib::detail {
namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef std::int32_t v4i __attribute__((vector_size(16)));

template <int W>
struct SearchVectors {
    typedef float vf __attribute__((vector_size(W * 4)));
    typedef std::int32_t vi __attribute__((vector_size(W * 4)));
};

using Grid = NearestColourGrid;

// Lane `i` of a four-lane value in every lane of a W-lane vector (adding it to a zero vector
// would turn -0 into +0, and costs an addition).
template <int W>
inline typename SearchVectors<W>::vf Splat(v4f p, int i)
{
    if constexpr (W == 8) {
        const v4f s = __builtin_shufflevector(p, p, 0, 1, 2, 3);
        switch (i) {
        case 0: return __builtin_shufflevector(s, s, 0, 0, 0, 0, 0, 0, 0, 0);
        case 1: return __builtin_shufflevector(s, s, 1, 1, 1, 1, 1, 1, 1, 1);
        case 2: return __builtin_shufflevector(s, s, 2, 2, 2, 2, 2, 2, 2, 2);
        default: return __builtin_shufflevector(s, s, 3, 3, 3, 3, 3, 3, 3, 3);
        }
    } else {
        switch (i) {
        case 0: return __builtin_shufflevector(p, p, 0, 0, 0, 0);
        case 1: return __builtin_shufflevector(p, p, 1, 1, 1, 1);
        case 2: return __builtin_shufflevector(p, p, 2, 2, 2, 2);
        default: return __builtin_shufflevector(p, p, 3, 3, 3, 3);
        }
    }
}

template <class V>
inline V Min(V a, V b)
{
    return b < a ? b : a;
}

// Horizontal minimum by halving: the compiler's lane-by-lane extraction is far slower. The
// values held are never NaN.
template <int W, class V>
inline V HalfMin(V v)
{
    if constexpr (W == 8) {
        v = Min(v, __builtin_shufflevector(v, v, 4, 5, 6, 7, 0, 1, 2, 3));
        v = Min(v, __builtin_shufflevector(v, v, 2, 3, 0, 1, 6, 7, 4, 5));
        v = Min(v, __builtin_shufflevector(v, v, 1, 0, 3, 2, 5, 4, 7, 6));
    } else {
        static_assert(W == 4);
        v = Min(v, __builtin_shufflevector(v, v, 2, 3, 0, 1));
        v = Min(v, __builtin_shufflevector(v, v, 1, 0, 3, 2));
    }
    return v;
}

// Sign bits of the lanes of a comparison result.
inline int Mask4(v4i m) { return __builtin_ia32_movmskps(reinterpret_cast<v4f>(m)); }

template <int W>
inline std::uint32_t LowestLane(typename SearchVectors<W>::vi m)
{
    using vf = typename SearchVectors<W>::vf;
    if constexpr (W == 8)
        return static_cast<std::uint32_t>(__builtin_ctz(__builtin_ia32_movmskps256(reinterpret_cast<vf>(m))));
    else
        return static_cast<std::uint32_t>(__builtin_ctz(__builtin_ia32_movmskps(reinterpret_cast<vf>(m))));
}

// Per vector lane the best (distance, index) pair so far, in lexicographic order: for searches
// that visit entries in any order.
template <int W>
struct Best {
    using vf = typename SearchVectors<W>::vf;
    using vi = typename SearchVectors<W>::vi;

    vf pa, pr, pg, pb;
    vf d = vf{} + 1000000.0f;
    vi i = vi{} - 1; // no entry yet: a distance equal to 1e6 must not be taken

    explicit Best(v4f p) : pa(Splat<W>(p, 0)), pr(Splat<W>(p, 1)), pg(Splat<W>(p, 2)), pb(Splat<W>(p, 3)) {}

    // W entries, lane by lane at a, r, g, b (`stride` floats apart), their indices at idx.
    void evaluate(const float* a, std::uint32_t stride, const std::int32_t* idx)
    {
        const vf da = pa - *reinterpret_cast<const vf*>(a);
        const vf dr = pr - *reinterpret_cast<const vf*>(a + stride);
        const vf dg = pg - *reinterpret_cast<const vf*>(a + 2 * stride);
        const vf db = pb - *reinterpret_cast<const vf*>(a + 3 * stride);
        // The rule's summation order, one rounding per operation.
        const vf dist = (da * da + dr * dr) + (dg * dg + db * db);
        const vi index = *reinterpret_cast<const vi*>(idx);
        const vi take = (dist < d) | ((dist == d) & (index < i));
        d = take ? dist : d;
        i = take ? index : i;
    }

    float least() const { return HalfMin<W>(d)[0]; }

    std::uint32_t result() const
    {
        const vf m = HalfMin<W>(d);
        if (!(m[0] < 1000000.0f))
            return 0;
        const vi candidates = (d == m) ? i : (vi{} + 0x7FFFFFFF);
        return static_cast<std::uint32_t>(HalfMin<W>(candidates)[0]);
    }
};

// ---- the grid's lists -------------------------------------------------------------------------

// Candidates to list from, in groups of 8 lane by lane (alpha term, r, g, b), in ascending palette
// index order: lane c of group g starts at lane[c] + g * stride, the 8 indices at index + g * 8.
// NaN padding is never listed.
struct ListSource {
    const float* lane[4];
    const std::uint8_t* index;
    std::uint32_t stride;
    std::uint32_t groups;
};

inline ListSource WholePalette(const NearestColour& t)
{
    return ListSource{{t.gridLanes[0], t.gridLanes[1], t.gridLanes[2], t.gridLanes[3]}, t.gridIndex, 8,
                      (t.count + 7) / 8};
}

inline ListSource ListOf(const Grid& g, std::uint32_t list)
{
    const std::uint32_t first = (list >> 9) - 1;
    const Grid::Block& b = g.blocks[first];
    constexpr std::uint32_t stride = sizeof(Grid::Block) / 4;
    return ListSource{{b.lanes[0], b.lanes[1], b.lanes[2], b.lanes[3]}, &g.index[first * 8], stride, ((list & 511) + 7) / 8};
}

// Several workers may search one grid at once: its cells are read and written with atomic
// operations (the builtins, not std::atomic, whose inline functions this file must not share with
// baseline code). A list's blocks are written before its cell is published with release order
// and read after the cell is loaded with acquire order. One worker lists a cell, marking it
// kListing meanwhile, while the others search around it. Whichever list a search reads, the
// rule's choice is on it, so results never depend on the timing.
inline std::uint32_t LoadCell(const std::uint32_t& cell) { return __atomic_load_n(&cell, __ATOMIC_ACQUIRE); }

// Records a cell made non-zero; past kTouched the next reset clears every cell. Each worker takes
// the list's slots a run at a time.
inline void Touch(Grid& g, std::uint32_t cell, unsigned worker)
{
    Grid::Room& room = g.rooms[worker];
    if (room.nextTouched == room.endTouched) {
        const std::uint32_t at = __atomic_fetch_add(&g.touchedCount, Grid::kTouchedRun, __ATOMIC_RELAXED);
        room.nextTouched = at;
        room.endTouched = at + Grid::kTouchedRun;
        for (std::uint32_t i = at; i < room.endTouched && i < Grid::kTouched; ++i)
            g.touched[i] = Grid::kUntouched;
    }
    const std::uint32_t at = room.nextTouched++;
    if (at < Grid::kTouched)
        g.touched[at] = cell;
}

// `need` blocks for a list, from the worker's run (taking a new run when this one is short);
// Grid::kNoRoom when the blocks have run out.
inline std::uint32_t TakeBlocks(Grid& g, std::uint32_t need, unsigned worker)
{
    Grid::Room& room = g.rooms[worker];
    if (room.endBlock - room.nextBlock < need) {
        std::uint32_t first = __atomic_load_n(&g.used, __ATOMIC_RELAXED), run;
        do {
            if (first + need > g.blockLimit)
                return Grid::kNoRoom;
            run = std::min(std::max(need, Grid::kBlockRun), g.blockLimit - first);
        } while (!__atomic_compare_exchange_n(&g.used, &first, first + run, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
        room.nextBlock = first;
        room.endBlock = first + run;
    }
    const std::uint32_t first = room.nextBlock;
    room.nextBlock += need;
    return first;
}

// Drops from the candidates picked[0..n) of a list for the box lo..hi (colour lanes; alpha
// exactly 1) every one that some pivot (the candidates of least greatest distance to the box)
// beats at every point of the box by a clear margin; returns how many are left, in order.
//
// For entries e and f and an opaque point q, d(q, e) - d(q, f) is
//   (aa_e + |e|^2) - (aa_f + |f|^2) - 2 sum_c q_c (e_c - f_c),
// linear in q, so its least value over the box is at a corner: sum_c max(lo_c D_c, hi_c D_c)
// takes the place of the q term (D = e - f). Computed in double from float inputs, its error is
// around 1e-15. When that least difference exceeds 1e-4 (far_e + far_f), where far is the greatest
// distance to the box (so the margin is at least 1e-4 of both distances at every point), the
// rule's float distances (each within a few units in the last place of the true one) put f
// strictly nearer than e at every point of the box: e can never be chosen there.
template <int W>
inline std::uint32_t Prune(const ListSource& src, std::uint16_t* picked, std::uint32_t n, const float* farSq,
                           const float lo[3], const float hi[3])
{
    constexpr int kPivots = 4;
    constexpr int D = W / 2; // doubles per vector
    typedef double vd __attribute__((vector_size(D * 8)));
    typedef std::int64_t vl __attribute__((vector_size(D * 8)));
    if (n <= 1)
        return n;

    // The pivots: up to kPivots candidates of least far, by insertion.
    std::uint32_t pivot[kPivots];
    int pivots = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        const float far = farSq[picked[k]];
        int at = pivots < kPivots ? pivots++ : kPivots;
        while (at > 0 && far < farSq[picked[pivot[at - 1]]]) {
            if (at < kPivots)
                pivot[at] = pivot[at - 1];
            --at;
        }
        if (at < kPivots)
            pivot[at] = k;
    }

    // The candidates in double, padded to whole vectors (padding is never looked at).
    alignas(64) double lane[3][NearestColour::kCapacity + 8];
    alignas(64) double norm[NearestColour::kCapacity + 8];
    alignas(64) double far[NearestColour::kCapacity + 8];
    // Only the entries in use are cleared: a list is made thousands of times a frame.
    alignas(64) std::int64_t beaten[NearestColour::kCapacity + 8];
    const std::uint32_t padded = (n + D - 1) / D * D;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t from = (picked[k] / 8u) * src.stride + picked[k] % 8u;
        const double r = src.lane[1][from], gr = src.lane[2][from], b = src.lane[3][from];
        lane[0][k] = r;
        lane[1][k] = gr;
        lane[2][k] = b;
        norm[k] = double(src.lane[0][from]) + (r * r + gr * gr + b * b);
        far[k] = double(farSq[picked[k]]);
        beaten[k] = 0;
    }
    for (std::uint32_t k = n; k < padded; ++k) {
        lane[0][k] = lane[1][k] = lane[2][k] = norm[k] = far[k] = 0.0;
        beaten[k] = 0;
    }

    for (int p = 0; p < pivots; ++p) {
        const std::uint32_t f = pivot[p];
        const vd fr = vd{} + lane[0][f], fg = vd{} + lane[1][f], fb = vd{} + lane[2][f];
        const vd fNorm = vd{} + norm[f], fFar = vd{} + far[f];
        for (std::uint32_t k = 0; k < padded; k += D) {
            const vd dr = *reinterpret_cast<const vd*>(&lane[0][k]) - fr;
            const vd dg = *reinterpret_cast<const vd*>(&lane[1][k]) - fg;
            const vd db = *reinterpret_cast<const vd*>(&lane[2][k]) - fb;
            const vd lr = dr * double(lo[0]), hr = dr * double(hi[0]);
            const vd lg = dg * double(lo[1]), hg = dg * double(hi[1]);
            const vd lb = db * double(lo[2]), hb = db * double(hi[2]);
            const vd corner = (lr > hr ? lr : hr) + (lg > hg ? lg : hg) + (lb > hb ? lb : hb);
            const vd least = (*reinterpret_cast<const vd*>(&norm[k]) - fNorm) - 2.0 * corner;
            const vd margin = 1e-4 * (*reinterpret_cast<const vd*>(&far[k]) + fFar);
            *reinterpret_cast<vl*>(&beaten[k]) |= least > margin;
        }
    }
    std::uint32_t kept = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        picked[kept] = picked[k];
        kept += beaten[k] ? 0u : 1u;
    }
    return kept;
}

// Lists the candidates of `src` whose least possible distance to the box lo..hi (colour lanes; the
// alpha is exactly 1) is within 1e-4 (relative) of the least greatest possible distance of any
// candidate of `src`. Grid::kNoRoom when the blocks have run out.
template <int W>
__attribute__((noinline)) std::uint32_t BuildList(Grid& g, const ListSource& src, const float lo[3], const float hi[3],
                                                  unsigned worker)
{
    using vf = typename SearchVectors<W>::vf;
    float nearSq[NearestColour::kCapacity], farSq[NearestColour::kCapacity];
    vf leastFar = vf{} + __builtin_inff();
    for (std::uint32_t k = 0; k < src.groups; ++k) {
        for (int half = 0; half < 8; half += W) {
            const vf alpha = *reinterpret_cast<const vf*>(src.lane[0] + k * src.stride + half);
            vf nearSum = alpha, farSum = alpha;
            for (int c = 0; c < 3; ++c) {
                const vf e = *reinterpret_cast<const vf*>(src.lane[c + 1] + k * src.stride + half);
                const vf below = (vf{} + lo[c]) - e; // > 0 when the entry lies below the box
                const vf above = e - (vf{} + hi[c]); // > 0 when it lies above
                vf nearest = below > above ? below : above;
                nearest = nearest > 0.0f ? nearest : vf{};
                const vf toLo = e - lo[c], toHi = e - hi[c];
                const vf a = toLo < 0.0f ? -toLo : toLo, h = toHi < 0.0f ? -toHi : toHi;
                const vf farthest = a > h ? a : h;
                nearSum += nearest * nearest;
                farSum += farthest * farthest;
            }
            *reinterpret_cast<vf*>(&nearSq[k * 8 + half]) = nearSum;
            *reinterpret_cast<vf*>(&farSq[k * 8 + half]) = farSum;
            leastFar = farSum < leastFar ? farSum : leastFar; // NaN padding never wins
        }
    }
    const float bound = HalfMin<W>(leastFar)[0] * 1.0001f + 1e-30f;

    // The picks' positions, in ascending order (so in ascending palette index order).
    std::uint16_t picked[NearestColour::kCapacity];
    std::uint32_t n = 0;
    for (std::uint32_t k = 0; k < src.groups; ++k) {
        using vi = typename SearchVectors<W>::vi;
        std::uint32_t mask = 0;
        for (int half = 0; half < 8; half += W) {
            const vi in = *reinterpret_cast<const vf*>(&nearSq[k * 8 + half]) <= bound;
            std::uint32_t bits;
            if constexpr (W == 8)
                bits = static_cast<std::uint32_t>(__builtin_ia32_movmskps256(reinterpret_cast<vf>(in)));
            else
                bits = static_cast<std::uint32_t>(__builtin_ia32_movmskps(reinterpret_cast<vf>(in)));
            mask |= bits << half;
        }
        for (; mask; mask &= mask - 1)
            picked[n++] = static_cast<std::uint16_t>(k * 8 + static_cast<std::uint32_t>(__builtin_ctz(mask)));
    }
    n = Prune<W>(src, picked, n, farSq, lo, hi);
    if (n == 1 && farSq[picked[0]] * 1.0001f < 1000000.0f) {
        // One candidate, under the start distance everywhere in the box: the rule's choice there.
        return Grid::kSingle | src.index[(picked[0] / 8u) * 8 + picked[0] % 8u];
    }
    const std::uint32_t need = (n + 7) / 8;
    if (n == 0)
        return Grid::kNoRoom;
    const std::uint32_t first = TakeBlocks(g, need, worker);
    if (first == Grid::kNoRoom)
        return Grid::kNoRoom;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t from = (picked[k] / 8u) * src.stride + picked[k] % 8u;
        Grid::Block& to = g.blocks[first + k / 8];
        for (int c = 0; c < 4; ++c)
            to.lanes[c][k % 8] = src.lane[c][from];
        g.index[first * 8 + k] = src.index[(picked[k] / 8u) * 8 + picked[k] % 8u];
    }
    for (std::uint32_t k = n; k < need * 8; ++k) {
        Grid::Block& to = g.blocks[first + k / 8];
        for (int c = 0; c < 4; ++c)
            to.lanes[c][k % 8] = __builtin_inff(); // an infinite distance: never taken
        g.index[first * 8 + k] = 0xFF;
    }
    return ((first + 1) << 9) | n;
}

// The grids' origins. Coarse cell c spans kCoarseLow + c/8 .. kCoarseLow + (c+1)/8; fine cell b
// spans kFineLow + b/32 .. kFineLow + (b+1)/32, that is, it is centred on -1.5 + b/32: the search
// finds a pixel's fine cell by rounding (see Find), and each fine cell lies inside one coarse cell.
constexpr float kCoarseLow = -4.0f - 1.0f / 64.0f;
constexpr float kFineLow = -1.5f - 1.0f / 64.0f;

// The box of cell `bin` of a lane grid starting at `low` with cells `size` wide, padded so that
// rounding in the bin computation can never put a pixel outside the box of its bin.
inline void BoxOf(const int bin[3], float size, float low, float lo[3], float hi[3])
{
    for (int c = 0; c < 3; ++c) {
        lo[c] = float(bin[c]) * size + low - 1.0f / 65536.0f;
        hi[c] = float(bin[c] + 1) * size + low + 1.0f / 65536.0f;
    }
}

// The list of a wide cell, built from the whole palette on first use. Grid::kNoRoom when the
// blocks have run out, or while another worker lists the cell.
template <int W>
__attribute__((noinline)) std::uint32_t WideList(const NearestColour& t, Grid& g, const int bin[3], unsigned worker)
{
    const std::uint32_t cell =
        (std::uint32_t(bin[0]) * Grid::kWideBins + std::uint32_t(bin[1])) * Grid::kWideBins + std::uint32_t(bin[2]);
    std::uint32_t list = LoadCell(g.wide[cell]);
    if (list == 0 &&
        __atomic_compare_exchange_n(&g.wide[cell], &list, Grid::kListing, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        Touch(g, cell | 0x40000000u, worker);
        float lo[3], hi[3];
        BoxOf(bin, 1.0f / 2.0f, kCoarseLow, lo, hi);
        list = BuildList<W>(g, WholePalette(t), lo, hi, worker);
        __atomic_store_n(&g.wide[cell], list, __ATOMIC_RELEASE);
    }
    return list == Grid::kListing ? Grid::kNoRoom : list;
}

// The list of a coarse cell, built on first use from its wide cell's list (an entry that can win
// somewhere in the coarse cell can win somewhere in the wide cell that holds it), or from the whole
// palette when that has none. Grid::kNoRoom (search without the grid) when the blocks have run
// out, or while another worker lists the cell.
template <int W>
inline std::uint32_t CoarseList(const NearestColour& t, Grid& g, const int bin[3], unsigned worker)
{
    const std::uint32_t cell = (std::uint32_t(bin[0]) * Grid::kCoarseBins + std::uint32_t(bin[1])) * Grid::kCoarseBins +
                               std::uint32_t(bin[2]);
    std::uint32_t list = LoadCell(g.coarse[cell]);
    if (list == 0 &&
        __atomic_compare_exchange_n(&g.coarse[cell], &list, Grid::kListing, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
        Touch(g, cell | 0x80000000u, worker);
        const int wideBin[3] = {bin[0] >> 2, bin[1] >> 2, bin[2] >> 2};
        const std::uint32_t wide = WideList<W>(t, g, wideBin, worker);
        if (wide >= Grid::kSingle && wide != Grid::kNoRoom) {
            list = wide; // the wide cell's single entry is the coarse cell's too
        } else {
            // (A coarse box, padded, lies inside its wide cell's padded box: their edges are
            // multiples of 1/64 from kCoarseLow, exact in float.)
            float lo[3], hi[3];
            BoxOf(bin, 1.0f / 8.0f, kCoarseLow, lo, hi);
            list = BuildList<W>(g, wide == Grid::kNoRoom ? WholePalette(t) : ListOf(g, wide), lo, hi, worker);
        }
        __atomic_store_n(&g.coarse[cell], list, __ATOMIC_RELEASE);
    }
    return list == Grid::kListing ? Grid::kNoRoom : list;
}

// A fine cell that has no list yet, or could not get one: counts the visit, lists the cell at its
// buildAt-th, and returns the list to search (the coarse one until then), or Grid::kNoRoom.
template <int W>
__attribute__((noinline)) std::uint32_t FineVisit(const NearestColour& t, Grid& g, std::uint32_t cell, v4i k,
                                                  unsigned worker)
{
    // The fine cells of coarse cell c are 4c-80 .. 4c-77: fine cell b spans (2b-1)/64 .. (2b+1)/64
    // above -1.5, coarse cell c spans c/8 .. (c+1)/8 above -4 - 1/64.
    const int fine[3] = {k[1], k[2], k[3]};
    const int coarseBin[3] = {20 + (fine[0] >> 2), 20 + (fine[1] >> 2), 20 + (fine[2] >> 2)};
    const std::uint32_t coarse = CoarseList<W>(t, g, coarseBin, worker);
    std::uint32_t* const info = &g.fine[cell];
    std::uint32_t seen = LoadCell(*info);
    for (;;) {
        if (seen == Grid::kNoRoom || seen == Grid::kListing || coarse == Grid::kNoRoom)
            return coarse;
        if (seen >= Grid::kFirstList)
            return seen; // listed by another worker since the caller looked
        // `seen` visits so far. The cell counts them itself, whichever workers make them, so that
        // it is listed after as many pixels on any number of workers.
        std::uint32_t next;
        if (coarse >= Grid::kSingle || (coarse & 0x1FFu) <= 8u)
            next = coarse; // a single entry, or one block: a fine list would search no faster
        else if (seen + 1 < g.buildAt)
            next = seen + 1;
        else
            next = Grid::kListing; // this worker lists the cell; the others search the coarse list meanwhile
        if (!__atomic_compare_exchange_n(info, &seen, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            continue;
        if (seen == 0)
            Touch(g, cell, worker);
        if (next != Grid::kListing)
            return coarse;
        break;
    }
    float lo[3], hi[3];
    BoxOf(fine, 1.0f / 32.0f, kFineLow, lo, hi);
    const std::uint32_t list = BuildList<W>(g, ListOf(g, coarse), lo, hi, worker); // kNoRoom when the blocks have run out
    __atomic_store_n(info, list, __ATOMIC_RELEASE);
    return list != Grid::kNoRoom ? list : coarse;
}

// The coarse list for an opaque pixel with colour lanes in -4..4 outside the fine range.
template <int W>
__attribute__((noinline)) std::uint32_t OuterList(const NearestColour& t, Grid& g, v4f p, unsigned worker)
{
    // (v + 4 + 1/64) * 8 may round up across a bin edge; the boxes are padded for that.
    const v4i k = __builtin_convertvector((p - kCoarseLow) * 8.0f, v4i);
    const int bin[3] = {k[1] < 63 ? k[1] : 63, k[2] < 63 ? k[2] : 63, k[3] < 63 ? k[3] : 63};
    return CoarseList<W>(t, g, bin, worker);
}

// The rule over one list of the grid, for a pixel of alpha 1. Candidates are in ascending index
// order, so in each vector lane "strictly nearer" keeps the earliest entry; across lanes the
// earliest list position (the earliest entry) among the least distances wins.
template <int W>
struct ListSearch {
    using vf = typename SearchVectors<W>::vf;
    using vi = typename SearchVectors<W>::vi;

    vf pr, pg, pb;

    explicit ListSearch(v4f p) : pr(Splat<W>(p, 1)), pg(Splat<W>(p, 2)), pb(Splat<W>(p, 3)) {}

    // The rule's distances to W candidates of a block; the alpha term is the rule's da * da for
    // alpha 1.
    vf distances(const Grid::Block& b, int half) const
    {
        const vf dr = pr - *reinterpret_cast<const vf*>(&b.lanes[1][half]);
        const vf dg = pg - *reinterpret_cast<const vf*>(&b.lanes[2][half]);
        const vf db = pb - *reinterpret_cast<const vf*>(&b.lanes[3][half]);
        return (*reinterpret_cast<const vf*>(&b.lanes[0][half]) + dr * dr) + (dg * dg + db * db);
    }
};

template <int W>
__attribute__((noinline)) std::uint32_t SearchBlocks(const Grid& g, std::uint32_t list, v4f p)
{
    using vf = typename SearchVectors<W>::vf;
    using vi = typename SearchVectors<W>::vi;
    const ListSearch<W> search(p);
    const std::uint32_t first = (list >> 9) - 1, blocks = ((list & 511) + 7) / 8;
    vf d = vf{} + 1000000.0f;
    vi position = vi{};
    vi lanePosition;
    for (int j = 0; j < W; ++j)
        lanePosition[j] = j;
    for (std::uint32_t k = 0; k < blocks; ++k) {
        for (int half = 0; half < 8; half += W) {
            const vf dist = search.distances(g.blocks[first + k], half);
            const vi take = dist < d; // NaN padding is never taken
            d = take ? dist : d;
            position = take ? lanePosition : position;
            lanePosition += W;
        }
    }
    const vf m = HalfMin<W>(d);
    if (!(m[0] < 1000000.0f))
        return 0;
    const vi candidates = (d == m) ? position : (vi{} + 0x7FFFFFFF);
    return g.index[first * 8 + static_cast<std::uint32_t>(HalfMin<W>(candidates)[0])];
}

template <int W>
__attribute__((always_inline)) inline std::uint32_t SearchList(const Grid& g, std::uint32_t list, v4f p)
{
    const std::uint32_t first = (list >> 9) - 1, entries = list & 511;
    const Grid::Block& block = g.blocks[first];
    // One block (the usual case): its lanes are in index order, so the lowest lane at the least
    // distance wins. Up to four candidates, four lanes are enough.
    if (entries <= 4) {
        // (Padding holds infinities: its distance is never below 1e6, never NaN.)
        const v4f d = ListSearch<4>(p).distances(block, 0);
        const v4f m = HalfMin<4>(d);
        if (!(m[0] < 1000000.0f))
            return 0;
        return g.index[first * 8 + LowestLane<4>(d == m)];
    }
    if constexpr (W == 8) {
        if (entries <= 8) {
            using vf = typename SearchVectors<W>::vf;
            const vf d = ListSearch<W>(p).distances(block, 0);
            const vf m = HalfMin<W>(d);
            if (!(m[0] < 1000000.0f))
                return 0;
            return g.index[first * 8 + LowestLane<W>(d == m)];
        }
    }
    return SearchBlocks<W>(g, list, p);
}

// ---- the search outside the grid --------------------------------------------------------------

template <int W>
inline std::uint32_t FindAllBlocks(const NearestColour& t, v4f p)
{
    Best<W> best(p);
    const std::uint32_t blocks = (t.count + W - 1) / W;
    for (std::uint32_t b = 0; b < blocks; ++b)
        best.evaluate(&t.lanes[0][b * W], NearestColour::kCapacity, &t.index[b * W]);
    return best.result();
}

// The sorted outward search (sorted palettes of more than two blocks).
template <int W>
__attribute__((noinline)) std::uint32_t FindSorted(const NearestColour& t, v4f p)
{
    // A NaN lane makes every distance NaN: nothing is ever taken.
    if (Mask4(p == p) != 0xF)
        return 0;
    Best<W> best(p);
    const std::uint32_t blocks = (t.count + W - 1) / W;
    const float pk = p[t.keyLane];
    const float* key = t.lanes[t.keyLane];
    // First entry whose key is not below the pixel's (branch-free lower bound).
    std::uint32_t pos = 0, n = t.count;
    while (n > 1) {
        const std::uint32_t half = n / 2;
        pos = key[pos + half] < pk ? pos + half : pos;
        n -= half;
    }
    pos += key[pos] < pk ? 1u : 0u;
    std::uint32_t start = pos / W;
    if (start >= blocks)
        start = blocks - 1;

    best.evaluate(&t.lanes[0][start * W], NearestColour::kCapacity, &t.index[start * W]);
    float least = best.least();
    // (`least` only ever falls; a stale value is an upper bound of the true one.)
    std::uint32_t up = start + 1;
    std::int32_t down = static_cast<std::int32_t>(start) - 1;
    const float inf = __builtin_inff();
    for (;;) {
        // Blocks above start hold keys >= pk, blocks below keys < pk; the entry nearest to pk in
        // a block bounds every distance in it from below.
        float boundUp = inf, boundDown = inf;
        if (up < blocks) {
            const float d = pk - key[up * W];
            boundUp = d * d;
        }
        if (down >= 0) {
            const float d = pk - key[down * W + W - 1];
            boundDown = d * d;
        }
        const float bound = boundUp <= boundDown ? boundUp : boundDown;
        // `least` may be stale (too large) after the last block; refresh it only when the stale
        // value would not already end the search.
        if (!(bound <= least) || !(bound <= (least = best.least())))
            break;
        const std::uint32_t next = boundUp <= boundDown ? up++ : static_cast<std::uint32_t>(down--);
        best.evaluate(&t.lanes[0][next * W], NearestColour::kCapacity, &t.index[next * W]);
    }
    return best.result();
}

// ---- the search -------------------------------------------------------------------------------

// Bin number b (7 bits) with its bits spread three apart: the fine cell of bins (r, g, b) is
// M[r] | M[g] << 1 | M[b] << 2.
constexpr auto kMorton = [] {
    struct Table {
        std::uint32_t v[128];
        constexpr std::uint32_t operator[](int i) const { return v[i]; }
    } t{};
    for (std::uint32_t b = 0; b < 128; ++b)
        for (int bit = 0; bit < 7; ++bit)
            t.v[b] |= ((b >> bit) & 1u) << (3 * bit);
    return t;
}();
static_assert(Grid::kFineBins == 128 && Grid::kFineCells == (1u << 21));

// kList: make the lists a pixel needs (the passes, each worker with its own number); without it
// only the lists made already are used.
template <int W, bool kList>
__attribute__((always_inline)) inline std::uint32_t Find(const NearestColour& t, v4f p, unsigned worker = 0)
{
    if (Grid* g = t.grid) {
        // The grid takes opaque pixels (alpha exactly 1); fine cells those with colour lanes in
        // -1.5 .. 2.5 - 1/64, coarse cells the rest of -4 .. 4 - 1/64.
        std::uint32_t list;
        if (Mask4((p >= v4f{1.0f, -1.5f, -1.5f, -1.5f}) &
                  (p < v4f{1.00000012f, 2.484375f, 2.484375f, 2.484375f})) == 0xF) {
            // Adding 2^18 + 1.5 rounds v + 1.5 to a multiple of 1/32 (the unit in the last place
            // at 2^18): the low mantissa bits hold b = round((v + 1.5) * 32), 0 .. 127, the fine
            // cell centred on -1.5 + b/32. A tie may go either way; the boxes are padded for that.
            const v4i k = reinterpret_cast<v4i>(p + v4f{0.0f, 262145.5f, 262145.5f, 262145.5f}) & 0x7F;
            const std::uint32_t cell = kMorton[k[1]] | kMorton[k[2]] << 1 | kMorton[k[3]] << 2;
            list = LoadCell(g->fine[cell]);
            // Neither a list nor a single entry: a count of visits, or kListing, or kNoRoom.
            if (list - Grid::kFirstList >= Grid::kListing - Grid::kFirstList) {
                if constexpr (kList)
                    list = FineVisit<W>(t, *g, cell, k, worker);
                else
                    list = Grid::kNoRoom;
            }
        } else if (Mask4((p >= v4f{1.0f, -4.0f, -4.0f, -4.0f}) &
                         (p < v4f{1.00000012f, 3.984375f, 3.984375f, 3.984375f})) == 0xF) {
            list = kList ? OuterList<W>(t, *g, p, worker) : Grid::kNoRoom;
        } else {
            list = Grid::kNoRoom;
        }
        if (list < Grid::kSingle)
            return SearchList<W>(*g, list, p);
        if (list != Grid::kNoRoom)
            return list & 0xFF;
    }
    if (!t.sorted || t.count <= 2 * W)
        return FindAllBlocks<W>(t, p);
    return FindSorted<W>(t, p);
}

template <int W>
std::uint32_t FindNearest(const NearestColour& t, const Pixel32& p)
{
    return Find<W, false>(t, *reinterpret_cast<const v4f*>(&p.a)); // Pixel32 is 16-byte aligned
}

// ---- passes -----------------------------------------------------------------------------------

inline v4f* RowOf(const NearestPassImage& image, std::uint64_t y)
{
    return reinterpret_cast<v4f*>(image.data + y * image.stride);
}

inline v4f Entry(const Pixel32* palette, std::uint32_t i) { return *reinterpret_cast<const v4f*>(&palette[i].a); }

template <int W>
void MapRows(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image, std::uint32_t first,
             std::uint32_t end, unsigned worker)
{
    for (std::uint32_t y = first; y < end; ++y) {
        v4f* row = RowOf(image, y);
        for (std::uint32_t x = 0; x < image.width; ++x)
            row[x] = Entry(palette, Find<W, true>(t, row[x], worker));
    }
}

template <int W>
void OrderedRows(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image,
                 const NearestPassCells& cells, std::uint32_t first, std::uint32_t end, unsigned worker)
{
    const v4f strength = v4f{} + cells.strength;
    for (std::uint32_t y = first; y < end; ++y) {
        const v4f* cellRow = reinterpret_cast<const v4f*>(cells.data + (y & cells.maskY) * cells.stride);
        v4f* row = RowOf(image, y);
        for (std::uint32_t x = 0; x < image.width; ++x) {
            // The product first, then the sum: two roundings.
            const v4f v = cellRow[x & cells.maskX] * strength + row[x];
            row[x] = Entry(palette, Find<W, true>(t, v, worker));
        }
    }
}

// Scan positions begin .. end-1 of one row of error diffusion with N active taps (N < 0: `n`
// taps, not known at compile time). Carry: the first tap is the next pixel of the row (ky 0, one
// column on in scan order); its new value is kept in a register as that pixel's old value instead
// of being read back from memory. Nothing past position end-1 is read: it may not have received
// all its errors yet.
template <int W, int N, bool Carry>
void DiffuseRow(const NearestColour& t, const Pixel32* palette, v4f* row, v4f* const* targets, const std::int64_t* offsets,
                const v4f* weights, std::size_t n, std::int64_t width, std::int64_t reach, bool reversed,
                std::int64_t begin, std::int64_t end, unsigned worker)
{
    const std::size_t taps = N >= 0 ? std::size_t(N) : n;
    // Columns where no tap can fall outside the row: there the bounds checks are skipped.
    const std::int64_t step = reversed ? -1 : 1;
    const std::int64_t first = reversed ? width - 1 - begin : begin;
    v4f next = row[first];
    for (std::int64_t i = begin, x = first; i < end; ++i, x += step) {
        const v4f old = next;
        const v4f chosen = Entry(palette, Find<W, true>(t, old, worker));
        row[x] = chosen;
        const v4f error = old - chosen;
        if (x >= reach && x + reach < width) {
#pragma GCC unroll 16
            for (std::size_t k = 0; k < taps; ++k) {
                v4f& target = targets[k][x + offsets[k]];
                const v4f value = target + weights[k] * error;
                target = value;
                if (Carry && k == 0)
                    next = value;
            }
            if (!Carry && i + 1 < end)
                next = row[x + step];
        } else {
            for (std::size_t k = 0; k < taps; ++k) {
                const std::int64_t tx = x + offsets[k];
                if (tx < 0 || tx >= width)
                    continue;
                v4f& target = targets[k][tx];
                target = target + weights[k] * error;
            }
            if (i + 1 < end)
                next = row[x + step];
        }
    }
}

// K rows of a band at once, left to right, every tap active in every row and the first tap the
// next pixel: at each step the rows' pixels are visited top row first, row r `stagger` positions
// behind row r-1. The K pixels of a step do not depend on one another, so their searches overlap
// in the processor instead of each waiting for the one before, as they must within a row.
template <int W, int N, int K>
void DiffuseBand(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image, const NearestPassTap* taps,
                 const std::int64_t* offsets, const v4f* weights, std::int64_t reach, const DiffusionSteps& steps)
{
    const std::int64_t width = image.width, stagger = steps.stagger;
    const auto begin = static_cast<std::int64_t>(steps.begin), end = static_cast<std::int64_t>(steps.end);
    v4f* row[K];
    v4f* rowTargets[K][N];
    std::int64_t first[K], last[K];
    v4f next[K];
    for (int r = 0; r < K; ++r) {
        row[r] = RowOf(image, std::uint64_t(steps.y) + r);
        for (int k = 0; k < N; ++k)
            rowTargets[r][k] = RowOf(image, std::uint64_t(steps.y) + r + taps[k].ky);
        // Row r's positions: begin - r * stagger .. end - 1 - r * stagger, within the row.
        const std::int64_t b = begin - r * stagger, e = end - r * stagger;
        first[r] = b > 0 ? b : 0;
        last[r] = e < width ? e : width;
        next[r] = v4f{};
    }
    // Row r's pixel at column x, which may be the row's first of the piece (read from memory:
    // until now the rows above were still adding to it) or near an edge of the row.
    auto visit = [&](int r, std::int64_t x) __attribute__((always_inline)) {
        const v4f old = x == first[r] ? row[r][x] : next[r];
        const v4f chosen = Entry(palette, Find<W, true>(t, old, steps.worker));
        row[r][x] = chosen;
        const v4f error = old - chosen;
        if (x >= reach && x + reach < width) {
#pragma GCC unroll 16
            for (int k = 0; k < N; ++k) {
                v4f& target = rowTargets[r][k][x + offsets[k]];
                const v4f value = target + weights[k] * error;
                target = value;
                if (k == 0)
                    next[r] = value;
            }
        } else {
            for (int k = 0; k < N; ++k) {
                const std::int64_t tx = x + offsets[k];
                if (tx < 0 || tx >= width)
                    continue;
                v4f& target = rowTargets[r][k][tx];
                target = target + weights[k] * error;
            }
            if (x + 1 < last[r])
                next[r] = row[r][x + 1];
        }
    };
    // A step, rows that have a pixel at it only.
    auto step = [&](std::int64_t s) __attribute__((always_inline)) {
        [&]<int... R>(std::integer_sequence<int, R...>) {
            ((s - R * stagger >= first[R] && s - R * stagger < last[R] ? visit(R, s - R * stagger) : void()), ...);
        }(std::make_integer_sequence<int, K>{});
    };
    // The steps at which every row has a pixel and no tap of any falls outside its row: there a
    // step is the rows' pixels alone, each old value the one carried from the step before. (The
    // pixel is written out again rather than by `visit` without its tests: GCC compiles the
    // shared body to some 7 more instructions a pixel.)
    std::int64_t core = begin, coreEnd = end;
    for (std::int64_t r = 0; r < K; ++r) {
        core = std::max({core, first[r] + r * stagger, reach + r * stagger});
        coreEnd = std::min({coreEnd, last[r] + r * stagger, width - reach + r * stagger});
    }
    if (core >= coreEnd) {
        for (std::int64_t s = begin; s < end; ++s)
            step(s);
        return;
    }
    for (std::int64_t s = begin; s < core; ++s)
        step(s);
    for (int r = 0; r < K; ++r)
        if (core - r * stagger == first[r])
            next[r] = row[r][first[r]]; // the row starts here: the rows above are done with it
    // Each row's pixel and tap targets at the core's first step, moved on one pixel a step: one
    // pointer per target instead of a row, an offset and a column.
    v4f* at[K];
    v4f* tapAt[K][N];
    for (int r = 0; r < K; ++r) {
        at[r] = row[r] + (core - r * stagger);
        for (int k = 0; k < N; ++k)
            tapAt[r][k] = rowTargets[r][k] + (core - r * stagger + offsets[k]);
    }
    for (std::int64_t s = core; s < coreEnd; ++s) {
        [&]<int... R>(std::integer_sequence<int, R...>) {
            (
                [&] {
                    const v4f old = next[R];
                    const v4f chosen = Entry(palette, Find<W, true>(t, old, steps.worker));
                    *at[R]++ = chosen;
                    const v4f error = old - chosen;
#pragma GCC unroll 16
                    for (int k = 0; k < N; ++k) {
                        v4f& target = *tapAt[R][k]++;
                        const v4f value = target + weights[k] * error;
                        target = value;
                        if (k == 0)
                            next[R] = value;
                    }
                }(),
                ...);
        }(std::make_integer_sequence<int, K>{});
    }
    for (std::int64_t s = coreEnd; s < end; ++s)
        step(s);
}

// The tap counts with a loop of their own: those of the library's kernels (all of a kernel's
// taps, or the taps left on a kernel's last rows of the image), the rest loop over a count.
#define IMAGELIB_TAP_COUNTS(X) X(1) X(2) X(3) X(4) X(5) X(6) X(7) X(10) X(12)

template <int W>
void DiffuseSteps(const NearestColour& t, const Pixel32* palette, const NearestPassImage& image,
                  const NearestPassTap* taps, std::size_t tapCount, const DiffusionSteps& steps)
{
    constexpr std::size_t kMaxTaps = 64;
    if (tapCount > kMaxTaps)
        tapCount = kMaxTaps; // the caller never passes more
    if (steps.rows == 0 || std::uint64_t(steps.y) + steps.rows > image.height || image.width == 0)
        return;
    std::int64_t reach = 0;
    for (std::size_t k = 0; k < tapCount; ++k) {
        const std::int64_t dx = taps[k].dx < 0 ? -taps[k].dx : taps[k].dx;
        reach = dx > reach ? dx : reach;
    }
    v4f weights[kMaxTaps];
    for (std::size_t k = 0; k < tapCount; ++k)
        weights[k] = v4f{taps[k].weight[0], taps[k].weight[1], taps[k].weight[2], taps[k].weight[3]};
    const std::int64_t width = image.width;
    // Every kernel of the library but Stevenson-Arce starts with the next pixel of the row.
    const bool carry = tapCount > 0 && taps[0].ky == 0 && taps[0].dx == 1;

    // Taps come row by row: those on rows below the image are left out. A band whose every row
    // keeps every tap runs its rows together.
    const bool allActive = std::uint64_t(steps.y) + steps.rows - 1 + taps[tapCount > 0 ? tapCount - 1 : 0].ky < image.height;
    if (steps.rows == 4 && !steps.reversed && carry && allActive) {
        std::int64_t offsets[kMaxTaps];
        for (std::size_t k = 0; k < tapCount; ++k)
            offsets[k] = taps[k].dx;
        switch (tapCount) {
#define IMAGELIB_DIFFUSE_BAND(N)                                                                                   \
    case N:                                                                                                        \
        DiffuseBand<W, N, 4>(t, palette, image, taps, offsets, weights, reach, steps);                             \
        return;
            IMAGELIB_TAP_COUNTS(IMAGELIB_DIFFUSE_BAND)
#undef IMAGELIB_DIFFUSE_BAND
        default:
            break;
        }
    }

    // Otherwise a row at a time, each over its own positions of the piece.
    for (std::uint32_t r = 0; r < steps.rows; ++r) {
        const std::uint64_t y = std::uint64_t(steps.y) + r;
        const std::int64_t b = static_cast<std::int64_t>(steps.begin) - std::int64_t(r) * steps.stagger;
        const std::int64_t e = static_cast<std::int64_t>(steps.end) - std::int64_t(r) * steps.stagger;
        const std::int64_t begin = b > 0 ? b : 0, end = e < width ? e : width;
        if (begin >= end)
            continue;
        std::size_t active = 0;
        while (active < tapCount && y + taps[active].ky < image.height)
            ++active;
        v4f* targets[kMaxTaps];
        std::int64_t offsets[kMaxTaps];
        for (std::size_t k = 0; k < active; ++k) {
            targets[k] = RowOf(image, y + taps[k].ky);
            offsets[k] = steps.reversed ? -taps[k].dx : taps[k].dx;
        }
        v4f* row = RowOf(image, y);
        const bool rowCarry = carry && active > 0;
        switch (rowCarry ? active : 0) {
#define IMAGELIB_DIFFUSE_ROW(N)                                                                                    \
    case N:                                                                                                        \
        DiffuseRow<W, N, true>(t, palette, row, targets, offsets, weights, active, width, reach, steps.reversed,   \
                               begin, end, steps.worker);                                                          \
        break;
            IMAGELIB_TAP_COUNTS(IMAGELIB_DIFFUSE_ROW)
#undef IMAGELIB_DIFFUSE_ROW
        default:
            if (rowCarry)
                DiffuseRow<W, -1, true>(t, palette, row, targets, offsets, weights, active, width, reach,
                                        steps.reversed, begin, end, steps.worker);
            else
                DiffuseRow<W, -1, false>(t, palette, row, targets, offsets, weights, active, width, reach,
                                         steps.reversed, begin, end, steps.worker);
            break;
        }
    }
}

#undef IMAGELIB_TAP_COUNTS

template <int W>
constexpr NearestKernels KernelsOf()
{
    return NearestKernels{&FindNearest<W>, &MapRows<W>, &OrderedRows<W>, &DiffuseSteps<W>};
}

} // namespace
} // namespace ImageLib::detail
