#pragma once
// Pins the SSE control word for the library's work and restores the caller's on exit.
// Public for callers that convert to or from the library's values themselves and must round as it does.
//
// The results of the library are defined bit for bit in IEEE single precision. A host is free
// to run its threads with flush-to-zero, denormals-are-zero or another rounding mode (video hosts
// often set FTZ/DAZ); any of them would change our results and the rounding of the float-to-byte
// conversion. Every public operation that computes therefore runs under the default control
// word: round to nearest even, no flushing, all exceptions masked.

#if defined(__FAST_MATH__)
#error "imagelib must not be built with -ffast-math: its results are defined bit for bit"
#endif

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>

namespace ImageLib {

class FloatEnvironment {
public:
  FloatEnvironment() : m_saved(_mm_getcsr()) {
    if ((m_saved & kControlBits) != kDefault) _mm_setcsr(kDefault);
  }
  ~FloatEnvironment() {
    if ((m_saved & kControlBits) != kDefault) _mm_setcsr(m_saved);
  }
  FloatEnvironment(const FloatEnvironment&) = delete;
  FloatEnvironment& operator=(const FloatEnvironment&) = delete;

private:
  static constexpr unsigned kDefault = 0x1F80;      // all exceptions masked, round to nearest, no FTZ/DAZ
  static constexpr unsigned kControlBits = ~0x3Fu;  // everything but the sticky exception flags
  unsigned m_saved;
};

}  // namespace ImageLib
#else
namespace ImageLib {
struct FloatEnvironment {
  FloatEnvironment() = default;
  FloatEnvironment(const FloatEnvironment&) = delete;
  FloatEnvironment& operator=(const FloatEnvironment&) = delete;
};
}  // namespace ImageLib
#endif
