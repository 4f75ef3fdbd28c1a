// What keeps a command from working as the effect's author meant, shown by the host as the
// command's error.
#pragma once

#include "AE_Effect.h"

#include <string>

// Asks the host to show text as an error of this command (cut to the host's message field),
// unless the command already asked it to show another.
void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text);

// What the engine says keeps the effect, or the frame under way, from working as its author
// meant (IPlugin::getErrorText), shown as this command's error; PF_Err_INTERNAL_STRUCT_DAMAGED
// then, PF_Err_NONE when it says nothing.
PF_Err ReportEngineErrors(PF_InData* in_data, PF_OutData* out_data);
