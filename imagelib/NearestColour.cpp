#include "NearestColour.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "NearestColourSearch.h"
#include "WorkerPool.h"

namespace ImageLib {

static_assert(NearestColourGrid::kWorkers >= detail::kMaxWorkers, "room for every worker");
static_assert(NearestColourGrid::kBuildAt < NearestColourGrid::kFirstList, "visit counts below the lists");

namespace detail {

constinit const NearestKernels kNearestSse2 = KernelsOf<4>();

bool HaveAvx2() {
#if defined(IMAGELIB_HAVE_AVX2_KERNEL) && (defined(__GNUC__) || defined(__clang__))
  static const bool have = __builtin_cpu_supports("avx2");
  return have;
#else
  return false;
#endif
}

#if !defined(IMAGELIB_HAVE_AVX2_KERNEL)
constinit const NearestKernels kNearestAvx2 = KernelsOf<4>();
#endif

}  // namespace detail

namespace {

// One grid is kept from one pass to the next: it is some 20 MiB, and fresh memory costs a page
// fault per 4 KiB on first touch, which would cost more than the grid saves on a frame. A second
// grid alive at the same time (two quantizers) is allocated and freed on its own.
std::mutex s_SpareGridMutex;
NearestColourGrid* s_SpareGrid = nullptr;

struct SpareGridRelease {
  ~SpareGridRelease() { std::free(s_SpareGrid); }
} s_SpareGridRelease;

NearestColourGrid* TakeGrid() {
  {
    std::lock_guard<std::mutex> lock(s_SpareGridMutex);
    if (NearestColourGrid* grid = s_SpareGrid) {
      s_SpareGrid = nullptr;
      return grid;
    }
  }
  auto* grid =
      static_cast<NearestColourGrid*>(std::aligned_alloc(alignof(NearestColourGrid), sizeof(NearestColourGrid)));
  if (grid) {
    grid->touchedCount = NearestColourGrid::kTouched + 1;  // fresh memory: the first reset clears it all
  }
  return grid;
}

// Empties the cell index: every cell touched since the last reset, or all of them.
void ResetGrid(NearestColourGrid& grid) {
  if (grid.touchedCount > NearestColourGrid::kTouched) {
    std::memset(grid.fine, 0, sizeof(grid.fine));
    std::memset(grid.coarse, 0, sizeof(grid.coarse));
    std::memset(grid.wide, 0, sizeof(grid.wide));
  } else {
    for (std::uint32_t i = 0; i < grid.touchedCount; ++i) {
      const std::uint32_t cell = grid.touched[i];
      if (cell == NearestColourGrid::kUntouched) continue;
      if (cell & 0x80000000u)
        grid.coarse[cell & 0x7FFFFFFFu] = 0;
      else if (cell & 0x40000000u)
        grid.wide[cell & 0x3FFFFFFFu] = 0;
      else
        grid.fine[cell] = 0;
    }
  }
  grid.touchedCount = 0;
  std::memset(grid.rooms, 0, sizeof(grid.rooms));
  grid.used = 0;
  grid.blockLimit = NearestColourGrid::kBlocks;
  grid.buildAt = NearestColourGrid::kBuildAt;
}

void GiveBackGrid(NearestColourGrid* grid) {
  if (!grid) return;
  std::lock_guard<std::mutex> lock(s_SpareGridMutex);
  if (!s_SpareGrid)
    s_SpareGrid = grid;
  else
    std::free(grid);
}

}  // namespace

NearestColour::NearestColour(const NearestColour& other) { *this = other; }

NearestColour& NearestColour::operator=(const NearestColour& other) {
  if (this != &other) {
    std::memcpy(lanes, other.lanes, sizeof(lanes));
    std::memcpy(index, other.index, sizeof(index));
    std::memcpy(gridLanes, other.gridLanes, sizeof(gridLanes));
    std::memcpy(gridIndex, other.gridIndex, sizeof(gridIndex));
    count = other.count;
    keyLane = other.keyLane;
    sorted = other.sorted;
    releaseGrid();
    kernels = other.kernels;
  }
  return *this;
}

NearestColour::~NearestColour() { releaseGrid(); }

void NearestColour::releaseGrid() {
  GiveBackGrid(grid);
  grid = nullptr;
}

std::uint32_t NearestColour::FindLinear(const Pixel32* palette, std::uint32_t count, const Pixel32& p) {
  float best = 1000000.0f;
  std::uint32_t chosen = 0;  // entry 0 when no entry comes under the start distance
  for (std::uint32_t e = 0; e < count; ++e) {
    const float da = p.a - palette[e].a, dr = p.r - palette[e].r;
    const float dg = p.g - palette[e].g, db = p.b - palette[e].b;
    const float d = (da * da + dr * dr) + (dg * dg + db * db);
    if (d < best) {
      best = d;
      chosen = e;
    }
  }
  return chosen;
}

void NearestColour::build(const Pixel32* palette, std::uint32_t entries) {
  if (entries > kMaxEntries) entries = kMaxEntries;

  // Distinct entries, earliest copy first (an octree palette of a simple image holds many
  // unfilled zero entries; two hardware palettes repeat a colour).
  std::uint32_t distinct[kMaxEntries];
  std::uint32_t n = 0;
  bool finite = true;
  for (std::uint32_t i = 0; i < entries; ++i) {
    bool seen = false;
    for (std::uint32_t j = 0; j < n && !seen; ++j) seen = SameBits(palette[distinct[j]], palette[i]);
    if (seen) continue;
    distinct[n++] = i;
    for (int c = 0; c < 4; ++c) {
      const float v = palette[i].lane(c);
      finite = finite && v == v && v - v == 0.0f;
    }
  }
  count = n;

  // Sort on the lane with the widest spread; the outward search then reaches few blocks.
  keyLane = 0;
  double widest = -1.0;
  for (int c = 0; c < 4; ++c) {
    double sum = 0.0, sumSq = 0.0;
    for (std::uint32_t i = 0; i < n; ++i) {
      const double v = palette[distinct[i]].lane(c);
      sum += v;
      sumSq += v * v;
    }
    const double spread = n ? sumSq - sum * sum / double(n) : 0.0;
    if (spread > widest) {
      widest = spread;
      keyLane = static_cast<std::uint32_t>(c);
    }
  }
  sorted = finite && n > 16;
  if (sorted) {
    const int lane = static_cast<int>(keyLane);
    std::sort(distinct, distinct + n, [&](std::uint32_t x, std::uint32_t y) {
      const float kx = palette[x].lane(lane), ky = palette[y].lane(lane);
      return kx < ky || (kx == ky && x < y);
    });
  }

  for (std::uint32_t i = 0; i < kCapacity; ++i) {
    if (i < n) {
      for (int c = 0; c < 4; ++c) lanes[c][i] = palette[distinct[i]].lane(c);
      index[i] = static_cast<std::int32_t>(distinct[i]);
    } else {
      // Padding: a NaN distance is never taken.
      for (int c = 0; c < 4; ++c) lanes[c][i] = __builtin_nanf("");
      index[i] = 0x7FFFFFFF;
    }
  }
  // The grid's copy: distinct entries in index order, alpha as the term (1 - a)^2 that an
  // opaque pixel's distance starts with.
  std::uint32_t ascending[kMaxEntries];
  std::memcpy(ascending, distinct, n * sizeof(std::uint32_t));
  std::sort(ascending, ascending + n);
  for (std::uint32_t i = 0; i < kCapacity; ++i) {
    if (i < n) {
      const Pixel32& e = palette[ascending[i]];
      const float da = 1.0f - e.a;
      gridLanes[0][i] = da * da;
      gridLanes[1][i] = e.r;
      gridLanes[2][i] = e.g;
      gridLanes[3][i] = e.b;
      gridIndex[i] = static_cast<std::uint8_t>(ascending[i]);
    } else {
      for (int c = 0; c < 4; ++c) gridLanes[c][i] = __builtin_nanf("");
      gridIndex[i] = 0xFF;
    }
  }
  kernels = detail::HaveAvx2() ? &detail::kNearestAvx2 : &detail::kNearestSse2;

  // The grid pays off for larger palettes only; without memory the sorted search does it all.
  if (!sorted) {
    releaseGrid();
  } else {
    if (!grid) grid = TakeGrid();
    if (grid) ResetGrid(*grid);
  }
}

}  // namespace ImageLib
