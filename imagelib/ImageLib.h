#pragma once
// The colour quantisation library: float surfaces, an octree palette builder, 13 hardware
// palettes, nearest-colour mapping, nine error-diffusion kernels and Bayer ordered dithering,
// behind the one entry ImageLib::Quantize.

#include "imagelib/ErrorDiffusion.h"
#include "imagelib/OctreeQuantEngine.h"
#include "imagelib/OrderedDithering.h"
#include "imagelib/Palettes.h"
#include "imagelib/Pixel32.h"
#include "imagelib/Pixel8.h"
#include "imagelib/Quantize.h"
#include "imagelib/Quantizers.h"
#include "imagelib/Surface.h"
#include "imagelib/SurfaceBase.h"
