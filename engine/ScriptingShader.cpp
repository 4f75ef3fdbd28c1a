// Script functions for shaders: creation, uniform values, drawing and error texts.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include <cstring>

using namespace ScriptArgs;

namespace {

constexpr uint32_t ParameterTag = Parameter::Factory::Tag;
constexpr uint32_t ShaderTag = Shader::Factory::Tag;
constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;

// Passed as a value, leaves the uniform as it is.
constexpr float KeepFloat = -12345678.0f;
constexpr int32_t KeepInt = -12345678;

// The usable shader under a shader handle, or null.
Shader* usableShader(uint32_t handle) {
  if (!HasTag(handle, ShaderTag)) return nullptr;
  Shader& shader = Context::Current().GetResource<Shader>(handle);
  return shader.usable() ? &shader : nullptr;
}

// Writes the first count components when any differs (NaN always does); changed tells which.
void storeFloats(Parameter& record, const float* values, int count) {
  bool differs = false;
  for (int i = 0; i < count; ++i) differs = differs || !(values[i] == record.value.f[i]);
  record.changed = differs;
  if (differs)
    for (int i = 0; i < count; ++i) record.value.f[i] = values[i];
}

void storeInt(Parameter& record, int32_t value) {
  record.changed = value != record.value.i[0];
  if (record.changed) record.value.i[0] = value;
}

duk_ret_t QV_initShader(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  if (count < 1) {
    duk_push_uint(ctx, 0);
    return 1;
  }
  const std::string name = Text(ctx, 0);
  std::string source = count >= 2 ? Text(ctx, 1) : std::string();
  // An explicit undefined reads as this text; it means "load the file".
  if (source == "undefined") source.clear();
  duk_push_uint(ctx, Context::Current().InitResource<Shader>(name, source));
  return 1;
}

duk_ret_t QV_setShaderParam(duk_context* ctx) {
  const uint32_t shaderHandle = Handle(ctx, 0);
  const uint32_t parameterHandle = Handle(ctx, 1);
  if (!HasTag(shaderHandle, ShaderTag) || !HasTag(parameterHandle, ParameterTag)) return PushBool(ctx, false);
  Context& context = Context::Current();
  const Parameter& parameter = context.GetResource<Parameter>(parameterHandle);
  Shader* shader = usableShader(shaderHandle);
  if (!parameter.id || !shader) return PushBool(ctx, false);
  const int index = shader->getParamLocation(parameter.name.c_str());
  if (index >= 0) {
    Parameter& record = shader->uniforms[size_t(index)];
    if (record.type == parameter.type) std::memcpy(record.value.bytes, parameter.value.bytes, sizeof(Parameter::Value));
  }
  return PushBool(ctx, true);
}

duk_ret_t QV_getShaderParamType(duk_context* ctx) {
  Shader* shader = usableShader(Handle(ctx, 0));
  if (!shader) {
    duk_push_uint(ctx, Parameter::UNKNOWN);
    return 1;
  }
  duk_push_uint(ctx, shader->getParameterInfo(Text(ctx, 1)).type);
  return 1;
}

duk_ret_t QV_renderShader(duk_context* ctx) {
  const bool flip = Switch(ctx, 2);
  Vector4 rect{-1.0f, 0.0f, 0.0f, 0.0f};  // the whole target
  float values[4];
  if (Floats(ctx, 3, values, 4)) rect = Vector4{values[0], values[1], values[2], values[3]};
  const uint32_t shaderHandle = Handle(ctx, 0);
  const uint32_t targetHandle = Handle(ctx, 1);
  if (!HasTag(targetHandle, RenderTargetTag)) return PushBool(ctx, false);
  Shader* shader = usableShader(shaderHandle);
  if (!shader) return PushBool(ctx, false);
  RenderTarget& target = Context::Current().GetResource<RenderTarget>(targetHandle);
  if (target.usable()) {
    target.set(&rect);
    // A shader holding an error passes the test above but is never drawn.
    if (shader->begin()) shader->render(flip);
    shader->end();
  }
  return PushBool(ctx, true);
}

duk_ret_t QV_setShaderParamVal(duk_context* ctx) {
  Shader* shader = usableShader(Handle(ctx, 0));
  if (!shader) return PushBool(ctx, false);
  Parameter& record = shader->getParameterInfo(Text(ctx, 1));
  float values[4];
  switch (record.type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE: {
      const float value = Float(ctx, 2);
      if (value != KeepFloat) storeFloats(record, &value, 1);
      break;
    }
    case Parameter::POINT:
      if (Floats(ctx, 2, values, 3)) storeFloats(record, values, 3);
      break;
    case Parameter::COLOR:
      if (Floats(ctx, 2, values, 4)) storeFloats(record, values, 4);
      break;
    case Parameter::POINT2D:
      if (Floats(ctx, 2, values, 2)) storeFloats(record, values, 2);
      break;
    case Parameter::BOOL:
    case Parameter::POPUP: {
      const int32_t value = duk_to_int32(ctx, 2);
      if (value != KeepInt) storeInt(record, value);
      break;
    }
    case Parameter::LAYER: storeInt(record, int32_t(ResolveTexture(Handle(ctx, 2)).glName)); break;
    case Parameter::TEXTURE: Handle(ctx, 2); break;  // read like a layer's, stored nowhere
    default: break;
  }
  return PushBool(ctx, true);
}

duk_ret_t QV_getShaderError(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  if (!HasTag(handle, ShaderTag)) {
    duk_push_string(ctx, "Id is not a shader!");
    return 1;
  }
  const std::string& error = Context::Current().GetResource<Shader>(handle).error;
  duk_push_lstring(ctx, error.data(), error.size());
  return 1;
}

}  // namespace

void InitScriptingShader(duk_context* ctx) {
  Register(ctx, "QV_initShader", QV_initShader, DUK_VARARGS);
  Register(ctx, "QV_setShaderParam", QV_setShaderParam, 2);
  Register(ctx, "QV_getShaderParamType", QV_getShaderParamType, 2);
  Register(ctx, "QV_renderShader", QV_renderShader, 4);
  Register(ctx, "QV_setShaderParamVal", QV_setShaderParamVal, 3);
  Register(ctx, "QV_getShaderError", QV_getShaderError, 1);
}
