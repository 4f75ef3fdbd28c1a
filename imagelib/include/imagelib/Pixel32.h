#pragma once
// ImageLib::Pixel32: the library's float pixel, four lanes in memory order alpha, red, green, blue.

#include <bit>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define IMAGELIB_SSE2 1
#endif

namespace ImageLib {

// Every operation treats the four lanes alike, as one four-lane value. The arithmetic is plain
// IEEE single precision, one rounding per operation: the library is built with -ffp-contract=off
// (propagated to every user of these inline operators), so a product followed by a sum is never
// fused.
struct alignas(16) Pixel32 {
  float a, r, g, b;

  static const Pixel32 one;         // opaque white
  static const Pixel32 zero;        // transparent black
  static const Pixel32 alpha_zero;  // opaque black: colour lanes 0, alpha 1
  static const Pixel32 color_mask;  // all bits set in the colour lanes
  static const Pixel32 alpha_mask;  // all bits set in the alpha lane

  // Weighted luma r*0.2126 + (g*0.7152 + b*0.0722): the pairing a four-lane dot product gives.
  // Alpha is not part of the sum at all, so a NaN or infinite alpha cannot reach the result.
  float luma() const {
    static constexpr Pixel32 objective{0.0f, 0.2126f, 0.7152f, 0.0722f};
    return r * objective.r + (g * objective.g + b * objective.b);
  }

  float lane(int i) const { return (&a)[i]; }

#if IMAGELIB_SSE2
  __m128 vec() const { return _mm_load_ps(&a); }
  static Pixel32 from(__m128 v) {
    Pixel32 p;
    _mm_store_ps(&p.a, v);
    return p;
  }
#endif
};

static_assert(sizeof(Pixel32) == 16 && alignof(Pixel32) == 16);

#if IMAGELIB_SSE2
inline Pixel32 operator+(const Pixel32& x, const Pixel32& y) { return Pixel32::from(_mm_add_ps(x.vec(), y.vec())); }
inline Pixel32 operator-(const Pixel32& x, const Pixel32& y) { return Pixel32::from(_mm_sub_ps(x.vec(), y.vec())); }
inline Pixel32 operator*(const Pixel32& x, const Pixel32& y) { return Pixel32::from(_mm_mul_ps(x.vec(), y.vec())); }
inline Pixel32 operator*(const Pixel32& x, float s) { return Pixel32::from(_mm_mul_ps(x.vec(), _mm_set1_ps(s))); }
inline Pixel32 operator&(const Pixel32& x, const Pixel32& y) { return Pixel32::from(_mm_and_ps(x.vec(), y.vec())); }
inline Pixel32 operator|(const Pixel32& x, const Pixel32& y) { return Pixel32::from(_mm_or_ps(x.vec(), y.vec())); }
#else
inline Pixel32 operator+(const Pixel32& x, const Pixel32& y) { return {x.a + y.a, x.r + y.r, x.g + y.g, x.b + y.b}; }
inline Pixel32 operator-(const Pixel32& x, const Pixel32& y) { return {x.a - y.a, x.r - y.r, x.g - y.g, x.b - y.b}; }
inline Pixel32 operator*(const Pixel32& x, const Pixel32& y) { return {x.a * y.a, x.r * y.r, x.g * y.g, x.b * y.b}; }
inline Pixel32 operator*(const Pixel32& x, float s) { return {x.a * s, x.r * s, x.g * s, x.b * s}; }
namespace detail {
inline float bitsOp(float x, float y, bool isAnd) {
  const std::uint32_t u = std::bit_cast<std::uint32_t>(x), v = std::bit_cast<std::uint32_t>(y);
  return std::bit_cast<float>(isAnd ? (u & v) : (u | v));
}
}  // namespace detail
inline Pixel32 operator&(const Pixel32& x, const Pixel32& y) {
  return {detail::bitsOp(x.a, y.a, true), detail::bitsOp(x.r, y.r, true), detail::bitsOp(x.g, y.g, true),
          detail::bitsOp(x.b, y.b, true)};
}
inline Pixel32 operator|(const Pixel32& x, const Pixel32& y) {
  return {detail::bitsOp(x.a, y.a, false), detail::bitsOp(x.r, y.r, false), detail::bitsOp(x.g, y.g, false),
          detail::bitsOp(x.b, y.b, false)};
}
#endif

inline Pixel32& operator+=(Pixel32& x, const Pixel32& y) { return x = x + y; }

// Bit-for-bit equality (NaN lanes compare by pattern); the library itself never needs it,
// tests and callers that check "unchanged" do.
inline bool SameBits(const Pixel32& x, const Pixel32& y) {
  return std::bit_cast<std::uint32_t>(x.a) == std::bit_cast<std::uint32_t>(y.a) &&
         std::bit_cast<std::uint32_t>(x.r) == std::bit_cast<std::uint32_t>(y.r) &&
         std::bit_cast<std::uint32_t>(x.g) == std::bit_cast<std::uint32_t>(y.g) &&
         std::bit_cast<std::uint32_t>(x.b) == std::bit_cast<std::uint32_t>(y.b);
}

}  // namespace ImageLib
