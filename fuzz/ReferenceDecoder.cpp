#include "ReferenceDecoder.h"

#include <cstdlib>
#include <cstring>

namespace {

size_t s_blockLimit = 0;
bool s_capped = false;

void* ReferenceMalloc(size_t size) {
  if (size > s_blockLimit) {
    s_capped = true;
    return nullptr;
  }
  return std::calloc(1, size);  // as the engine's: pixels a short file does not give are black
}

void* ReferenceRealloc(void* block, size_t size) {
  if (size > s_blockLimit) {
    s_capped = true;
    return nullptr;
  }
  return std::realloc(block, size);
}

}  // namespace

#define STBI_MALLOC(size) ReferenceMalloc(size)
#define STBI_REALLOC(block, size) ReferenceRealloc(block, size)
#define STBI_FREE(block) std::free(block)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace reference {

Decoded Decode(const std::vector<uint8_t>& file, uint64_t maxPixels, size_t blockLimit) {
  Decoded out;
  const int length = int(file.size());
  s_blockLimit = blockLimit;
  s_capped = false;
  // The engine reads PSD and PNM files itself and JPEG files through libjpeg-turbo (stb_image gets
  // each wrong in places); only what stb_image reads for the engine is compared.
  const bool own = file.size() >= 4 && (std::memcmp(file.data(), "8BPS", 4) == 0 ||
                                        (file[0] == 'P' && (file[1] == '5' || file[1] == '6')) ||
                                        (file[0] == 0xFF && file[1] == 0xD8) || (file[0] == 0xFF && file[1] == 0xFF));
  if (own) return out;
  int w = 0, h = 0, components = 0;
  if (stbi_info_from_memory(file.data(), length, &w, &h, &components) && uint64_t(w) * uint64_t(h) > maxPixels)
    return out;
  out.radiance = file.size() >= 11 && std::memcmp(file.data(), "#?RADIANCE\n", 11) == 0;
  void* pixels = out.radiance ? static_cast<void*>(stbi_loadf_from_memory(file.data(), length, &w, &h, &components, 4))
                              : static_cast<void*>(stbi_load_from_memory(file.data(), length, &w, &h, &components, 4));
  if (!pixels) {
    out.verdict = s_capped ? Verdict::Skipped : Verdict::Refused;
    return out;
  }
  out.verdict = Verdict::Picture;
  out.width = w;
  out.height = h;
  const size_t bytes = size_t(w) * size_t(h) * 4 * (out.radiance ? 4 : 1);
  out.pixels.assign(static_cast<uint8_t*>(pixels), static_cast<uint8_t*>(pixels) + bytes);
  stbi_image_free(pixels);
  return out;
}

}  // namespace reference
