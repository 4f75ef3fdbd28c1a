#pragma once
// The colour quantisation library's face: float surfaces of A, R, G, B pixels, the 13 hardware
// palettes and the one entry ImageLib::Quantize (an octree palette builder, nearest-colour
// mapping, nine error-diffusion kernels and Bayer ordered dithering behind it), and the library's
// workers for callers with work of their own to share out (imagelib/Workers.h).

#include "imagelib/Palettes.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Pixel8.h"
#include "imagelib/Quantize.h"
#include "imagelib/Surface.h"
#include "imagelib/SurfaceBase.h"
#include "imagelib/Workers.h"
