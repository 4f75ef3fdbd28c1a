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
//    -4..4 are looked up in a grid (NearestColourGrid below). Each cell lists the entries that
//    can be nearest to some point of the cell: first those whose least possible distance to the
//    cell is not above the least greatest possible distance of any entry, with a margin of 1e-4
//    (relative) that covers every rounding of the float distances many times over; then, of
//    those, every entry that one of the four entries of least greatest distance beats at every
//    point of the cell by more than 1e-4 of both distances is dropped (the difference of two
//    squared distances is linear in the point, so its least value over the cell is at a corner,
//    computed in double). So the entry the rule picks is always on the list, and the list is
//    searched with the rule; a cell left with one entry (under 1e6 everywhere) stores just it;
//  - other pixels search the entries sorted on the lane with the widest spread, outward from the
//    pixel's value in that lane, and stop at a block whose nearest key already gives a squared
//    difference above the best distance: every distance is a rounded sum of non-negative rounded
//    squares, so it is never below the rounded square of one lane difference, and that bound is
//    computed with the very same operations.
//
// Whole passes (plain mapping, ordered dithering, error diffusion) run inside the search kernels,
// so the per-pixel search is inlined into the pass and the instruction set is chosen once per
// pass, not once per pixel.

#include <cstddef>
#include <cstdint>

#include "imagelib/Pixel32.h"
#include "RowSchedule.h"

namespace ImageLib {

// The lazily built cell lists of one NearestColour (see above), on three levels. Wide cells are
// 1/2 wide over -4..4 and list from the whole palette; coarse cells are 1/8 wide and list from
// their wide cell's list, the first time a pixel falls into them (away from the palette a wide
// list holds a few entries, where the whole palette would have to be pruned for every coarse cell).
// Fine cells are 1/32 wide over -1.5..2.5 (where nearly every pixel of an error-diffused
// photograph falls) and list from their coarse cell's list (an entry that can win somewhere in a
// fine cell can win somewhere in the coarse cell that holds it), at its kBuildAt-th visit; until
// then, and for pixels outside -1.5..2.5, the coarse list is searched. An unlisted fine cell holds
// the count of its visits so far, whichever workers made them, so that it is listed after as many
// pixels on any number of workers. The fine cells are stored in Morton order (the bits of the
// three bin numbers interleaved), so that neighbouring cells, which an error-diffused pixel hops
// between, share cache lines. (Both grids are offset by 1/64 from round numbers: see kCoarseLow
// and kFineLow in detail/NearestSearchGridLists.h.)
//
// Lists are blocks of 8 candidates, each block lane by lane: the alpha term (1 - a)^2 (the pixel's
// alpha is exactly 1, so that square is the same for every pixel of the grid), r, g and b, with
// the 8 palette indices beside it; unused lanes hold infinities. Candidates are in ascending
// palette index order, so in each vector lane a later block never holds an earlier entry:
// "strictly nearer" alone keeps the rule's order within a lane.
struct alignas(64) NearestColourGrid {
  static constexpr int kFineBins = 128;   // per lane, about -1.5 .. 2.5 in steps of 1/32
  static constexpr int kCoarseBins = 64;  // per lane, about -4 .. 4 in steps of 1/8
  static constexpr std::uint32_t kFineCells = kFineBins * kFineBins * kFineBins;
  static constexpr std::uint32_t kCoarseCells = kCoarseBins * kCoarseBins * kCoarseBins;
  static constexpr int kWideBins = kCoarseBins / 4;  // per lane, -4 .. 4 in steps of 1/2
  static constexpr std::uint32_t kWideCells = kWideBins * kWideBins * kWideBins;
  static constexpr std::uint32_t kBlocks = 65536;  // 8 MiB of lists; cells beyond fall back
  static constexpr std::uint32_t kTouched = 262144;
  static constexpr std::uint32_t kNoRoom = 0xFFFFFFFFu;
  static constexpr std::uint32_t kListing = 0xFFFFFFFEu;  // a worker is listing the cell
  static constexpr std::uint32_t kFirstList = 512;        // lists: (first block + 1) << 9 | entries
  static constexpr std::uint32_t kSingle = 0x80000000u;   // one candidate: kSingle | its index
  // A fine cell is listed at its kBuildAt-th visit; before that the pixel searches the coarse
  // list, which is cheaper for the many cells that see few pixels.
  static constexpr std::uint32_t kBuildAt = 8;
  static constexpr unsigned kWorkers = 64;  // = the most workers a pass has

  struct alignas(64) Block {
    float lanes[4][8];  // (1 - a)^2, r, g, b
  };

  // Per cell: 0 (never visited), a fine cell's visits so far (1 .. buildAt - 1), kListing,
  // kNoRoom, a list ((first block + 1) << 9 | candidate count), or kSingle | index when a single
  // entry is the rule's choice everywhere in the cell.
  std::uint32_t fine[kFineCells];
  std::uint32_t coarse[kCoarseCells];
  std::uint32_t wide[kWideCells];  // as the coarse cells
  // Read on every visit, written only between passes.
  alignas(64) std::uint32_t blockLimit;  // kBlocks (tests lower it to exercise running out of room)
  std::uint32_t buildAt;  // kBuildAt (tests lower it to exercise fine lists on small images; below kFirstList)
  // The counters the workers share, each on a cache line of its own, away from what is read on
  // every visit.
  alignas(64) std::uint32_t used;  // blocks handed out
  // The cells made non-zero since the last reset (coarse ones with bit 31 set, wide ones with
  // bit 30), so that a reset
  // clears only those; past kTouched entries the next reset clears everything.
  alignas(64) std::uint32_t touchedCount;
  alignas(64) std::uint32_t touched[kTouched];  // kUntouched in slots taken but not used
  // What each worker has taken of the blocks and of the touched list, to hand out itself: the
  // workers take them in runs, so that they seldom meet on the shared counters.
  struct alignas(64) Room {
    std::uint32_t nextBlock, endBlock;
    std::uint32_t nextTouched, endTouched;
  };
  static constexpr std::uint32_t kBlockRun = 64;
  static constexpr std::uint32_t kTouchedRun = 256;
  static constexpr std::uint32_t kUntouched = 0xFFFFFFFFu;
  Room rooms[kWorkers];
  Block blocks[kBlocks];
  std::uint8_t index[kBlocks * 8];  // the palette index of each candidate, block after block
};

class NearestColour;

namespace detail {

// A pass over a surface of Pixel32, given as raw rows so that the kernels (compiled once per
// instruction set) call no inline function of the library.
struct NearestPassImage {
  unsigned char* data;
  std::uint64_t stride;  // bytes
  std::uint32_t width, height;
};

// Ordered dithering: each pixel becomes nearest(cell * strength + pixel), the cell at
// (x AND maskX, y AND maskY).
struct NearestPassCells {
  const unsigned char* data;
  std::uint64_t stride;
  std::uint32_t maskX, maskY;
  float strength;
};

// One weight of an error-diffusion kernel: ky rows down, dx columns across (mirrored on reversed
// rows), the weight in all four lanes.
struct alignas(16) NearestPassTap {
  float weight[4];
  std::uint32_t ky;
  std::int64_t dx;
};

// The search and the passes of one instruction set. `palette` is what the passes write: entry i
// of the rule's palette. The passes cover a part of the image (rows first .. end-1; a piece of a
// band of diffused rows), so that workers can share an image; the search may run on several
// threads at once.
// `worker` is the pass's worker running the call (below NearestColourGrid::kWorkers); find, which
// lists nothing, may run anywhere.
struct NearestKernels {
  std::uint32_t (*find)(const NearestColour&, const Pixel32&);
  void (*map)(const NearestColour&, const Pixel32* palette, const NearestPassImage&, std::uint32_t first,
              std::uint32_t end, unsigned worker);
  void (*ordered)(const NearestColour&, const Pixel32* palette, const NearestPassImage&, const NearestPassCells&,
                  std::uint32_t first, std::uint32_t end, unsigned worker);
  void (*diffuse)(const NearestColour&, const Pixel32* palette, const NearestPassImage&, const NearestPassTap* taps,
                  std::size_t tapCount, const DiffusionSteps& steps);
};

extern const NearestKernels kNearestSse2;  // 4 entries at a time
extern const NearestKernels kNearestAvx2;  // 8 at a time; only where HaveAvx2()
bool HaveAvx2();

}  // namespace detail

class NearestColour {
public:
  static constexpr std::uint32_t kMaxEntries = 256;
  static constexpr std::uint32_t kCapacity = kMaxEntries + 16;  // room for padding a block

  NearestColour() = default;
  // A copy searches without the grid (same results); build() gives it one again.
  NearestColour(const NearestColour& other);
  NearestColour& operator=(const NearestColour& other);
  ~NearestColour();

  // Prepares the search over the first `count` entries (at most 256) of `palette`.
  void build(const Pixel32* palette, std::uint32_t count);

  // The index the rule selects for p (0 when it selects none). Uses the lists the passes have
  // made but makes none, so it may run on any thread at any time.
  std::uint32_t find(const Pixel32& p) const { return kernels->find(*this, p); }

  // The rule one entry after the other, exactly as written: the reference for the tests.
  static std::uint32_t FindLinear(const Pixel32* palette, std::uint32_t count, const Pixel32& p);

  // Layout read by the search kernels.
  alignas(64) float lanes[4][kCapacity];          // a, r, g, b of the distinct entries, in search order
  alignas(64) std::int32_t index[kCapacity];      // their palette indices
  alignas(64) float gridLanes[4][kCapacity];      // (1 - a)^2, r, g, b of the distinct entries, in index order
  alignas(64) std::uint8_t gridIndex[kCapacity];  // their palette indices (the grid's lists copy from here)
  std::uint32_t count = 0;                        // distinct entries
  std::uint32_t keyLane = 0;                      // the lane the entries are sorted on
  bool sorted = false;                            // false: every block is searched
  NearestColourGrid* grid = nullptr;              // null: no grid (small palettes, copies, no memory)
  // The kernels of this machine's widest instruction set, chosen by build(); before it, with no
  // entries, they find entry 0.
  const detail::NearestKernels* kernels = &detail::kNearestSse2;

private:
  void releaseGrid();
};

}  // namespace ImageLib
