#pragma once
// The three quantizer families and the plain pass.

#include "Quantizers/Bitmap.h"
#include "Quantizers/OctreeQuant.h"
#include "Quantizers/PaletteQuant.h"
#include "Quantizers/Process.h"
