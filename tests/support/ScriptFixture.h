#pragma once

// A fresh script engine (and with it a fresh resource store) in a GL context of the test's own,
// with helpers that run script text and read results back as JSON.

#include "Context.h"
#include "Scripting.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora::test {

class ScriptFixture : public ::testing::Test {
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

  // The master record of a parameter handle, or null.
  static Parameter* Master(uint32_t handle) {
    auto* factory = static_cast<Parameter::Factory*>(context().GetFactory(Parameter::Factory::Tag));
    return factory ? factory->Find(handle) : nullptr;
  }

  // Destroyed after TearDown, so the script engine's GL objects are freed while it is current.
  GLTestContext gl;
};

}  // namespace velmora::test
