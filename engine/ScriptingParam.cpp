// The script functions that declare effect parameters and read and change them.
//
// Argument conversions can run script code (valueOf, array getters) and can raise script errors,
// which leave the function by a long jump: no C++ object with a destructor is alive across a
// conversion, and the parameter is looked up again after one, since that code may have released it.

#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include <algorithm>
#include <string>

namespace {

using namespace ScriptArgs;

// The live parameter record a handle names for this call (the current instance's copy, else the
// master), or null.
Parameter* FindParameter(uint32_t handle) {
  if (!HasTag(handle, Parameter::Factory::Tag)) return nullptr;
  Parameter& parameter = Context::Current().GetResource<Parameter>(handle);
  return parameter.id != 0 ? &parameter : nullptr;
}

duk_ret_t QV_initParam(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  if (count < 2) {
    duk_push_int(ctx, 0);
    return 1;
  }
  duk_size_t nameLength = 0, labelLength = 0;
  const char* name = duk_to_lstring(ctx, 0, &nameLength);
  const uint32_t type = static_cast<uint32_t>(Int(ctx, 1));
  // The converted texts stay on the value stack, so both pointers remain good below.
  const char* label = count >= 3 ? duk_to_lstring(ctx, 2, &labelLength) : "";

  Context& context = Context::Current();
  const uint32_t handle = context.InitResource<Parameter>(std::string(name, nameLength), type,
                                                          std::string(label, labelLength));
  if (handle) {
    uint32_t textureId = 0;
    if (type == Parameter::LAYER) textureId = context.InitResource<Texture>(2u, 2u, 8u);
    // The master record itself, even when the current instance holds a copy under this handle.
    auto* factory = static_cast<Parameter::Factory*>(context.GetFactory(Parameter::Factory::Tag));
    if (Parameter* master = factory->Find(handle)) {
      if (type == Parameter::LAYER) master->textureId = textureId;
      master->id = handle;
    }
  }
  duk_push_uint(ctx, handle);
  return 1;
}

duk_ret_t QV_getParamValue(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  const Parameter::Value& v = parameter->value;
  switch (parameter->type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE:
      duk_push_number(ctx, v.f[0]);
      break;
    case Parameter::POINT:
      PushArray(ctx, v.f[0], v.f[1], v.f[2]);
      break;
    case Parameter::COLOR:
      PushArray(ctx, v.f[0], v.f[1], v.f[2], v.f[3]);
      break;
    case Parameter::POINT2D:
      PushArray(ctx, v.f[0], v.f[1]);
      break;
    case Parameter::LAYER:
    case Parameter::TEXTURE:
      duk_push_uint(ctx, parameter->textureId);
      break;
    case Parameter::BOOL:
    case Parameter::POPUP:
      duk_push_int(ctx, v.i[0]);
      break;
    default:
      // No value of its own: the handle stands for the parameter.
      duk_push_int(ctx, static_cast<int32_t>(handle));
      break;
  }
  return 1;
}

duk_ret_t QV_setParamValue(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);

  const uint32_t type = parameter->type;
  float floats[4] = {};
  int32_t whole = 0;
  bool store = true;
  switch (type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE:
      floats[0] = Float(ctx, 1);
      break;
    case Parameter::POINT:
      store = Floats(ctx, 1, floats, 3);
      break;
    case Parameter::COLOR:
      store = Floats(ctx, 1, floats, 4);
      break;
    case Parameter::POINT2D:
      store = Floats(ctx, 1, floats, 2);
      break;
    case Parameter::LAYER:
    case Parameter::TEXTURE:
    case Parameter::BOOL:
    case Parameter::POPUP:
      whole = Int(ctx, 1);
      break;
    default:
      store = false;
      break;
  }

  parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  if (!store || parameter->type != type) return PushBool(ctx, true);
  Parameter::Value& v = parameter->value;
  switch (type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE:
      v.f[0] = floats[0];
      break;
    case Parameter::POINT:
      std::copy(floats, floats + 3, v.f);
      break;
    case Parameter::COLOR:
      std::copy(floats, floats + 4, v.f);
      break;
    case Parameter::POINT2D:
      std::copy(floats, floats + 2, v.f);
      break;
    case Parameter::LAYER:
    case Parameter::TEXTURE:
      parameter->textureId = static_cast<uint32_t>(whole);
      break;
    default:  // BOOL, POPUP
      v.i[0] = whole;
      break;
  }
  return PushBool(ctx, true);
}

duk_ret_t QV_setParamMinMax(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  if (parameter->type != Parameter::FLOAT) return PushBool(ctx, true);

  const float min = Float(ctx, 1);
  if (Parameter* p = FindParameter(handle)) p->min.f[0] = min;
  const float max = Float(ctx, 2);
  if (Parameter* p = FindParameter(handle)) p->max.f[0] = max;
  return PushBool(ctx, true);
}

duk_ret_t QV_setParamChoices(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  duk_size_t length = 0;
  const char* text = duk_to_lstring(ctx, 1, &length);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  parameter->choices.assign(text, length);
  const auto bars = std::count(parameter->choices.begin(), parameter->choices.end(), '|');
  parameter->choiceCount = bars == 0 ? 0 : static_cast<uint32_t>(bars + 1);
  return PushBool(ctx, true);
}

duk_ret_t QV_setParamPrecision(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  const uint32_t digits = static_cast<uint32_t>(Int(ctx, 1));
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  parameter->flags = (parameter->flags & ~Parameter::PrecisionMask) | ((digits & 0xFFu) << Parameter::PrecisionShift);
  return PushBool(ctx, true);
}

duk_ret_t QV_setParamEnabled(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  const int32_t enabled = Int(ctx, 1);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  if (enabled == 0)
    parameter->flags |= Parameter::Disabled;
  else
    parameter->flags &= ~uint32_t(Parameter::Disabled);
  return PushBool(ctx, true);
}

duk_ret_t QV_setParamFlags(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  const uint32_t flags = Uint32(ctx, 1);
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return PushBool(ctx, false);
  parameter->flags = flags;
  return PushBool(ctx, true);
}

duk_ret_t QV_getParamFlags(duk_context* ctx) {
  Parameter* parameter = FindParameter(Handle(ctx, 0));
  if (!parameter) return PushBool(ctx, false);
  duk_push_int(ctx, static_cast<int32_t>(parameter->flags));
  return 1;
}

}  // namespace

void InitScriptingParam(duk_context* ctx) {
  Register(ctx, "QV_initParam", QV_initParam, DUK_VARARGS);
  Register(ctx, "QV_getParamValue", QV_getParamValue, 1);
  Register(ctx, "QV_setParamValue", QV_setParamValue, 2);
  Register(ctx, "QV_setParamMinMax", QV_setParamMinMax, 3);
  Register(ctx, "QV_setParamChoices", QV_setParamChoices, 2);
  Register(ctx, "QV_setParamPrecision", QV_setParamPrecision, 2);
  Register(ctx, "QV_setParamEnabled", QV_setParamEnabled, 2);
  Register(ctx, "QV_setParamFlags", QV_setParamFlags, 2);
  Register(ctx, "QV_getParamFlags", QV_getParamFlags, 1);
}
