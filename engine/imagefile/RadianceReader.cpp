// Radiance (RGBE) files, decoded by stb_image once their data is known to be safe for it.
#include <cstring>

#include "BlockLimit.h"
#include "StbImage.h"

namespace ImageFile {

namespace {

// Files that begin with this are decoded as floats; the other signature stb_image knows is
// decoded to bytes.
const char FloatSignature[] = "#?RADIANCE\n";

bool startsWith(const Bytes& bytes, const char* text) {
  const size_t length = std::strlen(text);
  return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
}

// Whether stb_image can read a Radiance file's pixels without going wrong: it loops forever on a
// run-length packet of length 0 (and every read past the end gives one), and converts pixels it
// could not read, from whatever the stack held, when flat data ends early. This walks the data as
// stb_image does and refuses such files; what stb_image refuses itself is left to it.
bool radianceReadable(const std::vector<uint8_t>& bytes, uint64_t width, uint64_t height) {
  const size_t size = bytes.size();
  size_t at = 0;
  // The header's lines as stb_image reads them: up to a newline or the end, the character read
  // at the end not counted, longer lines cut at 1023 characters.
  auto line = [&]() {
    size_t length = 0;
    bool ended = at >= size;
    uint8_t c = ended ? 0 : bytes[at++];
    while (at < size && c != '\n') {
      if (++length == 1023) {
        while (at < size && bytes[at++] != '\n') {}
        break;
      }
      c = bytes[at++];
    }
    return length;
  };
  line();  // the signature
  while (line() != 0) {}
  line();  // the resolution
  // stb_image refuses sides beyond 2^24 itself; within them no count below can overflow.
  if (width > (uint64_t(1) << 24) || height > (uint64_t(1) << 24)) return true;
  auto has = [&](uint64_t count) { return size - at >= count; };
  if (width < 8 || width >= 32768) return has(4 * width * height);
  for (uint64_t row = 0; row < height; ++row) {
    if (!has(4)) return false;
    if (bytes[at] != 2 || bytes[at + 1] != 2 || (bytes[at + 2] & 0x80)) {
      // Not run-length encoded: this pixel, then the whole picture again as flat data.
      at += 4;
      return has(4 * (width * height - 1));
    }
    if ((uint64_t(bytes[at + 2]) << 8 | bytes[at + 3]) != width) return true;
    at += 4;
    for (int channel = 0; channel < 4; ++channel) {
      for (uint64_t x = 0; x < width;) {
        if (!has(1)) return false;
        const uint32_t count = bytes[at++];
        const uint64_t length = count > 128 ? count - 128 : count;
        if (length == 0) return false;
        if (length > width - x) return true;
        if (!has(count > 128 ? 1 : length)) return false;
        at += count > 128 ? 1 : length;
        x += length;
      }
    }
  }
  return true;
}

class Radiance final : public StbImageReader {
public:
  bool recognises(const Bytes& bytes) const override {
    return startsWith(bytes, FloatSignature) || startsWith(bytes, "#?RGBE\n");
  }
  bool readable(const Bytes& bytes) const override {
    BlockLimit limit(MeasureBlock);
    int width = 0, height = 0;
    // A header stb_image refuses, or an empty picture, is refused before any data is read.
    if (!StbImage::Measure(bytes, width, height) || width <= 0 || height <= 0) return true;
    return radianceReadable(bytes, uint64_t(width), uint64_t(height));
  }
  Decoded decode(const Bytes& bytes, size_t blockLimit) const override {
    if (!startsWith(bytes, FloatSignature)) return StbImageReader::decode(bytes, blockLimit);
    Decoded decoded;
    decoded.bpc = 32;
    decoded.pixels.reset(StbImage::LoadFloat(bytes, decoded.width, decoded.height));
    return decoded;
  }
};

}  // namespace

const ImageReader& RadianceReader() {
  static const Radiance reader;
  return reader;
}

}  // namespace ImageFile
