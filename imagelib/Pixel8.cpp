#include "imagelib/Pixel8.h"

#include <cmath>

#include "imagelib/FloatEnvironment.h"

namespace ImageLib {

namespace {

std::uint8_t ToByte(float lane) {
  const float v = lane * 255.0f;
  if (!(v > 0.0f))  // also NaN
    return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(std::nearbyint(v));  // ties to even under the default rounding
}

}  // namespace

Pixel8 Pixel8::From(const Pixel32& p) { return Pixel8{ToByte(p.r), ToByte(p.g), ToByte(p.b), ToByte(p.a)}; }

void ConvertPixels(const Pixel32* src, Pixel8* dst, std::size_t n) {
  FloatEnvironment env;
#if IMAGELIB_SSE2
  const __m128 scale = _mm_set1_ps(255.0f);
  const __m128 lo = _mm_setzero_ps();
  const __m128 hi = _mm_set1_ps(255.0f);
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i q[4];
    for (int k = 0; k < 4; ++k) {
      __m128 v = _mm_mul_ps(src[i + k].vec(), scale);
      v = _mm_max_ps(v, lo);  // maxps returns its second operand for a NaN: NaN -> 0
      v = _mm_min_ps(v, hi);
      // a, r, g, b -> r, g, b, a
      q[k] = _mm_cvtps_epi32(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)));
    }
    const __m128i w01 = _mm_packs_epi32(q[0], q[1]);
    const __m128i w23 = _mm_packs_epi32(q[2], q[3]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(w01, w23));
  }
  for (; i < n; ++i) dst[i] = Pixel8::From(src[i]);
#else
  for (std::size_t i = 0; i < n; ++i) dst[i] = Pixel8::From(src[i]);
#endif
}

}  // namespace ImageLib
