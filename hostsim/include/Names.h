#pragma once

#include "AE_Effect.h"

#include <string>

namespace hostsim {

// Names of a command and of an error code, for messages.
const char* CommandName(PF_Cmd cmd);
std::string ErrorName(PF_Err err);

}  // namespace hostsim
