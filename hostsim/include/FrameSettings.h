#pragma once

#include "AE_Effect.h"

namespace hostsim {

// How the host renders a frame. Its depth is the input world's.
struct FrameSettings {
  bool smart = false;  // the SmartFX path (After Effects, for an effect that declares it)
  A_long time = 0;     // in time_scale units
  A_long timeStep = 1;
  A_u_long timeScale = 30;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
};

}  // namespace hostsim
