#include "RenderTarget.h"

#include "Bands.h"
#include "Shortage.h"

#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <new>

RenderTarget RenderTarget::invalid;
RenderTarget RenderTarget::screen;

namespace {

// Truncation toward zero that stays defined for NaN (0) and for values beyond the int range.
GLint toInt(float value) {
  if (std::isnan(value)) return 0;
  if (value >= float(std::numeric_limits<GLint>::max())) return std::numeric_limits<GLint>::max();
  if (value <= float(std::numeric_limits<GLint>::min())) return std::numeric_limits<GLint>::min();
  return GLint(value);
}

// GL's conversion of float channels to 16-bit ones: clamped to 0..1 (NaN as 0), times 65535,
// rounded to the nearest integer, ties to even (under the rounding mode Bands sets).
void NarrowUnorm16(const float* in, uint8_t* out, size_t count) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(65535.0f);
  const __m128i bias = _mm_set1_epi32(32768);
  const __m128i flip = _mm_set1_epi16(int16_t(0x8000));
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    // max() gives its second operand for a NaN first one: NaN becomes 0, as does -0.
    const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i), zero), one);
    const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(in + i + 4), zero), one);
    const __m128i ia = _mm_sub_epi32(_mm_cvtps_epi32(_mm_mul_ps(a, scale)), bias);
    const __m128i ib = _mm_sub_epi32(_mm_cvtps_epi32(_mm_mul_ps(b, scale)), bias);
    // 0..65535 less 32768 packs without saturating; the top bit put back makes them unsigned.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_xor_si128(_mm_packs_epi32(ia, ib), flip));
  }
  for (; i < count; ++i) {
    const float v = in[i];
    const float clamped = std::isnan(v) ? 0.0f : std::fmin(std::fmax(v, 0.0f), 1.0f);
    const uint16_t narrowed = uint16_t(std::nearbyint(clamped * 65535.0f));
    std::memcpy(out + 2 * i, &narrowed, 2);
  }
}

}  // namespace

RenderTarget::RenderTarget() = default;

RenderTarget::~RenderTarget() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
}

bool RenderTarget::init(unsigned w, unsigned h, unsigned depth) {
  // Either name alone would otherwise be left behind when the other is made again.
  if (framebuffer || glName) release();
  if (!Texture::init(w, h, depth, true)) return false;
  clearGLErrors();
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glName, 0);
  // Only a complete framebuffer is cleared: one without an image (0 x 0) has nothing to clear.
  if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Without memory for its framebuffer or its clear, the target is not made: it would not be
  // transparent black.
  if (glOutOfMemory()) {
    noteShortage(w, h, depth);
    release();
    return false;
  }
  return usable();
}

void RenderTarget::release() {
  Texture::release();
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
}

void RenderTarget::noteReadBackShortage() const {
  Shortage::Note("the read-back of a %s of %u x %u at %u bits", kind(), width, height, bpc);
}

bool RenderTarget::clearImage() {
  if (!framebuffer) return false;
  // Through its own framebuffer, whose binding the caller keeps.
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, GLuint(bound));
  return true;
}

void RenderTarget::set(const Vector4* rect) {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  if (rect && rect->z > 0.0f && rect->w > 0.0f)
    glViewport(toInt(rect->x), toInt(rect->y), toInt(rect->z), toInt(rect->w));
  else
    glViewport(0, 0, GLsizei(width), GLsizei(height));
}

const void* RenderTarget::grabBegin() { return grabBegin(bpc); }

const void* RenderTarget::grabBegin(unsigned readBpc) {
  // Reading framebuffer 0 or a depth without a channel width has no defined result.
  const unsigned cb = channelBytes(readBpc);
  if (!usable() || cb == 0) return nullptr;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  // The compatibility profile makes the buffer object on the first bind of this name.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, PackBuffer);
  const uint64_t bytes = uint64_t(width) * height * 4 * cb;
  // A store of the right size is read into again: a new one would be new memory, whose pages
  // the read-back would fault in one by one, frame after frame.
  // (The size query of the older GL answers in an int: larger stores are always made anew.)
  clearGLErrors();
  GLint held = -1;
  glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &held);
  if (held < 0 || uint64_t(held) != bytes)
    glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
  const void* pixels = nullptr;
  // Nothing is read into a store GL could not make, nor handed out from a read that ran short.
  bool outOfMemory = glOutOfMemory();
  if (!outOfMemory) {
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, getGLType(readBpc), nullptr);
    pixels = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
    outOfMemory = glOutOfMemory();
    if (outOfMemory && pixels) glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  if (outOfMemory) {
    pixels = nullptr;
    // The store is given back whole; the next read-back makes it anew.
    glBufferData(GL_PIXEL_PACK_BUFFER, 0, nullptr, GL_STREAM_READ);
    noteReadBackShortage();
  }
  // Left bound, the buffer would turn later client-memory reads into offsets.
  if (!pixels) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return pixels;
}

bool RenderTarget::readPixels(std::vector<uint8_t>& out) {
  out.clear();
  const unsigned cb = channelBytes(bpc);
  const bool narrow = cb == 2;
  const void* mapped = grabBegin(narrow ? 32 : bpc);
  if (!mapped) return false;
  const size_t values = size_t(width) * height * 4;
  try {
    out.resize(values * cb);
  } catch (const std::bad_alloc&) {
    grabEnd(mapped);
    noteReadBackShortage();
    return false;
  }
  const auto* from = static_cast<const uint8_t*>(mapped);
  if (narrow)
    Bands::ShareItems(values, sizeof(float), [&](size_t first, size_t end) {
      NarrowUnorm16(reinterpret_cast<const float*>(from) + first, out.data() + 2 * first, end - first);
    });
  else
    Bands::ShareItems(out.size(), 1,
                      [&](size_t first, size_t end) { std::memcpy(out.data() + first, from + first, end - first); });
  grabEnd(mapped);
  return true;
}

void RenderTarget::grabEnd(const void*) {
  glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
}

void RenderTarget::blit(RenderTarget& destination, bool flip, bool linear) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, destination.framebuffer);
  const GLint dw = GLint(destination.width), dh = GLint(destination.height);
  glBlitFramebuffer(0, 0, GLint(width), GLint(height), 0, flip ? dh : 0, dw, flip ? 0 : dh, GL_COLOR_BUFFER_BIT,
                    linear ? GL_LINEAR : GL_NEAREST);
}
