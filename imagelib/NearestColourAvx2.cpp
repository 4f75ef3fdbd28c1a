// The eight-wide search kernel. This file alone is compiled with -mavx2; NearestColour picks it
// at run time when the processor has AVX2 (no FMA: the arithmetic must stay one rounding per
// operation).
#include "imagelib/NearestColourSearch.h"

namespace ImageLib::detail {

std::uint32_t FindNearest8(const NearestColour& table, const Pixel32& p) { return FindNearestImpl<8>(table, p); }

} // namespace ImageLib::detail
