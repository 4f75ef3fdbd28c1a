#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// colour grid's lists, made on first use by whichever worker gets there first.

#include <algorithm>
#include <cstdint>

#include "NearestColour.h"
#include "detail/NearestSearchVectors.h"

namespace ImageLib::detail {
namespace {

// Candidates to list from, in groups of 8 lane by lane (alpha term, r, g, b), in ascending palette
// index order: lane c of group g starts at lane[c] + g * stride, the 8 indices at index + g * 8.
// NaN padding is never listed.
struct ListSource {
  const float* lane[4];
  const std::uint8_t* index;
  std::uint32_t stride;
  std::uint32_t groups;
};

inline ListSource WholePalette(const NearestColour& t) {
  return ListSource{
      {t.gridLanes[0], t.gridLanes[1], t.gridLanes[2], t.gridLanes[3]}, t.gridIndex, 8, (t.count + 7) / 8};
}

inline ListSource ListOf(const Grid& g, std::uint32_t list) {
  const std::uint32_t first = (list >> 9) - 1;
  const Grid::Block& b = g.blocks[first];
  constexpr std::uint32_t stride = sizeof(Grid::Block) / 4;
  return ListSource{
      {b.lanes[0], b.lanes[1], b.lanes[2], b.lanes[3]}, &g.index[first * 8], stride, ((list & 511) + 7) / 8};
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
inline void Touch(Grid& g, std::uint32_t cell, unsigned worker) {
  Grid::Room& room = g.rooms[worker];
  if (room.nextTouched == room.endTouched) {
    const std::uint32_t at = __atomic_fetch_add(&g.touchedCount, Grid::kTouchedRun, __ATOMIC_RELAXED);
    room.nextTouched = at;
    room.endTouched = at + Grid::kTouchedRun;
    for (std::uint32_t i = at; i < room.endTouched && i < Grid::kTouched; ++i) g.touched[i] = Grid::kUntouched;
  }
  const std::uint32_t at = room.nextTouched++;
  if (at < Grid::kTouched) g.touched[at] = cell;
}

// `need` blocks for a list, from the worker's run (taking a new run when this one is short);
// Grid::kNoRoom when the blocks have run out.
inline std::uint32_t TakeBlocks(Grid& g, std::uint32_t need, unsigned worker) {
  Grid::Room& room = g.rooms[worker];
  if (room.endBlock - room.nextBlock < need) {
    std::uint32_t first = __atomic_load_n(&g.used, __ATOMIC_RELAXED), run;
    do {
      if (first + need > g.blockLimit) return Grid::kNoRoom;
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
                           const float lo[3], const float hi[3]) {
  constexpr int kPivots = 4;
  constexpr int D = W / 2;  // doubles per vector
  typedef double vd __attribute__((vector_size(D * 8)));
  typedef std::int64_t vl __attribute__((vector_size(D * 8)));
  if (n <= 1) return n;

  // The pivots: up to kPivots candidates of least far, by insertion.
  std::uint32_t pivot[kPivots];
  int pivots = 0;
  for (std::uint32_t k = 0; k < n; ++k) {
    const float far = farSq[picked[k]];
    int at = pivots < kPivots ? pivots++ : kPivots;
    while (at > 0 && far < farSq[picked[pivot[at - 1]]]) {
      if (at < kPivots) pivot[at] = pivot[at - 1];
      --at;
    }
    if (at < kPivots) pivot[at] = k;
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
                                                  unsigned worker) {
  using vf = typename SearchVectors<W>::vf;
  float nearSq[NearestColour::kCapacity], farSq[NearestColour::kCapacity];
  vf leastFar = vf{} + __builtin_inff();
  for (std::uint32_t k = 0; k < src.groups; ++k) {
    for (int half = 0; half < 8; half += W) {
      const vf alpha = *reinterpret_cast<const vf*>(src.lane[0] + k * src.stride + half);
      vf nearSum = alpha, farSum = alpha;
      for (int c = 0; c < 3; ++c) {
        const vf e = *reinterpret_cast<const vf*>(src.lane[c + 1] + k * src.stride + half);
        const vf below = (vf{} + lo[c]) - e;  // > 0 when the entry lies below the box
        const vf above = e - (vf{} + hi[c]);  // > 0 when it lies above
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
      leastFar = farSum < leastFar ? farSum : leastFar;  // NaN padding never wins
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
  if (n == 0) return Grid::kNoRoom;
  const std::uint32_t first = TakeBlocks(g, need, worker);
  if (first == Grid::kNoRoom) return Grid::kNoRoom;
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t from = (picked[k] / 8u) * src.stride + picked[k] % 8u;
    Grid::Block& to = g.blocks[first + k / 8];
    for (int c = 0; c < 4; ++c) to.lanes[c][k % 8] = src.lane[c][from];
    g.index[first * 8 + k] = src.index[(picked[k] / 8u) * 8 + picked[k] % 8u];
  }
  for (std::uint32_t k = n; k < need * 8; ++k) {
    Grid::Block& to = g.blocks[first + k / 8];
    for (int c = 0; c < 4; ++c) to.lanes[c][k % 8] = __builtin_inff();  // an infinite distance: never taken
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
inline void BoxOf(const int bin[3], float size, float low, float lo[3], float hi[3]) {
  for (int c = 0; c < 3; ++c) {
    lo[c] = float(bin[c]) * size + low - 1.0f / 65536.0f;
    hi[c] = float(bin[c] + 1) * size + low + 1.0f / 65536.0f;
  }
}

// The list of a wide cell, built from the whole palette on first use. Grid::kNoRoom when the
// blocks have run out, or while another worker lists the cell.
template <int W>
__attribute__((noinline)) std::uint32_t WideList(const NearestColour& t, Grid& g, const int bin[3], unsigned worker) {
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
inline std::uint32_t CoarseList(const NearestColour& t, Grid& g, const int bin[3], unsigned worker) {
  const std::uint32_t cell =
      (std::uint32_t(bin[0]) * Grid::kCoarseBins + std::uint32_t(bin[1])) * Grid::kCoarseBins + std::uint32_t(bin[2]);
  std::uint32_t list = LoadCell(g.coarse[cell]);
  if (list == 0 &&
      __atomic_compare_exchange_n(&g.coarse[cell], &list, Grid::kListing, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    Touch(g, cell | 0x80000000u, worker);
    const int wideBin[3] = {bin[0] >> 2, bin[1] >> 2, bin[2] >> 2};
    const std::uint32_t wide = WideList<W>(t, g, wideBin, worker);
    if (wide >= Grid::kSingle && wide != Grid::kNoRoom) {
      list = wide;  // the wide cell's single entry is the coarse cell's too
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
                                                  unsigned worker) {
  // The fine cells of coarse cell c are 4c-80 .. 4c-77: fine cell b spans (2b-1)/64 .. (2b+1)/64
  // above -1.5, coarse cell c spans c/8 .. (c+1)/8 above -4 - 1/64.
  const int fine[3] = {k[1], k[2], k[3]};
  const int coarseBin[3] = {20 + (fine[0] >> 2), 20 + (fine[1] >> 2), 20 + (fine[2] >> 2)};
  const std::uint32_t coarse = CoarseList<W>(t, g, coarseBin, worker);
  std::uint32_t* const info = &g.fine[cell];
  std::uint32_t seen = LoadCell(*info);
  for (;;) {
    if (seen == Grid::kNoRoom || seen == Grid::kListing || coarse == Grid::kNoRoom) return coarse;
    if (seen >= Grid::kFirstList) return seen;  // listed by another worker since the caller looked
    // `seen` visits so far. The cell counts them itself, whichever workers make them, so that
    // it is listed after as many pixels on any number of workers.
    std::uint32_t next;
    if (coarse >= Grid::kSingle || (coarse & 0x1FFu) <= 8u)
      next = coarse;  // a single entry, or one block: a fine list would search no faster
    else if (seen + 1 < g.buildAt)
      next = seen + 1;
    else
      next = Grid::kListing;  // this worker lists the cell; the others search the coarse list meanwhile
    if (!__atomic_compare_exchange_n(info, &seen, next, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) continue;
    if (seen == 0) Touch(g, cell, worker);
    if (next != Grid::kListing) return coarse;
    break;
  }
  float lo[3], hi[3];
  BoxOf(fine, 1.0f / 32.0f, kFineLow, lo, hi);
  const std::uint32_t list =
      BuildList<W>(g, ListOf(g, coarse), lo, hi, worker);  // kNoRoom when the blocks have run out
  __atomic_store_n(info, list, __ATOMIC_RELEASE);
  return list != Grid::kNoRoom ? list : coarse;
}

// The coarse list for an opaque pixel with colour lanes in -4..4 outside the fine range.
template <int W>
__attribute__((noinline)) std::uint32_t OuterList(const NearestColour& t, Grid& g, v4f p, unsigned worker) {
  // (v + 4 + 1/64) * 8 may round up across a bin edge; the boxes are padded for that.
  const v4i k = __builtin_convertvector((p - kCoarseLow) * 8.0f, v4i);
  const int bin[3] = {k[1] < 63 ? k[1] : 63, k[2] < 63 ? k[2] : 63, k[3] < 63 ? k[3] : 63};
  return CoarseList<W>(t, g, bin, worker);
}

}  // namespace
}  // namespace ImageLib::detail
