#pragma once
// ImageLib::Dither::Ordered: Bayer threshold offsets added before each pixel's decision.

#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::Dither {

// n x n kernels; the cell in row y, column x holds (M[y][x] + 1) / D in all four lanes
// (D = 4, 10, 17, 65). The surfaces borrow static cell arrays. No dithering mode selects 3x3.
extern const Surface<Pixel32> Bayer2x2Kernel;
extern const Surface<Pixel32> Bayer3x3Kernel;
extern const Surface<Pixel32> Bayer4x4Kernel;
extern const Surface<Pixel32> Bayer8x8Kernel;

// prepare, then each pixel becomes quantize(cell * strength + pixel) with the cell in row
// (y AND (kernel height - 1)) and column (x AND (kernel width - 1)). Instantiated for Pixel32
// and the 20 quantizers of the library.
template <class P, class Q>
void Ordered(Surface<P>& image, const Surface<P>& kernel, Q quantizer, float strength);

}  // namespace ImageLib::Dither
