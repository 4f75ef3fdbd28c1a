// The host's ratios (downsample factors and pixel aspect): whether one can scale a size, and a
// size scaled by one.
#pragma once

#include "AE_Effect.h"

#include <cstdint>

// Whether a ratio scales a size to something: a denominator, and a numerator above zero.
bool UsableRatio(const PF_RationalScale& ratio);

// Whether both of the in-data's downsample factors are usable.
bool UsableDownsample(const PF_InData* in_data);

// S(r, v): a size scaled by a host ratio (downsample factor or pixel aspect), rounded to the
// nearest pixel, so that 1/1 leaves every size as it is. Worked out in 64 bits and saturated to
// 32, so no ratio overflows. False for a ratio that is not usable.
bool ScaleSize(const PF_RationalScale& ratio, uint32_t v, uint32_t& scaled);
