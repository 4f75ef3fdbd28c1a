#pragma once

#include "AE_Effect.h"

namespace hostsim {

// One effect instance as the host keeps it: its sequence-data handle.
struct Instance {
  PF_Handle sequenceData = nullptr;
};

}  // namespace hostsim
