// The two commands that describe the effect to the host, beside the entry point that dispatches
// every command (EntryPointFunc, the module's one export).
#pragma once

#include "AE_Effect.h"

// ABOUT: the configuration's About text as the host's message.
PF_Err About(PF_InData* in_data, PF_OutData* out_data);
// GLOBAL_SETUP: the engine's set-up, the effect's version and flags, the global data.
PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data);
