#pragma once
// The 13 fixed palettes of early home computers and display adapters.

#include <cstdint>

#include "imagelib/Pixel32.h"

namespace ImageLib {

enum class HWPalette : std::uint32_t {
  Bits3 = 1,
  Bits4 = 2,
  AppleII = 3,
  Vic20 = 4,
  C64 = 5,
  CGA4P1L = 6,
  CGA4P1H = 7,
  CGA4P2L = 8,
  CGA4P2H = 9,
  CGA5L = 10,
  CGA5H = 11,
  EGA = 12,
  MSX = 13,
};

// The float table of a palette, or null outside 1..13. The first call converts the byte tables.
const Pixel32* GetPalette(HWPalette palette);
// Its number of entries (4, 8 or 16), or 0 outside 1..13.
std::uint32_t GetPaletteLen(HWPalette palette);

// The tables themselves, exposed for inspection. The byte tables hold alpha, red, green, blue.
// s_3bit and s_4bit are filled at load; the other float tables stay zero until the first
// GetPalette call converts their byte tables.
extern Pixel32 s_3bit[8];
extern Pixel32 s_4bit[16];
extern Pixel32 s_AppleII[16], s_Vic20[16], s_C64[16], s_EGA[16], s_MSX[16];
extern Pixel32 s_CGA4P1L[4], s_CGA4P1H[4], s_CGA4P2L[4], s_CGA4P2H[4], s_CGA5L[4], s_CGA5H[4];
extern const std::uint8_t s_AppleII_8[16][4], s_Vic20_8[16][4], s_C64_8[16][4], s_CGA_8[16][4], s_MSX_8[16][4];
extern const std::uint8_t s_CGA4P1L_8[4][4], s_CGA4P1H_8[4][4], s_CGA4P2L_8[4][4], s_CGA4P2H_8[4][4], s_CGA5L_8[4][4],
    s_CGA5H_8[4][4];

}  // namespace ImageLib
