#pragma once

// A fresh script engine and resource store in a GL context of the test's own, with helpers that
// run script text and read results back as JSON, and small image files made in memory.

#include "ImageFiles.h"
#include "ScriptFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::test {

using ScriptApi = ScriptFixture;

// One row of a table of script calls: the expression and its result as JSON.
struct Call {
  const char* expression;
  const char* json;
};

inline void PrintTo(const Call& c, std::ostream* os) { *os << c.expression; }

// Host pixels of one depth, A, R, G, B per pixel.
template <class T>
std::vector<T> ReadPixels(const void* pixels, size_t count) {
  std::vector<T> out(count);
  if (pixels) std::memcpy(out.data(), pixels, count * sizeof(T));
  return out;
}

}  // namespace velmora::test
