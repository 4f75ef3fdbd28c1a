#pragma once

// stb_image as it comes (its blocks zeroed, as the engine's are) and without the engine's bounds:
// the reference the image target holds the engine's decoding to, for the formats the engine
// leaves to stb_image (PSD and PNM files it reads itself, JPEG files through libjpeg-turbo; those
// are skipped here).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace reference {

enum class Verdict { Picture, Refused, Skipped };

struct Decoded {
  Verdict verdict = Verdict::Skipped;
  int width = 0, height = 0;
  bool radiance = false;  // decoded as floats
  std::vector<uint8_t> pixels;
};

// Skipped when the header claims more than maxPixels or a block would exceed blockLimit, to keep
// every run small.
Decoded Decode(const std::vector<uint8_t>& file, uint64_t maxPixels, size_t blockLimit);

}  // namespace reference
