#pragma once

#include "AE_EffectUI.h"

namespace hostsim {

// One event in a window of the host for the custom UI of a parameter's control.
struct UIEvent {
  PF_EventType type = PF_Event_DRAW;
  PF_WindowType window = PF_Window_EFFECT;
  PF_ParamIndex index = 0;
  PF_EffectArea area = PF_EA_CONTROL;
  PF_Rect frame{};   // the control's current frame, in the window's pixels
  PF_Point point{};  // the mouse, for clicks, drags and the cursor
};

}  // namespace hostsim
