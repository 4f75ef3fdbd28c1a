// Binary PNM files (P5 grey, P6 RGB), 8 or 16 bits, read here. stb_image reads the header's
// numbers into an int without a check (signed overflow), reads 16-bit samples in the machine's
// byte order instead of the file's, and converts them to four channels as if they were 8-bit,
// reading past its block.
#include "BlockLimit.h"
#include "ImageReader.h"

namespace ImageFile {

namespace {

bool isPnm(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

// What the reader needs of a file's header.
struct PnmHeader {
  uint32_t width = 0, height = 0, maxValue = 0, channels = 0;
  size_t data = 0;  // where the samples begin
};

bool readPnmHeader(const std::vector<uint8_t>& bytes, PnmHeader& header) {
  if (!isPnm(bytes)) return false;
  header.channels = bytes[1] == '6' ? 3 : 1;
  size_t at = 2;
  auto isSpace = [](uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; };
  // Whitespace and comments, then digits; values above limit are refused before they can grow.
  auto number = [&](uint32_t limit, uint32_t& value) {
    while (at < bytes.size() && (isSpace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
      } else {
        ++at;
      }
    }
    const size_t start = at;
    uint64_t v = 0;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '9') {
      v = v * 10 + (bytes[at++] - '0');
      if (v > limit) return false;
    }
    value = uint32_t(v);
    return at > start;
  };
  constexpr uint32_t MaxSideInFile = 1u << 24;
  if (!number(MaxSideInFile, header.width) || !number(MaxSideInFile, header.height) ||
      !number(65535, header.maxValue) || header.maxValue == 0)
    return false;
  // One whitespace character ends the header.
  if (at >= bytes.size() || !isSpace(bytes[at])) return false;
  header.data = at + 1;
  return true;
}

Decoded decodePnm(const Bytes& bytes) {
  PnmHeader header;
  if (!readPnmHeader(bytes, header)) return {};
  const size_t pixels = size_t(header.width) * header.height;
  Decoded decoded;
  decoded.pixels.reset(static_cast<uint8_t*>(AllocateBlock(pixels * 4)));
  if (!decoded.pixels) return {};
  uint8_t* out = decoded.pixels.get();
  const size_t sampleBytes = header.maxValue > 255 ? 2 : 1;
  // Big-endian samples; a 16-bit one keeps its high byte. Samples the file does not hold are 0.
  auto sample = [&](size_t index) -> uint8_t {
    const size_t at = header.data + index * sampleBytes;
    return at < bytes.size() ? bytes[at] : 0;
  };
  for (size_t i = 0; i < pixels; ++i) {
    for (uint32_t c = 0; c < 3; ++c) out[4 * i + c] = sample(i * header.channels + (header.channels == 3 ? c : 0));
    out[4 * i + 3] = 255;
  }
  decoded.width = int(header.width);
  decoded.height = int(header.height);
  return decoded;
}

class Pnm final : public ImageReader {
public:
  bool recognises(const Bytes& bytes) const override { return isPnm(bytes); }
  bool measure(const Bytes& bytes, int& width, int& height) const override {
    PnmHeader header;
    if (!readPnmHeader(bytes, header)) return false;
    width = int(header.width);
    height = int(header.height);
    return true;
  }
  Decoded decode(const Bytes& bytes, size_t) const override { return decodePnm(bytes); }
};

}  // namespace

const ImageReader& PnmReader() {
  static const Pnm reader;
  return reader;
}

}  // namespace ImageFile
