/*
 * Checks whether a host ratio can scale a size, and scales one, rounded to the nearest pixel.
 */
#include "Ratio.h"

#include <algorithm>
#include <limits>

bool UsableRatio(const PF_RationalScale& ratio) { return ratio.den != 0 && ratio.num > 0; }

bool UsableDownsample(const PF_InData* in_data) {
  return UsableRatio(in_data->downsample_x) && UsableRatio(in_data->downsample_y);
}

bool ScaleSize(const PF_RationalScale& ratio, uint32_t v, uint32_t& scaled) {
  if (!UsableRatio(ratio)) return false;
  // Adding den/2 rounds half up: 5 at 1/2 is (5 + 1) / 2 = 3.
  const uint64_t rounded = (uint64_t(v) * uint64_t(ratio.num) + ratio.den / 2) / ratio.den;
  scaled = uint32_t(std::min<uint64_t>(rounded, std::numeric_limits<uint32_t>::max()));
  return true;
}
