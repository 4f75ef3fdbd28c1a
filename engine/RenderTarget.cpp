#include "RenderTarget.h"

#include <cmath>
#include <limits>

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

}  // namespace

RenderTarget::RenderTarget() = default;

RenderTarget::~RenderTarget() {
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
}

bool RenderTarget::init(unsigned w, unsigned h, unsigned depth) {
  // Either name alone would otherwise be left behind when the other is made again.
  if (framebuffer || glName) release();
  if (!Texture::init(w, h, depth, true)) return false;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, glName, 0);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return usable();
}

void RenderTarget::release() {
  Texture::release();
  if (framebuffer) glDeleteFramebuffers(1, &framebuffer);
  framebuffer = 0;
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

const void* RenderTarget::grabBegin() {
  // Reading framebuffer 0 or a depth without a channel width has no defined result.
  const unsigned cb = channelBytes(bpc);
  if (!usable() || cb == 0) return nullptr;
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, GLsizei(width), GLsizei(height));
  // The compatibility profile makes the buffer object on the first bind of this name.
  glBindBuffer(GL_PIXEL_PACK_BUFFER, PackBuffer);
  const uint64_t bytes = uint64_t(width) * height * 4 * cb;
  // A store of the right size is read into again: a new one would be new memory, whose pages
  // the read-back would fault in one by one, frame after frame.
  // (The size query of the older GL answers in an int: larger stores are always made anew.)
  GLint held = -1;
  glGetBufferParameteriv(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &held);
  if (held < 0 || uint64_t(held) != bytes) glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(bytes), nullptr, GL_STREAM_READ);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, getGLType(bpc), nullptr);
  const void* pixels = glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY);
  // Left bound, the buffer would turn later client-memory reads into offsets.
  if (!pixels) glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  return pixels;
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
