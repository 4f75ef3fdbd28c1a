#include "Sequence.h"

#include "Context.h"

Sequence::Sequence(Context* owner) : owner(owner) {}

void Sequence::Init() {
  if (owner) CloneFrom(*owner);
}

void Sequence::Reset(const Surface& frame, double t) {
  time = t;
  outputWidth = frameWidth = frame.width;
  outputHeight = frameHeight = frame.height;
  frameBpc = frame.bpc;
  if (!owner) return;

  if (renderTargetId == 0) renderTargetId = owner->InitResource<RenderTarget>(outputWidth, outputHeight, frame.bpc);

  RenderTarget& target = owner->GetResource<RenderTarget>(renderTargetId);
  if (target.usable()) {
    // Same handle and framebuffer; only the texture storage takes the new size.
    target.grabPixels(nullptr, outputWidth, outputHeight, frame.bpc, frame.rowBytes, true, true);
    return;
  }
  // Failed in GL: a new one, and the broken one given back (one the script released is no
  // longer named here, see Context::ReleaseResource).
  owner->ReleaseResource(renderTargetId);
  renderTargetId = owner->InitResource<RenderTarget>(outputWidth, outputHeight, frame.bpc);
}

bool Sequence::ResetInputTexture(const Surface& frame) {
  if (!frame.pixels && frame.data.empty()) return true;
  if (!owner) return false;

  if (inputTextureId == 0) inputTextureId = owner->InitResource<Texture>(frame.width, frame.height, frame.bpc);

  Texture* texture = &owner->GetResource<Texture>(inputTextureId);
  if (!texture->usable()) {
    owner->ReleaseResource(inputTextureId);
    inputTextureId = owner->InitResource<Texture>(frame.width, frame.height, frame.bpc);
    texture = &owner->GetResource<Texture>(inputTextureId);
  }
  if (texture == &Texture::invalid) return false;  // no store to make one in
  const void* pixels = frame.data.empty() ? frame.pixels : frame.data.data();
  return texture->grabPixels(pixels, frame.width, frame.height, frame.bpc, frame.rowBytes, true, true);
}

void Sequence::ReleaseFrameStorage() {
  if (!owner) return;
  const uint32_t target = renderTargetId, input = inputTextureId;
  renderTargetId = inputTextureId = 0;
  if (target) owner->ReleaseResource(target);
  if (input) owner->ReleaseResource(input);
}

RenderTarget& Sequence::GetRenderTarget() {
  if (renderTargetId == 0 || !owner) return RenderTarget::invalid;
  return owner->GetResource<RenderTarget>(renderTargetId);
}
