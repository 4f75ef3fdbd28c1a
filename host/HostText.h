// Text into the host's fixed fields, never past their end.
#pragma once

#include "AE_Effect.h"

#include <cstddef>
#include <string>

// The longest prefix of text that fits maxBytes without cutting a UTF-8 sequence in two.
std::string CutText(const std::string& text, size_t maxBytes);

// Writes a label into a host parameter record's name field through the host's strcpy, cut so
// that it never runs past the field.
void SetParamName(PF_InData* in_data, PF_ParamDef& def, const std::string& label);
