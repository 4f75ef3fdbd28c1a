#pragma once
// ImageLib::Quantize: the library's one entry point.

#include <cstdint>

#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib {

// The values are the interface (the script passes its dither argument minus one); 1 and 11
// select nothing, nor does anything above 14.
enum DitheringMode : std::uint32_t {
  DitherNone = 0,
  DitherUnused1 = 1,
  DitherFloydSteinberg = 2,
  DitherJarvisJudiceNinke = 3,
  DitherStucki = 4,
  DitherAtkinson = 5,
  DitherBurkes = 6,
  DitherSierra = 7,
  DitherSierra2 = 8,
  DitherSierraLite = 9,
  DitherStevensonArce = 10,
  DitherUnused11 = 11,
  DitherBayer2x2 = 12,
  DitherBayer4x4 = 13,
  DitherBayer8x8 = 14,
};

// Colour modes: 1 two levels (threshold `amount` on the red lane); 2..7 an octree palette of
// 8, 16, 32, 64, 128, 256 colours; 9..21 hardware palette colorMode - 8. Anything else (0, 8,
// 22 and above), and the dithering modes that select nothing, leave the surface untouched.
// `amount` is the two-level threshold, or the Bayer strength for the palette modes; `serpentine`
// reaches only error diffusion. Works in place and reports nothing. Not re-entrant: the octree
// builder's node pool is process-wide, so calls must be serialised.
void Quantize(Surface<Pixel32>& surface, unsigned colorMode, DitheringMode dither, float amount, bool serpentine);

}  // namespace ImageLib
