// The global-data handle GLOBAL_SETUP makes: a marker and the id the host's registration handed
// out, which the render path names when it asks the host for earlier frames.
#pragma once

#include "AE_GeneralPlug.h"

#include <cstddef>
#include <cstdint>

struct GlobalData {
  uint8_t marker;
  AEGP_PluginID pluginId;
};
static_assert(offsetof(GlobalData, pluginId) == 4 && sizeof(GlobalData) == 8);
