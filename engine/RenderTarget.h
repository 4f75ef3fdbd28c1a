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
  // False, with nothing made, also when GL had no memory for it (noted as the frame's shortage).
  virtual bool init(unsigned width, unsigned height, unsigned bpc);
  void release() override;

  void set(const Vector4* rect);
  // The read-back at the target's own depth, or with readBpc bits per channel (GL converts); null
  // when there is none, also when GL had no memory for it (noted as the frame's shortage).
  const void* grabBegin();
  const void* grabBegin(unsigned readBpc);
  void grabEnd(const void* pixels);
  // The whole target into out as grabBegin gives it (packed rows, lowest first, at the target's
  // own depth), in bands on several threads. 16-bit targets hold floats: they are read as floats
  // and narrowed here, to the values GL's own read-back gives, which it makes on one thread
  // several times slower. False, out left empty, when nothing could be read (out of memory
  // included, noted as the frame's shortage).
  bool readPixels(std::vector<uint8_t>& out);
  void blit(RenderTarget& destination, bool flip, bool linear);

  bool usable() const { return framebuffer != 0 && glName != 0; }

  GLuint framebuffer = 0;

protected:
  bool clearImage() override;
  const char* kind() const override { return "render target"; }

private:
  void noteReadBackShortage() const;
};
