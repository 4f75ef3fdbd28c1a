#pragma once

#include "ParametersHolder.h"

#include <cstdint>
#include <vector>

class Context;
class RenderTarget;

// The engine's state of one effect instance.
class Sequence final : public ParametersHolder {
public:
  // One frame as the plug-in object hands it over.
  struct Surface {
    uint32_t width = 0;
    uint32_t height = 0;
    int64_t rowBytes = 0;  // 0: tightly packed
    uint32_t bpc = 0;
    const void* pixels = nullptr;  // borrowed
    std::vector<uint8_t> data;     // when non-empty, used instead of pixels
  };

  explicit Sequence(Context* owner);
  ~Sequence() = default;

  void Init();
  void Reset(const Surface& frame, double time);
  // False when the frame has pixels the input texture could not take (its size beyond the
  // bound, rows shorter than its width): the texture then still holds what it held.
  bool ResetInputTexture(const Surface& frame);
  RenderTarget& GetRenderTarget();
  // Gives back the frame-sized storage the sequence made (its render target and input texture,
  // their GL images and CPU copies); the next frame makes them again. GL work: under the frame lock.
  void ReleaseFrameStorage();

  Context* owner;
  uint32_t renderTargetId = 0;
  uint32_t inputTextureId = 0;
  double time = 0.0;
  uint32_t outputWidth = 0;
  uint32_t outputHeight = 0;
  int32_t inputOriginX = 0;
  int32_t inputOriginY = 0;
  // The frame the last Reset asked for. A read-back of a render target whose storage is of
  // another size or depth (GL refused the size, or the script gave it other pixels) is no frame.
  uint32_t frameWidth = 0;
  uint32_t frameHeight = 0;
  uint32_t frameBpc = 0;
};
