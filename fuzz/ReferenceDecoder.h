#pragma once

// stb_image as it comes (its blocks zeroed, as the engine's are), without the engine's bounds and
// with its own PSD reader: the reference
// the image target holds the engine's decoding to. Compiled apart, since stb_image's PSD reader
// converts negative values to bytes, which the engine's own reader does not.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

enum class Verdict { Picture, Refused, Skipped };

struct Decoded {
  Verdict verdict = Verdict::Skipped;
  int width = 0, height = 0;
  bool radiance = false;     // decoded as floats
  bool mattedPsd = false;    // a PSD with alpha, whose colours stb_image may have got wrong
  std::vector<uint8_t> pixels;
};

// Skipped when the header claims more than maxPixels or a block would exceed blockLimit, to keep
// every run small.
Decoded Decode(const std::vector<uint8_t>& file, uint64_t maxPixels, size_t blockLimit);

}  // namespace reference
