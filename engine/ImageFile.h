#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// Image files as the engine decodes them for textures: PNG, BMP, TGA, GIF, PIC and Radiance
// through stb_image, JPEG through libjpeg-turbo, PSD and binary PNM here, each format by a reader
// of its own (imagefile/ImageReader.h). A file is measured before it is decoded: one whose
// picture is empty, larger than a texture can be or larger than the bound is refused without
// decoding, and no block the decoder asks for may exceed what a picture of that size needs.
namespace ImageFile {

// The most pixels of a file the engine decodes (4096 x 4096, or a longer picture of the same area).
constexpr uint64_t MaxPixels = uint64_t(1) << 24;

struct FreeBlock {
  void operator()(void* block) const;
};

struct Image {
  unsigned width = 0;
  unsigned height = 0;
  unsigned bpc = 0;                            // 8 (bytes R, G, B, A) or 32 (floats R, G, B, A; Radiance files)
  std::unique_ptr<uint8_t, FreeBlock> pixels;  // rows top first, packed
};

// Whether stb_image can be given the bytes without going wrong: false for Radiance files it would
// loop on or read pixels from memory it never filled, and for paletted BMP files whose palette
// comes out of no entries (Decode refuses those).
bool Readable(const std::vector<uint8_t>& bytes);

// The bytes stb_image is given for a file: a PNG without empty IDAT chunks and with every palette
// of 256 entries, a paletted BMP with a palette for every index (stb_image copies into no memory,
// or reads its stack, otherwise); any other file as it is.
std::vector<uint8_t> DecoderBytes(const std::vector<uint8_t>& file);

// False, and nothing decoded, for bytes that hold no picture, or a picture with a side longer
// than maxSide or more than MaxPixels pixels.
bool Decode(const std::vector<uint8_t>& bytes, unsigned maxSide, Image& image);

}  // namespace ImageFile
