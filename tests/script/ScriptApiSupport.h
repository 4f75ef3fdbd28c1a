#pragma once

// A fresh script engine and resource store in a GL context of the test's own, with helpers that
// run script text and read results back as JSON, and small image files made in memory.

#include "Context.h"
#include "Scripting.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::test {

class ScriptApi : public ::testing::Test {
protected:
  void SetUp() override { Scripting::getInstance().Init(); }
  void TearDown() override { Scripting::destroyInstance(); }

  static Context& context() { return Context::Current(); }
  static void Run(const std::string& text) { Scripting::getInstance().Execute(text.c_str()); }

  // The expression's value through JSON.stringify; "<error>" when evaluating it failed.
  static std::string Json(const std::string& expression) {
    Run("var __result = JSON.stringify(" + expression + ");");
    duk_context* ctx = Scripting::getInstance().context();
    duk_get_global_string(ctx, "__result");
    std::string out = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "<error>";
    duk_pop(ctx);
    Run("__result = undefined;");
    return out;
  }

  // A global script number as a handle.
  static uint32_t Handle(const std::string& name) {
    duk_context* ctx = Scripting::getInstance().context();
    duk_get_global_string(ctx, name.c_str());
    uint32_t handle = duk_to_uint32(ctx, -1);
    duk_pop(ctx);
    return handle;
  }

  // Freed after TearDown, so the script engine's GL objects go while their context is current.
  GLTestContext gl;
};

// A PNG of 8-bit channels (components 3 or 4), rows top first.
std::vector<uint8_t> PngBytes(int width, int height, int components, const std::vector<uint8_t>& pixels);
// A Radiance file of flat RGBE pixels, rows top first.
std::vector<uint8_t> RadianceBytes(int width, int height, const std::vector<uint8_t>& rgbe);

// Host pixels of one depth, A, R, G, B per pixel.
template <class T>
std::vector<T> ReadPixels(const void* pixels, size_t count) {
  std::vector<T> out(count);
  if (pixels) std::memcpy(out.data(), pixels, count * sizeof(T));
  return out;
}

}  // namespace velmora::test
