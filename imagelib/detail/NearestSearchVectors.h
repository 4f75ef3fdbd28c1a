#pragma once
// Internal, part of NearestColourSearch.h (compiled once per instruction set; see there): the
// vectors of W lanes the search works in, and the best (distance, index) pairs of a search.

#include <cstdint>

#include "NearestColour.h"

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
inline typename SearchVectors<W>::vf Splat(v4f p, int i) {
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
inline V Min(V a, V b) {
  return b < a ? b : a;
}

// Horizontal minimum by halving: the compiler's lane-by-lane extraction is far slower. The
// values held are never NaN.
template <int W, class V>
inline V HalfMin(V v) {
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
inline std::uint32_t LowestLane(typename SearchVectors<W>::vi m) {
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
  vi i = vi{} - 1;  // no entry yet: a distance equal to 1e6 must not be taken

  explicit Best(v4f p) : pa(Splat<W>(p, 0)), pr(Splat<W>(p, 1)), pg(Splat<W>(p, 2)), pb(Splat<W>(p, 3)) {}

  // W entries, lane by lane at a, r, g, b (`stride` floats apart), their indices at idx.
  void evaluate(const float* a, std::uint32_t stride, const std::int32_t* idx) {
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

  std::uint32_t result() const {
    const vf m = HalfMin<W>(d);
    if (!(m[0] < 1000000.0f)) return 0;
    const vi candidates = (d == m) ? i : (vi{} + 0x7FFFFFFF);
    return static_cast<std::uint32_t>(HalfMin<W>(candidates)[0]);
  }
};

}  // namespace
}  // namespace ImageLib::detail
