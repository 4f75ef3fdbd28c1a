// The per-instance commands, which make, save and end the instance data (InstanceData.cpp).
#pragma once

#include "AE_Effect.h"

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data);
PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data);
// Also the first step of SEQUENCE_SETUP: an instance the in-data names already is ended.
void SequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
