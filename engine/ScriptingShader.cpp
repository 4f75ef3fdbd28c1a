// Script functions for shaders: creation, uniform values, drawing and error texts.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include <cstring>
#include <string>

namespace {

using namespace ScriptArgs;

constexpr uint32_t ParameterTag = Parameter::Factory::Tag;
constexpr uint32_t ShaderTag = Shader::Factory::Tag;
constexpr uint32_t RenderTargetTag = RenderTarget::Factory::Tag;

// Passed as a value, leaves the uniform as it is.
constexpr float KeepFloat = -12345678.0f;
// The same sentinel for BOOL and POPUP uniforms, so a script cannot set exactly this value.
constexpr int32_t KeepInt = -12345678;

// The usable shader under a shader handle, or null.
Shader* usableShader(Handle handle) {
  if (!HasTag(handle, ShaderTag)) return nullptr;
  Shader& shader = Context::Current().GetResource<Shader>(handle.id);
  return shader.usable() ? &shader : nullptr;
}

// Writes the first count components when any differs (NaN always does); changed tells which.
void storeFloats(Parameter& record, const float* values, int count) {
  bool differs = false;
  // The test is written as !(a == b), so a NaN on either side counts as a difference.
  for (int i = 0; i < count; ++i) differs = differs || !(values[i] == record.value.f[i]);
  // changed describes only the latest store, and an equal value clears it.
  record.changed = differs;
  if (differs)
    for (int i = 0; i < count; ++i) record.value.f[i] = values[i];
}

void storeInt(Parameter& record, int32_t value) {
  record.changed = value != record.value.i[0];
  if (record.changed) record.value.i[0] = value;
}

Result QV_initShader(Optional<Text> name, Optional<Text> source) {
  // Without a name no shader is made, and 0 is returned.
  if (!name.given) return Unsigned(0);
  // An explicit undefined reads as this text; it means "load the file".
  const Text text = source.given && source.value != "undefined" ? source.value : Text();
  return Unsigned(Context::Current().InitResource<Shader>(std::string(name.value), std::string(text)));
}

Result QV_setShaderParam(Handle shaderHandle, Handle parameterHandle) {
  if (!HasTag(shaderHandle, ShaderTag) || !HasTag(parameterHandle, ParameterTag)) return Bool(false);
  // The record is fetched before its id is checked: an id of 0 marks a parameter that was never
  // initialised.
  const Parameter& parameter = Context::Current().GetResource<Parameter>(parameterHandle.id);
  Shader* shader = usableShader(shaderHandle);
  if (!parameter.id || !shader) return Bool(false);
  // The uniform is found by the parameter's name. A shader without that uniform leaves everything
  // as it is but still returns true.
  const int index = shader->getParamLocation(parameter.name.c_str());
  if (index >= 0) {
    Parameter& record = shader->uniforms[size_t(index)];
    // The whole value union is copied, only when the types match. Unlike QV_setShaderParamVal, the
    // changed flag is not touched.
    if (record.type == parameter.type) std::memcpy(record.value.bytes, parameter.value.bytes, sizeof(Parameter::Value));
  }
  return Bool(true);
}

Result QV_getShaderParamType(Handle handle, Text name) {
  Shader* shader = usableShader(handle);
  // Without a usable shader the type is UNKNOWN.
  if (!shader) return Unsigned(Parameter::UNKNOWN);
  return Unsigned(shader->getParameterInfo(std::string(name)).type);
}

Result QV_renderShader(Handle shaderHandle, Handle targetHandle, bool flip, Floats<4> rectangle) {
  if (!HasTag(targetHandle, RenderTargetTag)) return Bool(false);
  Shader* shader = usableShader(shaderHandle);
  if (!shader) return Bool(false);
  Vector4 rect{-1.0f, 0.0f, 0.0f, 0.0f};  // the whole target
  // The rectangle is used only when the script passed one.
  if (rectangle.given) rect = Vector4{rectangle.v[0], rectangle.v[1], rectangle.v[2], rectangle.v[3]};
  RenderTarget& target = Context::Current().GetResource<RenderTarget>(targetHandle.id);
  // With an unusable target nothing is drawn, yet the call reports true.
  if (target.usable()) {
    target.set(&rect);
    // A shader holding an error passes the test above but is never drawn.
    if (shader->begin()) shader->render(flip);
    // end runs even when begin failed.
    shader->end();
  }
  return Bool(true);
}

// The value is read by the type of the uniform it is for.
Reading ShaderValueReading(Handle handle, Text name) {
  Shader* shader = usableShader(handle);
  if (!shader) return {};
  const uint32_t type = shader->getParameterInfo(std::string(name)).type;
  switch (type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE: return {Reading::Number, type};
    case Parameter::POINT: return {Reading::Floats3, type};
    case Parameter::COLOR: return {Reading::Floats4, type};
    case Parameter::POINT2D: return {Reading::Floats2, type};
    case Parameter::BOOL:
    // BOOL and POPUP are read as Int32 here, while ParamValueReading reads them as Integer.
    case Parameter::POPUP: return {Reading::Int32, type};
    case Parameter::LAYER:
    case Parameter::TEXTURE: return {Reading::Integer, type};  // a handle
    default: return {Reading::Nothing, type};
  }
}

Result QV_setShaderParamVal(Handle handle, Text name, Value value) {
  Shader* shader = usableShader(handle);
  if (!shader) return Bool(false);
  Parameter& record = shader->getParameterInfo(std::string(name));
  // A value that was not read, or was read for a different type, changes nothing and reports true.
  if (!value.read || record.type != value.reading.type) return Bool(true);
  switch (record.type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE:
      // The keep sentinel is honoured only for single floats. Vector types are always compared and
      // stored.
      if (value.f[0] != KeepFloat) storeFloats(record, value.f, 1);
      break;
    case Parameter::POINT: storeFloats(record, value.f, 3); break;
    case Parameter::COLOR: storeFloats(record, value.f, 4); break;
    case Parameter::POINT2D: storeFloats(record, value.f, 2); break;
    case Parameter::BOOL:
    case Parameter::POPUP:
      if (value.i != KeepInt) storeInt(record, value.i);
      break;
    case Parameter::LAYER:
      // A layer uniform stores the GL name of the resolved texture, not the script's handle.
      storeInt(record, int32_t(ResolveTexture(Handle{static_cast<uint32_t>(value.i)}).glName));
      break;
    default: break;  // TEXTURE: read like a layer's, stored nowhere
  }
  return Bool(true);
}

Result QV_getShaderError(Handle handle) {
  // A handle that is not a shader gets this fixed text instead of false.
  if (!HasTag(handle, ShaderTag)) return String("Id is not a shader!");
  return String(Context::Current().GetResource<Shader>(handle.id).error);
}

}  // namespace

void InitScriptingShader(duk_context* ctx) {
  Register(ctx, "QV_initShader", Bound<QV_initShader>, DUK_VARARGS);
  Register(ctx, "QV_setShaderParam", Bound<QV_setShaderParam>, 2);
  Register(ctx, "QV_getShaderParamType", Bound<QV_getShaderParamType>, 2);
  Register(ctx, "QV_renderShader", Bound<QV_renderShader>, 4);
  Register(ctx, "QV_setShaderParamVal", BoundByType<ShaderValueReading, QV_setShaderParamVal>, 3);
  Register(ctx, "QV_getShaderError", Bound<QV_getShaderError>, 1);
}
