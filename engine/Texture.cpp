#include "Texture.h"

#include "Bands.h"
#include "ImageFile.h"
#include "Shortage.h"
#include "Surface.h"
#include "Utils.h"
#include "ustl/utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <new>

Texture Texture::invalid;

namespace {

// Sizes GL cannot hold, or beyond the engine's bound, are refused before anything is recorded,
// so no size computed from them (CPU copies, read-back buffers) can overflow or grow past it.
bool storable(unsigned width, unsigned height, unsigned bpc) {
  return Texture::channelBytes(bpc) != 0 && Texture::fits(width, height);
}

// 67108864 as "67,108,864".
std::string Grouped(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

// Host 16-bit channels run from 0 to 32768; GL's unsigned shorts from 0 to 65535. Eight values
// at a time: 2 x (v - 1) above 16384, 2 x v otherwise, in 16-bit arithmetic. Rows first to last
// of [from, to); bytes past each row's pixels are zero.
void widen16(const uint8_t* source, unsigned width, size_t rowBytes, uint8_t* out, size_t from, size_t to) {
  const size_t values = size_t(width) * 4;
  const __m128i bias = _mm_set1_epi16(int16_t(0x8000));
  const __m128i half = _mm_set1_epi16(int16_t(16384 ^ 0x8000));
  const __m128i two = _mm_set1_epi16(2);
  for (size_t y = from; y < to; ++y) {
    const uint8_t* in = source + y * rowBytes;
    uint8_t* row = out + y * rowBytes;
    size_t i = 0;
    for (; i + 8 <= values; i += 8) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i));
      // Unsigned v > 16384, as a signed compare of the values with their top bit flipped.
      const __m128i above = _mm_cmpgt_epi16(_mm_xor_si128(v, bias), half);
      const __m128i w = _mm_sub_epi16(_mm_add_epi16(v, v), _mm_and_si128(above, two));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(row + 2 * i), w);
    }
    for (; i < values; ++i) {
      uint16_t v;
      std::memcpy(&v, in + 2 * i, 2);
      const uint16_t w = uint16_t(v > 16384 ? 2 * (v - 1) : 2 * v);
      std::memcpy(row + 2 * i, &w, 2);
    }
    std::memset(row + 2 * values, 0, rowBytes - 2 * values);
  }
}

// The widened frame into out, which keeps its storage from frame to frame: every byte is
// written once, none cleared first.
void widen16(const uint8_t* source, unsigned width, unsigned height, size_t rowBytes, std::vector<uint8_t>& out) {
  out.resize(size_t(height) * rowBytes);
  Bands::ShareItems(height, rowBytes,
                    [&](size_t from, size_t to) { widen16(source, width, rowBytes, out.data(), from, to); });
}

// A byte copy of bytes from source into out (which keeps its storage when it is large enough),
// made on the pool's helpers while upload() runs on the calling thread: the two copies only read
// the source and overlap.
template <class Upload>
void CopyWhileUploading(const uint8_t* source, size_t bytes, std::vector<uint8_t>& out, Upload&& upload) {
  out.resize(bytes);
  Bands::ShareItems(bytes, 1, upload,
                    [&](size_t from, size_t to) { std::memcpy(out.data() + from, source + from, to - from); });
}

}  // namespace

unsigned Texture::maxSide() {
  static unsigned known = 0;
  GLint maxSize = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
  if (maxSize > 0) known = unsigned(maxSize);
  return known;
}

Texture::Texture() = default;

Texture::~Texture() {
  if (glName) glDeleteTextures(1, &glName);
}

bool Texture::fits(unsigned width, unsigned height) {
  const unsigned side = maxSide();
  return width <= side && height <= side && uint64_t(width) * height <= MaxPixels;
}

std::string Texture::boundText() {
  static_assert(MaxPixels == uint64_t(8192) * 8192);
  return "at most 8192 x 8192 pixels (" + Grouped(MaxPixels) + " in any shape) and " + std::to_string(maxSide()) +
         " a side";
}

GLenum Texture::getGLType(unsigned bpc) {
  if (bpc == 15 || bpc == 16) return GL_UNSIGNED_SHORT;
  if (bpc == 32) return GL_FLOAT;
  return GL_UNSIGNED_BYTE;
}

unsigned Texture::channelBytes(unsigned bpc) {
  switch (bpc) {
    case 8: return 1;
    case 15:
    case 16: return 2;
    case 32: return 4;
    default: return 0;
  }
}

bool Texture::init(unsigned w, unsigned h, unsigned depth, bool argbOrder) {
  if (glName) release();
  if (!storable(w, h, depth)) return false;
  glGenTextures(1, &glName);
  // A texture GL could not give its image is not made.
  if (!grabPixels(nullptr, w, h, depth, int64_t(depth) * w / 8, argbOrder, false)) {
    release();
    return false;
  }
  width = w;
  height = h;
  bpc = depth;
  rowBytes = 0;
  return glName != 0;
}

void Texture::release() {
  if (glName) glDeleteTextures(1, &glName);
  glName = 0;
  storage = {};
}

void Texture::clearGLErrors() {
  // Bounded: a lost context answers with its error again and again.
  for (int i = 0; i < 8 && glGetError() != GL_NO_ERROR; ++i) {}
}

bool Texture::glOutOfMemory() {
  bool outOfMemory = false;
  for (int i = 0; i < 8; ++i) {
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) break;
    outOfMemory = outOfMemory || error == GL_OUT_OF_MEMORY;
  }
  return outOfMemory;
}

void Texture::noteShortage(unsigned w, unsigned h, unsigned depth) const {
  Shortage::Note("a %s of %u x %u at %u bits", kind(), w, h, depth);
}

bool Texture::specify(GLint internalFormat, unsigned w, unsigned h, unsigned depth, const void* pixels) {
  const GLenum type = getGLType(depth);
  // Storage of the same size and format is kept: GL takes the new bytes into it instead of
  // freeing the image and making another, which would also make every framebuffer holding it
  // check itself again. A kept image never shows the last frame's pixels: without new ones it is
  // cleared, as a new one would be.
  if (storage.width == w && storage.height == h && storage.format == internalFormat) {
    if (!pixels && clearImage()) return true;
    if (pixels) {
      if (w && h) glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, type, pixels);
      return true;
    }
  }
  clearGLErrors();
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, GLsizei(w), GLsizei(h), 0, GL_RGBA, type, pixels);
  const bool outOfMemory = glOutOfMemory();
  // Recorded only when GL made the image: a refused size is asked for again next time.
  GLint madeWidth = -1, madeHeight = -1;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &madeWidth);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &madeHeight);
  if (!outOfMemory && madeWidth == GLint(w) && madeHeight == GLint(h)) {
    storage = Storage{w, h, internalFormat};
    return true;
  }
  // An image GL could not give storage may still carry its size, and a framebuffer holding it
  // would draw into memory that is not there: the level is made empty instead.
  storage = {};
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 0, 0, 0, GL_RGBA, type, nullptr);
  if (outOfMemory) noteShortage(w, h, depth);
  return false;
}

bool Texture::grabPixels(const void* pixels, unsigned w, unsigned h, unsigned depth, int64_t stride, bool argbOrder,
                         bool widen) {
  if (!glName || !storable(w, h, depth)) return false;
  if (pixels) {
    // 0 means tightly packed; a shorter row would make GL read past the caller's buffer.
    const int64_t packed = int64_t(w) * 4 * channelBytes(depth);
    if (stride == 0) stride = packed;
    if (stride < packed) return false;
  }
  bool made = false;
  try {
    made = store(pixels, w, h, depth, stride, argbOrder, widen);
  } catch (const std::bad_alloc&) {
    // No room for the CPU copy or a buffer of the upload, all had before GL is asked: the image
    // and its copy stay as they were.
    noteShortage(w, h, depth);
    return false;
  }
  if (!made) {
    width = height = 0;
    rowBytes = 0;
  }
  return made;
}

bool Texture::store(const void* pixels, unsigned w, unsigned h, unsigned depth, int64_t stride, bool argbOrder,
                    bool widen) {
  const unsigned cb = channelBytes(depth);
  const int64_t packed = int64_t(w) * 4 * cb;
  // GL steps rows by whole pixels only; rows padded by a part of a pixel are packed for the upload.
  const int64_t pixelBytes = int64_t(4) * cb;
  const bool repack = pixels && stride % pixelBytes != 0;
  // Buffers are had before any bytes change (the copy's own growth keeps it whole when it fails),
  // so running out of memory leaves the image and its copy as they were.
  if (!cpuCopy) cpuCopy = std::make_shared<std::vector<uint8_t>>();
  std::vector<uint8_t> packedRows(repack ? size_t(h) * size_t(packed) : 0);

  glBindTexture(GL_TEXTURE_2D, glName);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, repack ? GLint(w) : GLint(std::max<int64_t>(0, stride / cb / 4)));
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_REPEAT);
  // Either way a shader sees alpha first, then red, green, blue; SWIZZLE reorders that.
  static const GLint hostOrder[4] = {GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA};
  static const GLint rgbaOrder[4] = {GL_ALPHA, GL_RED, GL_GREEN, GL_BLUE};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, argbOrder ? hostOrder : rgbaOrder);

  // 16-bit and float textures are stored as 32-bit float.
  const GLint internalFormat = depth < 9 ? GL_RGBA : GL_RGBA32F;
  const auto* from = static_cast<const uint8_t*>(pixels);
  const size_t bytes = pixels ? size_t(h) * size_t(stride) : 0;
  const bool widening = pixels && depth == 16 && widen;
  // The pixels may be this very copy (a surface borrowing it, uploaded back).
  const auto at = reinterpret_cast<uintptr_t>(from);
  const auto start = reinterpret_cast<uintptr_t>(cpuCopy->data());
  const bool ownBytes = pixels && !cpuCopy->empty() && at >= start && at < start + cpuCopy->size();
  bool made = false;
  if (!pixels) {
    made = specify(internalFormat, w, h, depth, nullptr);
  } else if (!widening && !ownBytes && !repack) {
    // The caller's bytes are what GL takes and what the copy keeps: both are made at once.
    CopyWhileUploading(from, bytes, *cpuCopy, [&] { made = specify(internalFormat, w, h, depth, from); });
  } else {
    // Assigned into the same vector object, so surfaces sharing it follow the new bytes; bytes of
    // the copy itself are read before it changes.
    if (widening && ownBytes) {
      std::vector<uint8_t> widened;
      widen16(from, w, h, size_t(stride), widened);
      *cpuCopy = std::move(widened);
    } else if (widening)
      widen16(from, w, h, size_t(stride), *cpuCopy);
    else if (ownBytes)
      *cpuCopy = std::vector<uint8_t>(from, from + bytes);
    else
      cpuCopy->assign(from, from + bytes);
    // Uploaded from the copy: it holds the caller's bytes in the caller's layout (widened where asked).
    const uint8_t* upload = cpuCopy->data();
    if (repack) {
      for (size_t y = 0; y < h; ++y)
        std::memcpy(packedRows.data() + y * size_t(packed), upload + y * size_t(stride), size_t(packed));
      upload = packedRows.data();
    }
    made = specify(internalFormat, w, h, depth, upload);
  }
  if (!made) return false;

  width = w;
  height = h;
  bpc = depth;
  rowBytes = stride;
  argb = argbOrder;
  return true;
}

bool Texture::load(const std::string& imagePath) {
  // Decoded, never guessed: a path that is not UTF-8 could only ever find a file it does not mean.
  std::wstring widePath;
  if (!ustl::utf8_decode(imagePath, widePath)) return false;
  std::vector<uint8_t> bytes = Utils::ReadWholeFile(widePath);
  if (bytes.empty()) return false;
  path = imagePath;

  ImageFile::Image image;
  try {
    if (!ImageFile::Decode(bytes, maxSide(), image)) return false;
  } catch (const std::bad_alloc&) {
    Shortage::Note("the image \"%s\"", imagePath.c_str());
    return false;
  }
  return init(image.width, image.height, image.bpc, true) &&
         grabPixels(image.pixels.get(), image.width, image.height, image.bpc, int64_t(image.width) * image.bpc / 2,
                    false, false);
}

void Texture::setParameter(unsigned name, unsigned value) {
  glBindTexture(GL_TEXTURE_2D, glName);
  glTexParameteri(GL_TEXTURE_2D, GLenum(name), GLint(value));
}

bool Texture::grabSurface(Surface& surface, bool flip) {
  if (!glName) return false;
  const uint8_t* pixels = surface.pixels();
  if (!pixels) return false;
  const int64_t stride = int64_t(surface.stride());
  if (!flip) return grabPixels(pixels, surface.width, surface.height, surface.bpc, stride, true, false);

  const size_t rows = surface.height;
  std::vector<uint8_t> flipped;
  try {
    flipped.resize(rows * size_t(stride));
  } catch (const std::bad_alloc&) {
    noteShortage(surface.width, surface.height, surface.bpc);
    return false;
  }
  for (size_t y = 0; y < rows; ++y)
    std::memcpy(flipped.data() + (rows - 1 - y) * size_t(stride), pixels + y * size_t(stride), size_t(stride));
  return grabPixels(flipped.data(), surface.width, surface.height, surface.bpc, stride, true, false);
}
