// Which host sent the command: Premiere Pro identifies itself by its application id; every other
// host is After Effects.
#pragma once

#include "AE_Effect.h"

inline bool IsPremiere(const PF_InData* in_data) { return in_data->appl_id == PF_APPL_ID_PREMIERE; }
