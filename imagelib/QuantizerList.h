#pragma once
// Internal: the 20 quantizers the library instantiates its passes for, one per colour mode.

#include "Quantizers/Bitmap.h"
#include "Quantizers/OctreeQuant.h"
#include "Quantizers/PaletteQuant.h"

// One entry per line: the formatter would stagger the list.
// clang-format off
#define IMAGELIB_FOR_EACH_QUANTIZER(X)             \
  X(::ImageLib::Quantizers::Bitmap)                \
  X(::ImageLib::Quantizers::OctreeQuant<8>)        \
  X(::ImageLib::Quantizers::OctreeQuant<16>)       \
  X(::ImageLib::Quantizers::OctreeQuant<32>)       \
  X(::ImageLib::Quantizers::OctreeQuant<64>)       \
  X(::ImageLib::Quantizers::OctreeQuant<128>)      \
  X(::ImageLib::Quantizers::OctreeQuant<256>)      \
  X(::ImageLib::Quantizers::PaletteQuant<1>)       \
  X(::ImageLib::Quantizers::PaletteQuant<2>)       \
  X(::ImageLib::Quantizers::PaletteQuant<3>)       \
  X(::ImageLib::Quantizers::PaletteQuant<4>)       \
  X(::ImageLib::Quantizers::PaletteQuant<5>)       \
  X(::ImageLib::Quantizers::PaletteQuant<6>)       \
  X(::ImageLib::Quantizers::PaletteQuant<7>)       \
  X(::ImageLib::Quantizers::PaletteQuant<8>)       \
  X(::ImageLib::Quantizers::PaletteQuant<9>)       \
  X(::ImageLib::Quantizers::PaletteQuant<10>)      \
  X(::ImageLib::Quantizers::PaletteQuant<11>)      \
  X(::ImageLib::Quantizers::PaletteQuant<12>)      \
  X(::ImageLib::Quantizers::PaletteQuant<13>)
// clang-format on
