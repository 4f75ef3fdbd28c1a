// PARAMS_SETUP: the host's parameters declared from the engine's.
#pragma once

#include "AE_Effect.h"

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data);
