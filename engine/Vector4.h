#pragma once

// Four floats; for a render target, a viewport rectangle (x, y, width, height).
struct Vector4 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 0.0f;
};
