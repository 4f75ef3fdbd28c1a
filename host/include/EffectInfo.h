// What the effect reports of itself at GLOBAL_SETUP that the build's property list repeats, so the
// two are made by one piece of code and cannot disagree.
#pragma once

#include "AE_Effect.h"

// Flags every build of the effect reports, whatever its configuration says.
constexpr PF_OutFlags AlwaysOutFlags =
    PF_OutFlag_KEEP_RESOURCE_OPEN | PF_OutFlag_NON_PARAM_VARY | PF_OutFlag_CUSTOM_UI | PF_OutFlag_SEND_UPDATE_PARAMS_UI;

// The effect's version in the host's layout; the effect has no bug-fix number.
constexpr A_u_long HostVersion(A_u_long major, A_u_long minor, A_u_long stage, A_u_long build) {
  return PF_VERSION(major, minor, 0, stage, build);
}
