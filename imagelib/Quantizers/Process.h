#pragma once
// ImageLib::Quantizers::Process: every pixel replaced by its quantizer's choice, no dithering.

#include "imagelib/Surface.h"

namespace ImageLib::Quantizers {

// prepare once, then quantize every pixel, row 0 first. Instantiated for Pixel32 and the 20
// quantizers Bitmap, OctreeQuant<8..256> and PaletteQuant<1..13> (Process.cpp).
template <class P, class Q>
void Process(Surface<P>& image, Q quantizer);

}  // namespace ImageLib::Quantizers
