#pragma once
// ImageLib::Dither::ErrorDiffusion: each pixel's quantisation error pushed onto the pixels not
// yet visited, weighted by one of nine kernels, optionally in serpentine order.

#include "imagelib/Pixel32.h"
#include "imagelib/Surface.h"

namespace ImageLib::Dither {

// Row 0 is the current pixel's row. Its first cell above zero is the origin, a marker holding
// 1/divisor that is never applied; the weights are the cells right of it and all cells of the
// rows below. Each cell holds its weight in all four lanes.
extern const Surface<Pixel32> FloydSteinbergKernel;  // 3 x 2, /16
extern const Surface<Pixel32> JarvisJudiceKernel;    // 5 x 3, /48
extern const Surface<Pixel32> StuckiKernel;          // 5 x 3, /42
extern const Surface<Pixel32> AtkinsonKernel;        // 4 x 3, /8, passes on 6/8
extern const Surface<Pixel32> BurkesKernel;          // 5 x 2, /32
extern const Surface<Pixel32> SierraKernel;          // 5 x 3, /32
extern const Surface<Pixel32> Sierra2Kernel;         // 5 x 2, /16
extern const Surface<Pixel32> Sierra3Kernel;         // 3 x 2, /4 (Sierra Lite)
extern const Surface<Pixel32> StevensonArceKernel;   // 7 x 4, /200

// prepare, then every pixel, row 0 first, left to right (right to left on odd rows when
// serpentine, the kernel mirrored): new = quantize(old), error = old - new, and each weight's
// target += weight * error (the product rounded, then the sum). Error aimed outside the image is
// dropped; nothing is clamped. Instantiated for Pixel32 and the 20 quantizers of the library.
template <class P, class Q>
void ErrorDiffusion(Surface<P>& image, const Surface<P>& kernel, Q quantizer, bool serpentine);

}  // namespace ImageLib::Dither
