#pragma once

#include <string>

// Builds the text the script host executes: the constant prelude, the effect script with its
// two shorthand forms rewritten, the call of setup() and empty entry points the script lacks.
std::string TrellScript(const std::string& script);
