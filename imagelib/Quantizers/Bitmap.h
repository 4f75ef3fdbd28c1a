#pragma once
// ImageLib::Quantizers::Bitmap: two levels by a threshold on the red lane.

#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::Quantizers {

struct Bitmap {
  float threshold = 0.0f;
  // quantize reads nothing but its argument and what prepare set: passes may share it among threads.
  static constexpr bool kConcurrent = true;

  void prepare(const Surface<Pixel32>&) {}

  // Strictly greater gives opaque white; equality and NaN give opaque black. Only r is read.
  Pixel32 quantize(const Pixel32& p) const { return p.r > threshold ? Pixel32::one : Pixel32::alpha_zero; }
};

}  // namespace ImageLib::Quantizers
