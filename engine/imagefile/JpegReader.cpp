// JPEG files through libjpeg-turbo. stb_image's JPEG decoder writes a Huffman table's codes into
// arrays of 256 before it counts them (a table claiming more overwrites its state) and shifts by
// negative bit counts when a scan's data ends early.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "BlockLimit.h"
#include "ImageReader.h"

namespace ImageFile {

namespace {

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
  out = static_cast<uint8_t*>(AllocateBlock(rowBytes * info.output_height));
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

class Jpeg final : public ImageReader {
public:
  bool recognises(const Bytes& bytes) const override { return isJpeg(bytes); }
  bool measure(const Bytes& bytes, int& width, int& height) const override {
    return readJpeg(bytes, MeasureBlock, width, height, nullptr);
  }
  // The library's own memory (coefficients of a progressive file, row buffers) has the same bound.
  Decoded decode(const Bytes& bytes, size_t blockLimit) const override {
    Decoded decoded;
    uint8_t* rgba = nullptr;
    if (readJpeg(bytes, blockLimit, decoded.width, decoded.height, &rgba)) decoded.pixels.reset(rgba);
    return decoded;
  }
};

}  // namespace

const ImageReader& JpegReader() {
  static const Jpeg reader;
  return reader;
}

}  // namespace ImageFile
