#pragma once

// A fresh script engine (and with it a fresh resource store) in a GL context of the test's own,
// with helpers that run script text and read results back as JSON.

#include "ScriptFixture.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::test {

using ScriptTest = ScriptFixture;

}  // namespace velmora::test
