// Rectangle helpers of the SmartFX path.
#pragma once

#include "AE_Effect.h"

// True when the rectangle holds no pixel (left not below right, or top not below bottom).
bool IsEmptyRect(const PF_LRect* r);

// The union of src into dst: an empty dst becomes src, an empty src leaves dst as it is.
void UnionLRect(const PF_LRect* src, PF_LRect* dst);
