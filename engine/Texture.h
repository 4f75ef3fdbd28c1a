#pragma once

#include "GL.h"
#include "IPlugin.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Surface;

// A 2D GL texture plus a CPU copy of the bytes of its last upload with pixels.
class Texture {
public:
  class Factory;
  static Texture invalid;
  // The most pixels a texture, render target or surface holds (8192 x 8192), within
  // GL_MAX_TEXTURE_SIZE on each side.
  static constexpr uint64_t MaxPixels = MaxTexturePixels;

  Texture();
  virtual ~Texture();
  Texture(const Texture&) = delete;
  Texture& operator=(const Texture&) = delete;

  static GLenum getGLType(unsigned bpc);
  // The longest side GL takes; 0 before any context answered. The answer of the plug-in's context
  // is kept for calls without it current: frame set-up may come where the host does not let the
  // effect take it (After Effects 13.0 and 13.1), and the bound stays the same.
  static unsigned maxSide();
  // Whether the bound and GL's maximum side (maxSide) hold a texture of that size.
  static bool fits(unsigned width, unsigned height);
  // That bound as messages state it: "at most 8192 x 8192 pixels (67,108,864 in any shape) and
  // 16384 a side", with GL's maximum.
  static std::string boundText();
  // Bytes per channel: 1 for 8 bits, 2 for 15 and 16, 4 for 32; 0 for depths the engine cannot store.
  static unsigned channelBytes(unsigned bpc);

  virtual bool init(unsigned width, unsigned height, unsigned bpc, bool argb);
  virtual void release();

  // Refuses (false, nothing changed) a texture without a GL name, a depth without a channel width, a
  // size GL cannot hold and rows shorter than width x 4 channels; rowBytes 0 means tightly packed.
  // Memory that cannot be had for the image or its CPU copy fails it too (noted as the frame's
  // shortage): the texture then keeps its GL name and holds no image, 0 x 0.
  bool grabPixels(const void* pixels, unsigned width, unsigned height, unsigned bpc, int64_t rowBytes, bool argb,
                  bool widen16);
  // False for a file that does not decode or whose picture finds no memory (noted as the frame's
  // shortage); no GL texture is made then.
  bool load(const std::string& path);
  void setParameter(unsigned name, unsigned value);
  // False when the surface has no pixels (none made, or its borrowed bytes are gone).
  bool grabSurface(Surface& surface, bool flip);

  bool usable() const { return glName != 0; }

  std::string path;
  GLuint glName = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bpc = 0;
  int64_t rowBytes = 0;
  bool argb = false;
  // Shared so that a surface borrowing these bytes can tell when they moved or went away.
  std::shared_ptr<std::vector<uint8_t>> cpuCopy;

protected:
  // Makes the bound image of level 0 transparent black, as a newly made one is; false when this
  // kind of texture cannot, and its image is made anew instead.
  virtual bool clearImage() { return false; }
  // What the object is, as a message about its memory names it.
  virtual const char* kind() const { return "texture"; }
  // Notes, as the frame's shortage, that there was no memory for this object at that size.
  void noteShortage(unsigned width, unsigned height, unsigned bpc) const;
  // Drops the GL errors raised before, so that what follows is told apart: GL keeps only the
  // first error until it is read.
  static void clearGLErrors();
  // Whether GL raised GL_OUT_OF_MEMORY since clearGLErrors (other errors are dropped with it).
  static bool glOutOfMemory();

private:
  // The GL image of level 0, as last made: the next upload of that size and format reuses it.
  struct Storage {
    uint32_t width = 0;
    uint32_t height = 0;
    GLint format = 0;
  };
  // False when GL made no image of that size (out of memory: noted as the frame's shortage); the
  // texture then holds no image at all.
  bool specify(GLint internalFormat, unsigned width, unsigned height, unsigned bpc, const void* pixels);
  // The upload of grabPixels once its arguments passed; throws std::bad_alloc, with nothing
  // changed, when a buffer cannot be had.
  bool store(const void* pixels, unsigned width, unsigned height, unsigned bpc, int64_t rowBytes, bool argb,
             bool widen16);

  Storage storage;
};
