// What stb_image reads as it comes: BMP, TGA, GIF and PIC files, the files no other reader
// recognises. A paletted BMP is given a palette for every index its pixels can hold.
#include <algorithm>

#include "StbImage.h"

namespace ImageFile {

namespace {

// A paletted BMP's palette as stb_image sizes it: the entries between the header and the pixel
// data, of 3 bytes after a 12-byte header and of 4 after the others. Nothing for other files.
struct BmpPalette {
  size_t start = 0, entrySize = 0;
  int64_t entries = 0;  // may come out negative: the pixel data said to begin inside the header
  uint32_t needed = 0;  // 2, 16 or 256: every index the pixels can hold
};

bool bmpPalette(const std::vector<uint8_t>& bytes, BmpPalette& palette) {
  auto le = [&](size_t at, int count) {
    uint32_t v = 0;
    for (int i = count - 1; i >= 0; --i) v = v << 8 | (at + size_t(i) < bytes.size() ? bytes[at + size_t(i)] : 0);
    return v;
  };
  // Fields past the end read as 0, as stb_image reads them; a file cut short is still measured.
  if (bytes.size() < 2 || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const int64_t offset = int32_t(le(10, 4)), header = int32_t(le(14, 4));
  if (header != 12 && header != 40 && header != 56 && header != 108 && header != 124) return false;
  const bool core = header == 12;
  const uint32_t bpp = le(core ? 24 : 28, 2);
  if (bpp != 1 && bpp != 4 && bpp != 8) return false;
  palette.start = 14 + size_t(uint32_t(header));
  palette.entrySize = core ? 3 : 4;
  // stb_image's own arithmetic, the 24 of the 12-byte header included.
  palette.entries = core ? (offset - 14 - 24) / 3 : (offset - 14 - header) >> 2;
  palette.needed = 1u << bpp;
  return true;
}

// A paletted BMP with its palette padded to every index its pixels can hold (the added entries
// black), the pixel data's offset moved along. stb_image keeps the palette on its stack and sets
// only the file's entries: an index past them gave whatever the stack held.
std::vector<uint8_t> bmpForDecoder(const std::vector<uint8_t>& bytes) {
  BmpPalette palette;
  if (!bmpPalette(bytes, palette) || palette.entries < 1 || palette.entries >= palette.needed) return {};
  const size_t at = std::min(bytes.size(), palette.start + size_t(palette.entries) * palette.entrySize);
  const size_t added = (palette.needed - size_t(palette.entries)) * palette.entrySize;
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + long(at));
  out.insert(out.end(), added, 0);
  out.insert(out.end(), bytes.begin() + long(at), bytes.end());
  const uint32_t offset =
      uint32_t(bytes[10] | bytes[11] << 8 | bytes[12] << 16 | uint32_t(bytes[13]) << 24) + uint32_t(added);
  for (int i = 0; i < 4; ++i) out[10 + size_t(i)] = uint8_t(offset >> (8 * i));
  return out;
}

class Stb final : public StbImageReader {
public:
  bool recognises(const Bytes&) const override { return true; }
  Bytes prepared(const Bytes& file) const override { return bmpForDecoder(file); }
  // A paletted BMP whose pixel data begins inside its header has a palette of no entries that
  // stb_image does not notice, and reads every pixel from its uninitialised stack.
  bool readable(const Bytes& bytes) const override {
    BmpPalette palette;
    return !(bmpPalette(bytes, palette) && palette.entries < 0);
  }
};

}  // namespace

const ImageReader& StbReader() {
  static const Stb reader;
  return reader;
}

}  // namespace ImageFile
