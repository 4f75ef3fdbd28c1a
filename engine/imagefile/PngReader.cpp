// PNG files, decoded by stb_image once they are cleaned of what it reads wrong.
#include <cstring>

#include "StbImage.h"

namespace ImageFile {

namespace {

bool isPng(const Bytes& bytes) {
  static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return bytes.size() >= 8 && std::memcmp(bytes.data(), Signature, 8) == 0;
}

// A PNG as stb_image can be given it, or nothing when the file needs no change:
// - without empty IDAT chunks: stb_image copies a chunk's data into its buffer of chunk data
//   before it has one when the first IDAT is empty (a copy into no memory, undefined);
// - with every palette of 256 entries, the added ones opaque black: stb_image looks the
//   pixels' indices up in a palette on its stack of which only the file's entries are set, so
//   an index past them gave whatever the stack held.
// Neither changes the picture of a sound file. stb_image reads no chunk checksums; the padded
// palette's is left at zero.
std::vector<uint8_t> pngForDecoder(const std::vector<uint8_t>& bytes) {
  constexpr uint32_t FullPalette = 256 * 3;
  if (!isPng(bytes)) return {};
  auto chunkAt = [&](size_t at, uint32_t& length) {
    if (bytes.size() - at < 12) return false;
    length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    return length <= bytes.size() - at - 12;
  };
  auto is = [&](size_t at, const char* type) { return std::memcmp(&bytes[at + 4], type, 4) == 0; };
  auto emptyData = [&](size_t at, uint32_t length) { return length == 0 && is(at, "IDAT"); };
  auto shortPalette = [&](size_t at, uint32_t length) {
    return is(at, "PLTE") && length < FullPalette && length % 3 == 0;
  };
  bool changes = false;
  uint32_t length = 0;
  for (size_t at = 8; !changes && chunkAt(at, length); at += 12 + size_t(length))
    changes = emptyData(at, length) || shortPalette(at, length);
  if (!changes) return {};
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + 8);
  size_t at = 8;
  for (; chunkAt(at, length); at += 12 + size_t(length)) {
    if (emptyData(at, length)) continue;
    if (shortPalette(at, length)) {
      out.insert(out.end(), {0, 0, uint8_t(FullPalette >> 8), uint8_t(FullPalette & 0xFF), 'P', 'L', 'T', 'E'});
      out.insert(out.end(), bytes.begin() + long(at + 8), bytes.begin() + long(at + 8 + length));
      out.insert(out.end(), size_t(FullPalette - length) + 4, 0);
      continue;
    }
    out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + 12 + length));
  }
  out.insert(out.end(), bytes.begin() + long(at), bytes.end());  // whatever does not parse as chunks
  return out;
}

class Png final : public StbImageReader {
public:
  bool recognises(const Bytes& bytes) const override { return isPng(bytes); }
  Bytes prepared(const Bytes& file) const override { return pngForDecoder(file); }
};

}  // namespace

const ImageReader& PngReader() {
  static const Png reader;
  return reader;
}

}  // namespace ImageFile
