/*
 * Holds CPU pixels either as an owned copy or through a weak reference to a texture's shared CPU
 * copy. pixels() checks size, stride and buffer length before handing out a pointer, so a surface
 * made by size alone, or whose borrowed buffer is gone or shrank, gives null.
 */
#include "Surface.h"

#include "Texture.h"

#include <cstring>

Surface Surface::invalid;

Surface::Surface() = default;
Surface::~Surface() = default;

bool Surface::init(unsigned w, unsigned h, unsigned depth, bool f) {
  width = w;
  height = h;
  bpc = depth;
  flag = f;
  // depth x w / 2 equals w x 4 x channel bytes at 8, 16 and 32 bits: 100 pixels at 16 bits give
  // 800. Nothing is allocated here.
  rowBytes = uint64_t(depth) * w / 2;
  return true;
}

void Surface::grabPixels(const void* source, unsigned w, unsigned h, unsigned depth, int64_t stride, bool copy,
                         bool f) {
  width = w;
  height = h;
  bpc = depth;
  rowBytes = stride > 0 ? uint64_t(stride) : 0;
  flag = f;
  if (source && copy) {
    const size_t bytes = size_t(h) * size_t(rowBytes);
    ownPixels.assign(static_cast<const uint8_t*>(source), static_cast<const uint8_t*>(source) + bytes);
  } else {
    // A raw pointer cannot be told apart from freed memory later, so only shared buffers are borrowed.
    borrowed.reset();
    borrowing = false;
  }
}

void Surface::borrow(const std::shared_ptr<std::vector<uint8_t>>& bytes, unsigned w, unsigned h, unsigned depth,
                     int64_t stride, bool f) {
  width = w;
  height = h;
  bpc = depth;
  rowBytes = stride > 0 ? uint64_t(stride) : 0;
  flag = f;
  borrowed = bytes;
  borrowing = bytes != nullptr;
}

uint64_t Surface::stride() const { return rowBytes ? rowBytes : uint64_t(width) * 4 * Texture::channelBytes(bpc); }

uint8_t* Surface::pixels() {
  if (width == 0 || height == 0 || Texture::channelBytes(bpc) == 0) return nullptr;
  const uint64_t step = stride();
  // 100 pixels at 8 bits need 400 bytes a row, so a rowBytes of 300 gives null.
  if (step < uint64_t(width) * 4 * Texture::channelBytes(bpc)) return nullptr;
  const uint64_t needed = step * height;
  if (borrowing) {
    // Valid until the next upload into the texture; callers use it at once and never keep it.
    auto bytes = borrowed.lock();
    // The lock holds the vector only during this call.
    if (!bytes || bytes->size() < needed) return nullptr;
    return bytes->data();
  }
  if (ownPixels.empty() || ownPixels.size() < needed) return nullptr;
  return ownPixels.data();
}
