#pragma once
// Internal: the nearest-colour rule of the palette quantizers, fast and exact.
//
// The rule: distance = (da^2 + dr^2) + (dg^2 + db^2) in 32-bit floats; the best
// distance starts at 1e6; entries in index order, taken only when strictly nearer. Its result is
// therefore the lowest index among the entries of least distance, provided that distance is
// below 1e6. When no entry comes under 1e6 (NaN lanes, lanes far outside 0..1) the rule selects
// nothing, and the pixel takes entry 0.
//
// NearestColour computes exactly that result, faster than the linear scan:
//  - identical entries are searched once (the earliest copy wins every tie anyway);
//  - entries are stored lane by lane and compared several at a time, keeping per vector lane the
//    best (distance, index) pair in lexicographic order, so the visiting order does not matter;
//  - for palettes of more than 16 entries, opaque pixels (alpha exactly 1) with colour lanes in
//    -0.5..1.5 are looked up in a grid (NearestColourGrid below). Each cell lists the entries that
//    can be nearest to some point of the cell: those whose least possible distance to the cell is
//    not above the least greatest possible distance of any entry, with a margin of 1e-4
//    (relative) that covers every rounding of the float distances many times over. So the entry
//    the rule picks is always on the list, and the list is searched with the rule;
//  - other pixels search the entries sorted on the lane with the widest spread, outward from the
//    pixel's value in that lane, and stop at a block whose nearest key already gives a squared
//    difference above the best distance: every distance is a rounded sum of non-negative rounded
//    squares, so it is never below the rounded square of one lane difference, and that bound is
//    computed with the very same operations.

#include <cstdint>

#include "imagelib/Pixel32.h"

namespace ImageLib {

// The lazily built cell lists of one NearestColour (see above), on two levels: coarse cells 1/8
// wide, listed from the whole palette, and fine cells 1/32 wide, listed from their coarse cell's
// list (an entry that can win somewhere in a fine cell can win somewhere in the coarse cell that
// holds it), which makes a fine list cheap enough to build on a cell's second visit. Lists are
// blocks of 8 candidates, each block lane by lane: a[8], r[8], g[8], b[8], then the 8 indices.
struct alignas(64) NearestColourGrid {
    static constexpr int kFineBins = 64;   // per lane, -0.5 .. 1.5 in steps of 1/32
    static constexpr int kCoarseBins = 16; // per lane, in steps of 1/8
    static constexpr std::uint32_t kFineCells = kFineBins * kFineBins * kFineBins;
    static constexpr std::uint32_t kCoarseCells = kCoarseBins * kCoarseBins * kCoarseBins;
    static constexpr std::uint32_t kBlocks = 65536; // 10 MiB of lists; cells beyond fall back
    static constexpr std::uint32_t kUnbuilt = 0;
    static constexpr std::uint32_t kNoRoom = 0xFFFFFFFFu;
    // A fine cell is listed on its kBuildAt-th visit; before that (below 64: a visit count) the
    // pixel is searched without it, which is cheaper for the many cells that see few pixels.
    static constexpr std::uint32_t kBuildAt = 2;

    struct alignas(32) Block {
        float lanes[4][8];
        std::int32_t index[8];
    };

    // Per cell: kUnbuilt, kNoRoom, a visit count (fine cells, below kBuildAt), or
    // (first block + 1) << 6 | block count.
    std::uint32_t fine[kFineCells];
    std::uint32_t coarse[kCoarseCells];
    std::uint32_t used; // blocks handed out
    Block blocks[kBlocks];
};

class NearestColour {
public:
    static constexpr std::uint32_t kMaxEntries = 256;
    static constexpr std::uint32_t kCapacity = kMaxEntries + 16; // room for padding a block

    NearestColour() = default;
    // A copy searches without the grid (same results); build() gives it one again.
    NearestColour(const NearestColour& other);
    NearestColour& operator=(const NearestColour& other);
    ~NearestColour();

    // Prepares the search over the first `count` entries (at most 256) of `palette`.
    void build(const Pixel32* palette, std::uint32_t count);

    // The index the rule selects for p (0 when it selects none).
    std::uint32_t find(const Pixel32& p) const { return m_find(*this, p); }

    // The rule exactly as specified, one entry after the other: the reference for the tests.
    static std::uint32_t FindLinear(const Pixel32* palette, std::uint32_t count, const Pixel32& p);

    // Layout read by the search kernels.
    alignas(64) float lanes[4][kCapacity];      // a, r, g, b of the distinct entries, in search order
    alignas(64) std::int32_t index[kCapacity];  // their palette indices
    std::uint32_t count = 0;                    // distinct entries
    std::uint32_t keyLane = 0;                  // the lane the entries are sorted on
    bool sorted = false;                        // false: every block is searched
    NearestColourGrid* grid = nullptr;          // null: no grid (small palettes, copies, no memory)

    using FindFn = std::uint32_t (*)(const NearestColour&, const Pixel32&);

private:
    void releaseGrid();
    FindFn m_find = &FindNone;
    static std::uint32_t FindNone(const NearestColour&, const Pixel32&) { return 0; }
};

namespace detail {
std::uint32_t FindNearest4(const NearestColour& table, const Pixel32& p);
std::uint32_t FindNearest8(const NearestColour& table, const Pixel32& p); // AVX2; only where available
bool HaveAvx2();
} // namespace detail

} // namespace ImageLib
