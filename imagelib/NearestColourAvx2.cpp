// The eight-wide search kernels and passes. This file alone is compiled with -mavx2; NearestColour
// picks them at run time when the processor has AVX2 (no FMA: the arithmetic must stay one
// rounding per operation).
#include "NearestColourSearch.h"

namespace ImageLib::detail {

constinit const NearestKernels kNearestAvx2 = KernelsOf<8>();

}  // namespace ImageLib::detail
