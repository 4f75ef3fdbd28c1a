#include "ImageFiles.h"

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
  stbi_write_png_to_func(
      [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
      },
      &out, width, height, components, pixels.data(), width * components);
  return out;
}

std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& bytes, int& width, int& height) {
  width = height = 0;
  if (bytes.empty() || bytes.size() > size_t(INT_MAX)) return {};
  int components = 0;
  stbi_uc* pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &components, 4);
  if (!pixels) return {};
  std::vector<uint8_t> rgba(pixels, pixels + size_t(width) * size_t(height) * 4);
  stbi_image_free(pixels);
  return rgba;
}

std::vector<uint8_t> RadianceBytes(int width, int height, const std::vector<uint8_t>& rgbe) {
  const std::string header =
      "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), rgbe.begin(), rgbe.end());
  return bytes;
}

}  // namespace velmora::test
