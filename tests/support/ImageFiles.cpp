/*
 * Builds small PNG and Radiance files in memory for loading in tests, and decodes a PNG back to
 * RGBA pixels with stb_image. PngBytes uses the stb encoder as is, while PngFromChunks writes the
 * signature and every chunk itself through PutChunk, so a test sets the header fields and how the
 * image data is split into IDAT chunks. WhitePng makes its rows by hand, compresses them with Zlib
 * and hands them to PngFromChunks.
 */
#include "ImageFiles.h"

#include <cstddef>
#include <cstdint>
#include <string>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
// Static, so that it never meets the engine's own copy in a test that links both.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#include <climits>

namespace velmora::test {

std::vector<uint8_t> PngBytes(int width, int height, int components, const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  // The callback appends each piece of encoded output it is given to the vector passed as context.
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, width, height, components, pixels.data(), width * components);
  return out;
}

std::vector<uint8_t> Zlib(const std::vector<uint8_t>& bytes) {
  int length = 0;
  // The stb API takes a non-const pointer, hence the cast; the returned buffer belongs to the
  // caller and must be released with STBIW_FREE.
  unsigned char* stream = stbi_zlib_compress(const_cast<unsigned char*>(bytes.data()), int(bytes.size()), &length, 8);
  std::vector<uint8_t> out(stream, stream + length);
  STBIW_FREE(stream);
  return out;
}

namespace {

uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& body) {
  // The length is written big-endian and counts only the body, not the type or the CRC.
  const uint32_t length = uint32_t(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(length >> shift));
  // The CRC covers the type and the body but not the length, so it starts after the length bytes.
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = Crc32(out.data() + start, out.size() - start);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(crc >> shift));
}

}  // namespace

std::vector<uint8_t> PngFromChunks(int width, int height, int colourType, int bitDepth,
                                   const std::vector<std::vector<uint8_t>>& imageData,
                                   const std::vector<uint8_t>& palette) {
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> header;
  for (uint32_t value : {uint32_t(width), uint32_t(height)})
    for (int shift = 24; shift >= 0; shift -= 8) header.push_back(uint8_t(value >> shift));
  // After the bit depth and colour type come the compression, filter and interlace methods, all 0.
  header.insert(header.end(), {uint8_t(bitDepth), uint8_t(colourType), 0, 0, 0});
  PutChunk(out, "IHDR", header);
  // PLTE is written only for a non-empty palette, so a palette colour type with no palette is
  // possible.
  if (!palette.empty()) PutChunk(out, "PLTE", palette);
  // Each entry becomes its own IDAT chunk, an empty entry included.
  for (const auto& chunk : imageData) PutChunk(out, "IDAT", chunk);
  PutChunk(out, "IEND", {});
  return out;
}

std::vector<uint8_t> WhitePng(int width, int height) {
  // For a width of 10 this gives 1 + 17 / 8 = 3 bytes: the filter byte and two bytes for the ten
  // bits.
  const size_t rowBytes = 1 + (size_t(width) + 7) / 8;  // the filter byte, then the bits
  std::vector<uint8_t> rows(rowBytes * size_t(height), 0xFF);
  // Filter type 0 starts each row; the remaining 0xFF bytes set every bit, padding included, to
  // white.
  for (size_t y = 0; y < size_t(height); ++y) rows[y * rowBytes] = 0;
  return PngFromChunks(width, height, 0, 1, {Zlib(rows)});
}

std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& bytes, int& width, int& height) {
  width = height = 0;
  // stb takes the length as int, so larger inputs are refused; width and height stay 0 on every
  // failure.
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return {};
  int components = 0;
  // Asking for 4 channels makes stb convert any source to RGBA; the source's own channel count in
  // components goes unused.
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components, 4);
  if (!pixels) return {};
  std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * size_t(height) * 4);
  stbi_image_free(pixels);
  return rgba;
}

std::vector<uint8_t> RadianceBytes(int width, int height, const std::vector<uint8_t>& rgbe) {
  // "-Y h +X w" orients rows top first; the pixels are appended flat with no run-length coding, so
  // rgbe should hold width * height * 4 bytes.
  const std::string header =
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgbe.begin(), rgbe.end());
  return bytes;
}

}  // namespace velmora::test
