#pragma once
// Internal: the search kernels of NearestColour, templates over the vector width, included by
// one source file per instruction set.

#include <cstdint>

#include "imagelib/NearestColour.h"

// Everything here has internal linkage and uses builtins only: the file is compiled once per
// instruction set, and no inline function compiled for AVX2 may be shared with baseline code.
namespace ImageLib::detail {
namespace {

template <int W>
struct SearchVectors {
    typedef float vf __attribute__((vector_size(W * 4)));
    typedef std::int32_t vi __attribute__((vector_size(W * 4)));
};

// Per vector lane the best (distance, index) pair so far, in lexicographic order.
template <int W>
struct Best {
    using vf = typename SearchVectors<W>::vf;
    using vi = typename SearchVectors<W>::vi;

    vf pa, pr, pg, pb;
    vf d = vf{} + 1000000.0f;
    vi i = vi{} - 1; // no entry yet: a distance equal to 1e6 must not be taken

    Best(const float* px) : pa(vf{} + px[0]), pr(vf{} + px[1]), pg(vf{} + px[2]), pb(vf{} + px[3]) {}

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

    // Horizontal minimum by halving: the compiler's lane-by-lane extraction is far slower. The
    // distances held are never NaN (a NaN distance is never taken).
    template <class V>
    static V HalfMin(V v)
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
    template <class V>
    static V Min(V a, V b)
    {
        return b < a ? b : a;
    }

    float least() const { return HalfMin(d)[0]; }

    std::uint32_t result() const
    {
        const vf m = HalfMin(d);
        if (!(m[0] < 1000000.0f))
            return 0;
        const vi candidates = (d == m) ? i : (vi{} + 0x7FFFFFFF);
        return static_cast<std::uint32_t>(HalfMin(candidates)[0]);
    }
};

// Entries to list from, in groups of 8: lane c of group g starts at lane[c] + g * stride, its
// indices at index + g * stride (strides in 4-byte elements). NaN padding is never listed.
struct ListSource {
    const float* lane[4];
    const std::int32_t* index;
    std::uint32_t stride;
    std::uint32_t groups;
};

// Lists the entries of `src` whose least possible distance to the box lo..hi (alpha exactly 1)
// is within 1e-4 (relative) of the least greatest possible distance of any entry of `src`.
template <int W>
__attribute__((noinline)) std::uint32_t BuildList(NearestColourGrid& grid, const ListSource& src, const float lo[4], const float hi[4])
{
    using vf = typename SearchVectors<W>::vf;
    float nearSq[NearestColour::kCapacity];
    vf leastFar = vf{} + __builtin_inff();
    for (std::uint32_t g = 0; g < src.groups; ++g) {
        for (int half = 0; half < 8; half += W) {
            vf nearSum = vf{}, farSum = vf{};
            for (int c = 0; c < 4; ++c) {
                const vf e = *reinterpret_cast<const vf*>(src.lane[c] + g * src.stride + half);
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
            *reinterpret_cast<vf*>(&nearSq[g * 8 + half]) = nearSum;
            leastFar = farSum < leastFar ? farSum : leastFar; // NaN padding never wins
        }
    }
    const float bound = Best<W>::HalfMin(leastFar)[0] * 1.0001f + 1e-30f;

    std::uint32_t chosen[NearestColour::kCapacity];
    std::uint32_t n = 0;
    for (std::uint32_t e = 0; e < src.groups * 8; ++e)
        if (nearSq[e] <= bound)
            chosen[n++] = e;
    const std::uint32_t need = (n + 7) / 8;
    if (n == 0 || grid.used + need > NearestColourGrid::kBlocks)
        return NearestColourGrid::kNoRoom;
    const std::uint32_t first = grid.used;
    grid.used += need;
    for (std::uint32_t k = 0; k < need * 8; ++k) {
        NearestColourGrid::Block& block = grid.blocks[first + k / 8];
        if (k < n) {
            const std::uint32_t g = chosen[k] / 8, j = chosen[k] % 8;
            for (int c = 0; c < 4; ++c)
                block.lanes[c][k % 8] = src.lane[c][g * src.stride + j];
            block.index[k % 8] = src.index[g * src.stride + j];
        } else {
            for (int c = 0; c < 4; ++c)
                block.lanes[c][k % 8] = __builtin_nanf("");
            block.index[k % 8] = 0x7FFFFFFF;
        }
    }
    return ((first + 1) << 6) | need;
}

inline ListSource BlocksOf(const NearestColourGrid& grid, std::uint32_t info)
{
    const NearestColourGrid::Block* first = &grid.blocks[(info >> 6) - 1];
    constexpr std::uint32_t stride = sizeof(NearestColourGrid::Block) / 4;
    return ListSource{{first->lanes[0], first->lanes[1], first->lanes[2], first->lanes[3]}, first->index, stride, info & 63};
}

// The box of a cell `size` wide at bins `bin`, padded so that rounding in the bin computation
// can never put a pixel outside the box of its bin. Alpha is exactly 1.
inline void BoxOf(const int bin[3], float size, float lo[4], float hi[4])
{
    lo[0] = hi[0] = 1.0f;
    for (int c = 0; c < 3; ++c) {
        lo[c + 1] = float(bin[c]) * size - 0.5f - 1.0f / 65536.0f;
        hi[c + 1] = float(bin[c] + 1) * size - 0.5f + 1.0f / 65536.0f;
    }
}

// Builds the list of a fine cell (and of its coarse cell, on first use); kNoRoom when there is
// no list to search. Kept out of line: the search itself stays small.
template <int W>
__attribute__((noinline)) std::uint32_t BuildCell(const NearestColour& t, NearestColourGrid& grid, const int fine[3])
{
    const int coarse[3] = {fine[0] >> 2, fine[1] >> 2, fine[2] >> 2};
    std::uint32_t& info = grid.fine[(fine[0] * 64 + fine[1]) * 64 + fine[2]];
    std::uint32_t& parent = grid.coarse[(coarse[0] * 16 + coarse[1]) * 16 + coarse[2]];
    float lo[4], hi[4];
    if (parent == NearestColourGrid::kUnbuilt) {
        BoxOf(coarse, 1.0f / 8.0f, lo, hi);
        const ListSource all{{t.lanes[0], t.lanes[1], t.lanes[2], t.lanes[3]}, t.index, 8, (t.count + 7) / 8};
        parent = BuildList<W>(grid, all, lo, hi);
    }
    if (parent == NearestColourGrid::kNoRoom)
        return info = NearestColourGrid::kNoRoom;
    BoxOf(fine, 1.0f / 32.0f, lo, hi);
    info = BuildList<W>(grid, BlocksOf(grid, parent), lo, hi);
    // Out of room for the fine list: the coarse one holds every possible winner too.
    return info != NearestColourGrid::kNoRoom ? info : parent;
}

// The list of the fine cell holding px (alpha 1, colour lanes in -0.5 .. 1.5).
template <int W>
inline std::uint32_t CellList(const NearestColour& t, NearestColourGrid& grid, const float px[4])
{
    int fine[3];
    for (int c = 0; c < 3; ++c) {
        // (v + 0.5) * 32 may round up across a bin edge; the boxes are padded for that.
        const int k = static_cast<int>((px[c + 1] + 0.5f) * 32.0f);
        fine[c] = k < 63 ? k : 63;
    }
    std::uint32_t& info = grid.fine[(fine[0] * 64 + fine[1]) * 64 + fine[2]];
    if (info >= 64)
        return info; // a list, or kNoRoom
    if (info + 1 < NearestColourGrid::kBuildAt) {
        ++info;
        return NearestColourGrid::kNoRoom; // not worth a list yet
    }
    return BuildCell<W>(t, grid, fine);
}

template <int W>
std::uint32_t FindNearestImpl(const NearestColour& t, const Pixel32& p)
{
    typedef float v4f __attribute__((vector_size(16)));
    typedef std::int32_t v4i __attribute__((vector_size(16)));
    const v4f pv = *reinterpret_cast<const v4f*>(&p.a); // Pixel32 is 16-byte aligned
    // A NaN lane makes every distance NaN: nothing is ever taken.
    const v4i isNumber = pv == pv;
    if (!(isNumber[0] & isNumber[1] & isNumber[2] & isNumber[3]))
        return 0;
    const float px[4] = {pv[0], pv[1], pv[2], pv[3]};

    Best<W> best(px);
    const std::uint32_t blocks = (t.count + W - 1) / W;
    if (!t.sorted || blocks <= 2) {
        for (std::uint32_t b = 0; b < blocks; ++b)
            best.evaluate(&t.lanes[0][b * W], NearestColour::kCapacity, &t.index[b * W]);
        return best.result();
    }

    // The grid takes opaque pixels (alpha exactly 1) whose colour lanes lie in -0.5 .. 1.5.
    const v4i inGrid = (pv >= v4f{1.0f, -0.5f, -0.5f, -0.5f}) & (pv < v4f{1.5f, 1.5f, 1.5f, 1.5f}) &
                       (v4i{pv[0] == 1.0f ? -1 : 0, -1, -1, -1});
    if (NearestColourGrid* grid = t.grid; grid && (inGrid[0] & inGrid[1] & inGrid[2] & inGrid[3])) {
        const std::uint32_t info = CellList<W>(t, *grid, px);
        if (info != NearestColourGrid::kNoRoom) {
            const NearestColourGrid::Block* block = &grid->blocks[(info >> 6) - 1];
            const std::uint32_t count = info & 63;
            for (std::uint32_t b = 0; b < count; ++b)
                for (int half = 0; half < 8; half += W)
                    best.evaluate(&block[b].lanes[0][half], 8, &block[b].index[half]);
            return best.result();
        }
    }

    const float pk = px[t.keyLane];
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

} // namespace
} // namespace ImageLib::detail
