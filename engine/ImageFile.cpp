#include "ImageFile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csetjmp>
#include <cstring>

namespace {

// The largest block the decoder may take while it decodes the current file; 0 outside.
thread_local size_t s_blockLimit = 0;

// Zeroed: stb_image leaves the rows of a TGA file whose data ends early as it found them, so a
// short file decodes with black there, as it does in every other format.
void* allocateBlock(size_t size) { return size <= s_blockLimit ? std::calloc(1, size) : nullptr; }
void* reallocateBlock(void* block, size_t size) { return size <= s_blockLimit ? std::realloc(block, size) : nullptr; }

// Sets the block limit for one step of decoding and restores it on the way out.
class BlockLimit {
public:
  explicit BlockLimit(size_t limit) : saved(s_blockLimit) { s_blockLimit = limit; }
  ~BlockLimit() { s_blockLimit = saved; }
  BlockLimit(const BlockLimit&) = delete;
  BlockLimit& operator=(const BlockLimit&) = delete;

private:
  size_t saved;
};

}  // namespace

// The decoder takes every block through the limit: a file whose compressed data inflates past
// what its picture needs gets no memory for it and fails. JPEG, PSD and PNM files are decoded
// below.
#define STBI_MALLOC(size) allocateBlock(size)
#define STBI_REALLOC(block, size) reallocateBlock(block, size)
#define STBI_FREE(block) std::free(block)
#define STBI_NO_JPEG
#define STBI_NO_PSD
#define STBI_NO_PNM
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <jpeglib.h>

namespace ImageFile {

void FreeBlock::operator()(void* block) const { std::free(block); }

namespace {

// What measuring a file needs (the decoders' own state) and the slack a picture's blocks may
// take beyond 16 bytes a pixel (row filters, rows padded to whole blocks, palettes).
constexpr size_t MeasureBlock = size_t(1) << 20;
constexpr size_t BlockSlack = size_t(1) << 20;
constexpr size_t BytesPerPixel = 16;  // four float channels: the largest pixel any decoder makes

const char RadianceSignature[] = "#?RADIANCE\n";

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

// PSD, RGB colour mode, 8 or 16 bits, raw or PackBits, up to 16 channels of which the first
// four are red, green, blue and alpha. stb_image reads the same files, but takes out the white
// matte of semi-transparent pixels by converting negative values to bytes, which is undefined;
// here they become 0.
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

uint8_t* decodePsd(const std::vector<uint8_t>& bytes, int& width, int& height) {
  Reader in(bytes.data(), bytes.size());
  PsdHeader header;
  if (!readPsdHeader(in, header)) return nullptr;
  in.skip(in.u32());  // colour mode data
  in.skip(in.u32());  // image resources
  in.skip(in.u32());  // layers and masks
  const uint32_t compression = in.u16();
  if (compression > 1) return nullptr;

  const size_t pixels = size_t(header.width) * header.height;
  std::unique_ptr<uint8_t, FreeBlock> out(static_cast<uint8_t*>(allocateBlock(pixels * 4)));
  if (!out) return nullptr;
  uint8_t* rgba = out.get();
  // The byte counts of the PackBits rows are not needed: the rows follow one another.
  if (compression == 1) in.skip(uint64_t(header.height) * header.channels * 2);
  for (uint32_t channel = 0; channel < 4; ++channel) {
    uint8_t* at = rgba + channel;
    if (channel >= header.channels) {
      const uint8_t fill = channel == 3 ? 255 : 0;
      for (size_t i = 0; i < pixels; ++i) at[4 * i] = fill;
    } else if (compression == 1) {
      if (!unpackChannel(in, at, pixels)) return nullptr;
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
  width = int(header.width);
  height = int(header.height);
  return out.release();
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
  static const uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  constexpr uint32_t FullPalette = 256 * 3;
  if (bytes.size() < 8 || std::memcmp(bytes.data(), Signature, 8) != 0) return {};
  auto chunkAt = [&](size_t at, uint32_t& length) {
    if (bytes.size() - at < 12) return false;
    length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    return length <= bytes.size() - at - 12;
  };
  auto is = [&](size_t at, const char* type) { return std::memcmp(&bytes[at + 4], type, 4) == 0; };
  auto emptyData = [&](size_t at, uint32_t length) { return length == 0 && is(at, "IDAT"); };
  auto shortPalette = [&](size_t at, uint32_t length) { return is(at, "PLTE") && length < FullPalette && length % 3 == 0; };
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
  const uint32_t offset = uint32_t(bytes[10] | bytes[11] << 8 | bytes[12] << 16 | uint32_t(bytes[13]) << 24) + uint32_t(added);
  for (int i = 0; i < 4; ++i) out[10 + size_t(i)] = uint8_t(offset >> (8 * i));
  return out;
}

// The file as stb_image is to be given it, or nothing when it needs no change.
std::vector<uint8_t> prepared(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> changed = pngForDecoder(file);
  return changed.empty() ? bmpForDecoder(file) : changed;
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
        while (at < size && bytes[at++] != '\n') {
        }
        break;
      }
      c = bytes[at++];
    }
    return length;
  };
  line();  // the signature
  while (line() != 0) {
  }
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

bool isPnm(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 2 && bytes[0] == 'P' && (bytes[1] == '5' || bytes[1] == '6');
}

// Binary PNM (P5 grey, P6 RGB), 8 or 16 bits. stb_image reads the header's numbers into an int
// without a check (signed overflow), reads 16-bit samples in the machine's byte order instead
// of the file's, and converts them to four channels as if they were 8-bit, reading past its
// block; these files are read here.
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

uint8_t* decodePnm(const std::vector<uint8_t>& bytes, int& width, int& height) {
  PnmHeader header;
  if (!readPnmHeader(bytes, header)) return nullptr;
  const size_t pixels = size_t(header.width) * header.height;
  auto* out = static_cast<uint8_t*>(allocateBlock(pixels * 4));
  if (!out) return nullptr;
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
  width = int(header.width);
  height = int(header.height);
  return out;
}

// JPEG through libjpeg-turbo. stb_image's JPEG decoder writes a Huffman table's codes into
// arrays of 256 before it counts them (a table claiming more overwrites its state) and shifts by
// negative bit counts when a scan's data ends early.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

// The library reports an error by calling this, which must not return: it jumps back into
// readJpeg, past the library's frames (plain C, nothing to destroy).
[[noreturn]] void jpegFailed(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1); }
void jpegQuiet(j_common_ptr) {}

// A progressive file holds as many scans as it has room for, each a pass over the whole
// picture: a few kilobytes could keep the decoder busy for minutes.
constexpr int MaxJpegScans = 1000;
void jpegProgress(j_common_ptr info) {
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MaxJpegScans) jpegFailed(info);
}

// Adobe's CMYK is stored inverted; a colour is its channel scaled by black, x * k / 255 rounded.
uint8_t scaledByBlack(uint32_t x, uint32_t k) {
  const uint32_t t = x * k + 128;
  return uint8_t((t + (t >> 8)) >> 8);
}

// Measures the file (pixels null) or decodes it into four channels; false for whatever the
// library refuses. Nothing with a destructor lives in this function: an error leaves it by a jump.
bool readJpeg(const std::vector<uint8_t>& bytes, size_t memoryLimit, int& width, int& height, uint8_t** pixels) {
  jpeg_decompress_struct info;
  JpegErrors errors;
  jpeg_progress_mgr progress{};
  uint8_t* volatile out = nullptr;
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = &jpegFailed;
  errors.manager.output_message = &jpegQuiet;
  if (setjmp(errors.back)) {
    jpeg_destroy_decompress(&info);
    std::free(out);
    return false;
  }
  jpeg_create_decompress(&info);
  progress.progress_monitor = &jpegProgress;
  info.progress = &progress;
  info.mem->max_memory_to_use = long(memoryLimit);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  width = int(info.image_width);
  height = int(info.image_height);
  if (!pixels) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  const size_t rowBytes = size_t(info.output_width) * 4;
  out = static_cast<uint8_t*>(allocateBlock(rowBytes * info.output_height));
  if (!out || info.output_components != 4) jpegFailed(reinterpret_cast<j_common_ptr>(&info));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out + rowBytes * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  width = int(info.output_width);
  height = int(info.output_height);
  jpeg_destroy_decompress(&info);
  uint8_t* rgba = out;
  if (cmyk) {
    for (size_t i = 0; i < rowBytes * size_t(height); i += 4) {
      const uint8_t k = rgba[i + 3];
      for (int c = 0; c < 3; ++c) rgba[i + c] = scaledByBlack(rgba[i + c], k);
      rgba[i + 3] = 255;
    }
  }
  *pixels = rgba;
  return true;
}

bool isJpeg(const std::vector<uint8_t>& bytes) { return bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8; }

bool isRadiance(const std::vector<uint8_t>& bytes) {
  auto startsWith = [&](const char* text) {
    const size_t length = std::strlen(text);
    return bytes.size() >= length && std::memcmp(bytes.data(), text, length) == 0;
  };
  return startsWith("#?RADIANCE\n") || startsWith("#?RGBE\n");
}

// The picture's size as the file's header gives it.
bool measure(const std::vector<uint8_t>& bytes, int& width, int& height) {
  BlockLimit limit(MeasureBlock);
  if (isPsd(bytes)) {
    Reader in(bytes.data(), bytes.size());
    PsdHeader header;
    if (!readPsdHeader(in, header) || header.width > INT_MAX || header.height > INT_MAX) return false;
    width = int(header.width);
    height = int(header.height);
    return true;
  }
  if (isPnm(bytes)) {
    PnmHeader header;
    if (!readPnmHeader(bytes, header)) return false;
    width = int(header.width);
    height = int(header.height);
    return true;
  }
  if (isJpeg(bytes)) return readJpeg(bytes, MeasureBlock, width, height, nullptr);
  int components = 0;
  return stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components) != 0;
}

}  // namespace

std::vector<uint8_t> DecoderBytes(const std::vector<uint8_t>& file) {
  std::vector<uint8_t> changed = prepared(file);
  return changed.empty() ? file : changed;
}

bool Readable(const std::vector<uint8_t>& bytes) {
  if (bytes.size() > size_t(INT_MAX)) return false;
  // A paletted BMP whose pixel data begins inside its header has a palette of no entries that
  // stb_image does not notice, and reads every pixel from its uninitialised stack.
  BmpPalette palette;
  if (bmpPalette(bytes, palette) && palette.entries < 0) return false;
  if (!isRadiance(bytes)) return true;
  BlockLimit limit(MeasureBlock);
  int width = 0, height = 0, components = 0;
  // A header stb_image refuses, or an empty picture, is refused before any data is read.
  if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components) || width <= 0 || height <= 0)
    return true;
  return radianceReadable(bytes, uint64_t(width), uint64_t(height));
}

bool Decode(const std::vector<uint8_t>& file, unsigned maxSide, Image& image) {
  if (file.empty() || file.size() > size_t(INT_MAX)) return false;
  const std::vector<uint8_t> changed = prepared(file);
  const std::vector<uint8_t>& bytes = changed.empty() ? file : changed;
  if (!Readable(bytes)) return false;
  int width = 0, height = 0;
  if (!measure(bytes, width, height)) return false;
  if (width <= 0 || height <= 0 || unsigned(width) > maxSide || unsigned(height) > maxSide) return false;
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  if (pixels > MaxPixels) return false;

  const size_t blockLimit = size_t(pixels) * BytesPerPixel + BlockSlack;
  BlockLimit limit(blockLimit);
  const size_t signature = sizeof(RadianceSignature) - 1;
  const bool radiance = bytes.size() >= signature && std::memcmp(bytes.data(), RadianceSignature, signature) == 0;
  int decodedWidth = 0, decodedHeight = 0, components = 0;
  void* decoded = nullptr;
  if (isPsd(bytes))
    decoded = decodePsd(bytes, decodedWidth, decodedHeight);
  else if (isPnm(bytes))
    decoded = decodePnm(bytes, decodedWidth, decodedHeight);
  else if (isJpeg(bytes)) {
    // The library's own memory (coefficients of a progressive file, row buffers) has the same bound.
    uint8_t* rgba = nullptr;
    if (readJpeg(bytes, blockLimit, decodedWidth, decodedHeight, &rgba)) decoded = rgba;
  }
  else if (radiance)
    decoded = stbi_loadf_from_memory(bytes.data(), int(bytes.size()), &decodedWidth, &decodedHeight, &components, 4);
  else
    decoded = stbi_load_from_memory(bytes.data(), int(bytes.size()), &decodedWidth, &decodedHeight, &components, 4);
  std::unique_ptr<uint8_t, FreeBlock> owned(static_cast<uint8_t*>(decoded));
  // The bounds were checked on the measured size; a decoder that found another is not trusted.
  if (!owned || decodedWidth != width || decodedHeight != height) return false;

  image.width = unsigned(width);
  image.height = unsigned(height);
  image.bpc = radiance ? 32 : 8;
  image.pixels = std::move(owned);
  return true;
}

}  // namespace ImageFile
