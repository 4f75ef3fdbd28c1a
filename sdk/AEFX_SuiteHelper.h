// Acquiring single suites, and the four drawing suites together, with the error report the
// host shows when one is missing.
#pragma once

#include "AE_EffectSuites.h"

// Acquires one suite. When it is missing and error_stringP0 is given, the out-data asks the host
// to show that message.
PF_Err AEFX_AcquireSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_stringP0, void** suite);
PF_Err AEFX_ReleaseSuite(PF_InData* in_data, PF_OutData* out_data, const char* name, int32_t version,
                         const char* error_stringP0);

// All four drawing suites or none: a missing one releases those already acquired.
PF_Err AEFX_AcquireDrawbotSuites(PF_InData* in_data, PF_OutData* out_data, DRAWBOT_Suites* suitesP);
PF_Err AEFX_ReleaseDrawbotSuites(PF_InData* in_data, PF_OutData* out_data);
