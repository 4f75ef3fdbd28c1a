// The function tables the host hands to plug-ins.
#pragma once

#include "AE_EffectCB.h"
#include "SPBasic.h"

namespace hostsim {

const PF_InteractCallbacks& InteractCallbacks();
PF_UtilCallbacks* UtilCallbacks();
SPBasicSuite* BasicSuite();

}  // namespace hostsim
