#pragma once

#include <cstdint>
#include <vector>

#include "ImageReader.h"

// stb_image, compiled once for the readers that give it their files (PNG, Radiance and what it
// reads as it comes), every block it takes within the bound of BlockLimit.h. JPEG, PSD and PNM
// files are never given to it.
namespace ImageFile::StbImage {

// The picture's size as the header gives it; false for a header stb_image refuses.
bool Measure(const std::vector<uint8_t>& bytes, int& width, int& height);
// Four channels of bytes, or of floats (Radiance files); null when stb_image refuses the file.
// Freed with std::free.
uint8_t* Load(const std::vector<uint8_t>& bytes, int& width, int& height);
uint8_t* LoadFloat(const std::vector<uint8_t>& bytes, int& width, int& height);

}  // namespace ImageFile::StbImage

namespace ImageFile {

// A reader whose files stb_image measures and decodes to four channels of bytes.
class StbImageReader : public ImageReader {
public:
  bool measure(const Bytes& bytes, int& width, int& height) const override {
    return StbImage::Measure(bytes, width, height);
  }
  Decoded decode(const Bytes& bytes, size_t) const override {
    Decoded decoded;
    decoded.pixels.reset(StbImage::Load(bytes, decoded.width, decoded.height));
    return decoded;
  }
};

}  // namespace ImageFile
