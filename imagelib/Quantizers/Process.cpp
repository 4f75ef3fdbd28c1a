/*
 * Compiles Process once for Pixel32 with each quantizer the list macro names, so callers need only
 * the declaring header.
 */
#include "Quantizers/Process.h"
#include "detail/ProcessImpl.h"

#include "QuantizerList.h"

namespace ImageLib::Quantizers {

// A quantizer missing from the list leaves its Process<Pixel32, Q> undefined at link time for
// callers of the header.
#define IMAGELIB_INSTANTIATE(Q) template void Process<Pixel32, Q>(Surface<Pixel32>&, Q);
IMAGELIB_FOR_EACH_QUANTIZER(IMAGELIB_INSTANTIATE)
#undef IMAGELIB_INSTANTIATE

}  // namespace ImageLib::Quantizers
