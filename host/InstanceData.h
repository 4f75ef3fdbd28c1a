// The block behind each effect instance's sequence-data handle.
#pragma once

#include "AE_Effect.h"

#include <cstddef>
#include <cstdint>

struct InstanceData {
  uint32_t lastWidth;  // frame last rendered, when recordFrame is set
  uint32_t lastHeight;
  uint32_t lastBitsPerChannel;  // of its input
  uint32_t hostCompWidth;       // composition (or Premiere sequence) size
  uint32_t hostCompHeight;
  uint8_t recordFrame;
  uint8_t resetupAllowed;
  void* instanceBlock;  // the engine's instance
  float hostCompAspect;
};

// The size of every sequence-data handle; the flat form is this many zero bytes.
constexpr size_t InstanceDataSize = 8192;
static_assert(sizeof(InstanceData) <= InstanceDataSize);

// The instance data behind the in-data's sequence handle, followed without locking; null when
// there is no handle, it holds no bytes, or fewer than the block needs (data of another kind,
// which must not be read as ours).
InstanceData* GetInstanceData(const PF_InData* in_data);
