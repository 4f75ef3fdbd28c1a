#pragma once

#include "Texture.h"
#include "Vector4.h"

// A texture with a framebuffer object whose colour attachment is that texture.
class RenderTarget : public Texture {
public:
  class Factory;
  static RenderTarget invalid;
  // The context's own default framebuffer; nothing sizes it.
  static RenderTarget screen;
  // Every read-back goes through this one pixel-pack buffer name.
  static constexpr GLuint PackBuffer = 4863;

  RenderTarget();
  ~RenderTarget() override;

  using Texture::init;
  virtual bool init(unsigned width, unsigned height, unsigned bpc);
  void release() override;

  void set(const Vector4* rect);
  const void* grabBegin();
  void grabEnd(const void* pixels);
  void blit(RenderTarget& destination, bool flip, bool linear);

  bool usable() const { return framebuffer != 0 && glName != 0; }

  GLuint framebuffer = 0;

protected:
  bool clearImage() override;
};
