#include "StbImage.h"

#include <cstdlib>

#include "BlockLimit.h"

// The decoder takes every block through the limit: a file whose compressed data inflates past
// what its picture needs gets no memory for it and fails. JPEG, PSD and PNM files have readers of
// their own.
#define STBI_MALLOC(size) ImageFile::AllocateBlock(size)
#define STBI_REALLOC(block, size) ImageFile::ReallocateBlock(block, size)
#define STBI_FREE(block) std::free(block)
#define STBI_NO_JPEG
#define STBI_NO_PSD
#define STBI_NO_PNM
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace ImageFile::StbImage {

bool Measure(const std::vector<uint8_t>& bytes, int& width, int& height) {
  int components = 0;
  return stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components) != 0;
}

uint8_t* Load(const std::vector<uint8_t>& bytes, int& width, int& height) {
  int components = 0;
  return stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components, 4);
}

uint8_t* LoadFloat(const std::vector<uint8_t>& bytes, int& width, int& height) {
  int components = 0;
  float* floats = stbi_loadf_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components, 4);
  return reinterpret_cast<uint8_t*>(floats);
}

}  // namespace ImageFile::StbImage
