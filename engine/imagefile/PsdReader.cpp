// PSD files, read here: RGB colour mode, 8 or 16 bits, raw or PackBits, up to 16 channels of
// which the first four are red, green, blue and alpha. stb_image reads the same files, but takes
// out the white matte of semi-transparent pixels by converting negative values to bytes, which is
// undefined; here they become 0.
#include <algorithm>
#include <climits>
#include <cstring>

#include "BlockLimit.h"
#include "ImageReader.h"

namespace ImageFile {

namespace {

// Big-endian reads that give zeros past the end of the file, as stb_image's readers do, so
// that a truncated file decodes the same way here as every other format does there.
class Reader {
public:
  Reader(const uint8_t* data, size_t size) : at(data), end(data + size) {}
  uint32_t u8() { return at < end ? *at++ : 0; }
  uint32_t u16() {
    const uint32_t high = u8();
    return high << 8 | u8();
  }
  uint32_t u32() {
    const uint32_t high = u16();
    return high << 16 | u16();
  }
  void skip(uint64_t count) { at += std::min<uint64_t>(count, uint64_t(end - at)); }

private:
  const uint8_t* at;
  const uint8_t* end;
};

// What the reader needs of a file's header.
struct PsdHeader {
  uint32_t channels = 0, width = 0, height = 0, depth = 0;
};

bool readPsdHeader(Reader& in, PsdHeader& header) {
  if (in.u32() != 0x38425053u || in.u16() != 1) return false;  // "8BPS", version 1
  in.skip(6);
  header.channels = in.u16();
  header.height = in.u32();
  header.width = in.u32();
  header.depth = in.u16();
  const uint32_t colourMode = in.u16();
  return header.channels <= 16 && (header.depth == 8 || header.depth == 16) && colourMode == 3;
}

bool isPsd(const std::vector<uint8_t>& bytes) { return bytes.size() >= 4 && std::memcmp(bytes.data(), "8BPS", 4) == 0; }

// One channel of PackBits data into every fourth byte of out.
bool unpackChannel(Reader& in, uint8_t* out, size_t pixels) {
  size_t done = 0;
  while (done < pixels) {
    const uint32_t code = in.u8();
    if (code == 128) continue;  // no operation
    const size_t count = code < 128 ? code + 1 : 257 - code;
    if (count > pixels - done) return false;
    if (code < 128) {
      for (size_t i = 0; i < count; ++i) out[4 * (done + i)] = uint8_t(in.u8());
    } else {
      const uint8_t value = uint8_t(in.u8());
      for (size_t i = 0; i < count; ++i) out[4 * (done + i)] = value;
    }
    done += count;
  }
  return true;
}

Decoded decodePsd(const Bytes& bytes) {
  Reader in(bytes.data(), bytes.size());
  PsdHeader header;
  if (!readPsdHeader(in, header)) return {};
  in.skip(in.u32());  // colour mode data
  in.skip(in.u32());  // image resources
  in.skip(in.u32());  // layers and masks
  const uint32_t compression = in.u16();
  if (compression > 1) return {};

  const size_t pixels = size_t(header.width) * header.height;
  Decoded decoded;
  decoded.pixels.reset(static_cast<uint8_t*>(AllocateBlock(pixels * 4)));
  if (!decoded.pixels) return {};
  uint8_t* rgba = decoded.pixels.get();
  // The byte counts of the PackBits rows are not needed: the rows follow one another.
  if (compression == 1) in.skip(uint64_t(header.height) * header.channels * 2);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    uint8_t* at = rgba + channel;
    if (channel >= header.channels) {
      const uint8_t fill = channel == 3 ? 255 : 0;
      for (size_t i = 0; i < pixels; ++i) at[4 * i] = fill;
    } else if (compression == 1) {
      if (!unpackChannel(in, at, pixels)) return {};
    } else {
      for (size_t i = 0; i < pixels; ++i) at[4 * i] = uint8_t(header.depth == 16 ? in.u16() >> 8 : in.u8());
    }
  }
  if (header.channels >= 4) {
    // Photoshop stores semi-transparent colours blended with white; the blend is taken out.
    for (size_t i = 0; i < pixels; ++i) {
      uint8_t* pixel = rgba + 4 * i;
      if (pixel[3] == 0 || pixel[3] == 255) continue;
      const float a = pixel[3] / 255.0f;
      const float ra = 1.0f / a;
      const float inverse = 255.0f * (1 - ra);
      for (int c = 0; c < 3; ++c) {
        const float v = pixel[c] * ra + inverse;
        pixel[c] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : uint8_t(v);
      }
    }
  }
  decoded.width = int(header.width);
  decoded.height = int(header.height);
  return decoded;
}

class Psd final : public ImageReader {
public:
  bool recognises(const Bytes& bytes) const override { return isPsd(bytes); }
  bool measure(const Bytes& bytes, int& width, int& height) const override {
    Reader in(bytes.data(), bytes.size());
    PsdHeader header;
    if (!readPsdHeader(in, header) || header.width > INT_MAX || header.height > INT_MAX) return false;
    width = int(header.width);
    height = int(header.height);
    return true;
  }
  Decoded decode(const Bytes& bytes, size_t) const override { return decodePsd(bytes); }
};

}  // namespace

const ImageReader& PsdReader() {
  static const Psd reader;
  return reader;
}

}  // namespace ImageFile
