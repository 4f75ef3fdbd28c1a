#pragma once

#include <string>

// Builds the text the script host executes: the constant prelude, the effect script with its
// two shorthand forms rewritten, the call of setup() and empty entry points the script lacks.
std::string TrellScript(const std::string& script);

// The line of the built text on which the effect script begins: the prelude is a fixed number
// of lines, so a line of the built text less this offset is the line of fx.js.
constexpr int TrellScriptLineOffset = 50;
