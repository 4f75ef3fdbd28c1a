#pragma once
// The three quantizer families and the plain pass.

#include "imagelib/Quantizers/Bitmap.h"
#include "imagelib/Quantizers/OctreeQuant.h"
#include "imagelib/Quantizers/PaletteQuant.h"
#include "imagelib/Quantizers/Process.h"
