// The script functions that declare effect parameters and read and change them.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include <algorithm>
#include <string>

namespace {

using namespace ScriptArgs;

// The live parameter record a handle names for this call (the current instance's copy, else the
// master), or null.
Parameter* FindParameter(Handle handle) {
  // Only handles carrying the parameter tag are looked up. A record whose id is still 0 counts as
  // absent, and QV_initParam writes the id into the master only after the resource exists, so a
  // slot that was never set up that way reads as no parameter.
  if (!HasTag(handle, Parameter::Factory::Tag)) return nullptr;
  Parameter& parameter = Context::Current().GetResource<Parameter>(handle.id);
  return parameter.id != 0 ? &parameter : nullptr;
}

Result QV_initParam(Optional<Text> name, Optional<int32_t> type, Optional<Text> label) {
  // Registered with DUK_VARARGS, so missing arguments arrive as not given. Without a name or a
  // type nothing is created and the handle returned is 0.
  if (!name.given || !type.given) return Unsigned(0);
  // A negative type wraps to a large unsigned kind here and is passed on as it is.
  const uint32_t kind = static_cast<uint32_t>(type.value);
  Context& context = Context::Current();
  // Without a third argument the label is empty; an explicit undefined reads "undefined".
  const uint32_t handle =
      context.InitResource<Parameter>(std::string(name.value), kind, std::string(label.given ? label.value : Text()));
  // A handle of 0 means no record was made, so no texture is created and no id is written.
  if (handle) {
    uint32_t textureId = 0;
    // A LAYER parameter gets a 2 x 2, 8-bit placeholder texture, and its handle becomes the
    // parameter's value.
    if (kind == Parameter::LAYER) textureId = context.InitResource<Texture>(2u, 2u, 8u);
    // The master record itself, even when the current instance holds a copy under this handle.
    auto* factory = static_cast<Parameter::Factory*>(context.GetFactory(Parameter::Factory::Tag));
    // Find can give null, in which case neither the texture handle nor the id is recorded.
    if (Parameter* master = factory->Find(handle)) {
      if (kind == Parameter::LAYER) master->textureId = textureId;
      // Setting the id here is what later makes FindParameter accept this handle.
      master->id = handle;
    }
  }
  return Unsigned(handle);
}

// The shape of the result follows the type. For example, a POINT gives a three-element array and a
// BOOL gives an integer. An unknown handle gives false.
Result QV_getParamValue(Handle handle) {
  const Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  const Parameter::Value& v = parameter->value;
  switch (parameter->type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE: return Number(v.f[0]);
    case Parameter::POINT: return Array(v.f[0], v.f[1], v.f[2]);
    case Parameter::COLOR: return Array(v.f[0], v.f[1], v.f[2], v.f[3]);
    case Parameter::POINT2D: return Array(v.f[0], v.f[1]);
    case Parameter::LAYER:
    case Parameter::TEXTURE: return Unsigned(parameter->textureId);
    case Parameter::BOOL:
    case Parameter::POPUP: return Signed(v.i[0]);
    default: return Signed(static_cast<int32_t>(handle.id));  // no value of its own: the handle stands for it
  }
}

// The reader for QV_setParamValue through BoundByType: it picks from the parameter's type how the
// value argument is read, and it hands that type on so the setter can check it.
Reading ParamValueReading(Handle handle) {
  const Parameter* parameter = FindParameter(handle);
  // An unknown handle gives an empty reading, and the setter's own lookup then returns false.
  if (!parameter) return {};
  switch (parameter->type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE: return {Reading::Number, parameter->type};
    case Parameter::POINT: return {Reading::Floats3, parameter->type};
    case Parameter::COLOR: return {Reading::Floats4, parameter->type};
    case Parameter::POINT2D: return {Reading::Floats2, parameter->type};
    case Parameter::LAYER:
    case Parameter::TEXTURE:
    case Parameter::BOOL:
    case Parameter::POPUP: return {Reading::Integer, parameter->type};
    // Any other type has nothing to read, so the setter returns true and changes nothing.
    default: return {Reading::Nothing, parameter->type};
  }
}

Result QV_setParamValue(Handle handle, Value value) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // A value that could not be read, or that was read for another type, leaves the parameter
  // unchanged but still reports true.
  if (!value.read || parameter->type != value.reading.type) return Bool(true);
  Parameter::Value& v = parameter->value;
  switch (parameter->type) {
    case Parameter::FLOAT:
    case Parameter::ANGLE: v.f[0] = value.f[0]; break;
    case Parameter::POINT: std::copy(value.f, value.f + 3, v.f); break;
    case Parameter::COLOR: std::copy(value.f, value.f + 4, v.f); break;
    case Parameter::POINT2D: std::copy(value.f, value.f + 2, v.f); break;
    case Parameter::LAYER:
    // Layer and texture values are texture handles and go into textureId, not into the value
    // union.
    case Parameter::TEXTURE: parameter->textureId = static_cast<uint32_t>(value.i); break;
    default: v.i[0] = value.i; break;  // BOOL, POPUP
  }
  return Bool(true);
}

// Only a FLOAT parameter has a range; for any other the bounds are not even read.
Reading MinMaxReading(Handle handle) {
  const Parameter* parameter = FindParameter(handle);
  if (!parameter) return {};
  return {parameter->type == Parameter::FLOAT ? Reading::Number : Reading::Nothing, parameter->type};
}

Result QV_setParamMinMax(Handle handle, Value min, Value max) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // Only min is checked: max was read with the same reading. Only the first component of each
  // bound is written.
  if (!min.read || parameter->type != min.reading.type) return Bool(true);
  parameter->min.f[0] = min.f[0];
  parameter->max.f[0] = max.f[0];
  return Bool(true);
}

Result QV_setParamChoices(Handle handle, Text text) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  parameter->choices.assign(text);
  // The count is the number of '|' separators plus one, except that text with no bar counts as 0
  // choices. For example, "A|B|C" gives 3 and "A" gives 0.
  const auto bars = std::count(text.begin(), text.end(), '|');
  parameter->choiceCount = bars == 0 ? 0 : static_cast<uint32_t>(bars + 1);
  return Bool(true);
}

Result QV_setParamPrecision(Handle handle, int32_t digits) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // Only the low eight bits of digits are shifted into place, so -1 stores 0xFF. Bits outside
  // PrecisionMask are kept.
  parameter->flags = (parameter->flags & ~Parameter::PrecisionMask) |
                     ((static_cast<uint32_t>(digits) & 0xFFu) << Parameter::PrecisionShift);
  return Bool(true);
}

Result QV_setParamEnabled(Handle handle, int32_t enabled) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // Any nonzero value enables the parameter.
  if (enabled == 0)
    parameter->flags |= Parameter::Disabled;
  else
    parameter->flags &= ~uint32_t(Parameter::Disabled);
  return Bool(true);
}

Result QV_setParamFlags(Handle handle, uint32_t flags) {
  Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // Replaces every bit, including the precision field and Disabled.
  parameter->flags = flags;
  return Bool(true);
}

Result QV_getParamFlags(Handle handle) {
  const Parameter* parameter = FindParameter(handle);
  if (!parameter) return Bool(false);
  // Returned as signed, so a flag word with its top bit set reads as a negative number.
  return Signed(static_cast<int32_t>(parameter->flags));
}

}  // namespace

void InitScriptingParam(duk_context* ctx) {
  Register(ctx, "QV_initParam", Bound<QV_initParam>, DUK_VARARGS);
  Register(ctx, "QV_getParamValue", Bound<QV_getParamValue>, 1);
  Register(ctx, "QV_setParamValue", BoundByType<ParamValueReading, QV_setParamValue>, 2);
  Register(ctx, "QV_setParamMinMax", BoundByType<MinMaxReading, QV_setParamMinMax>, 3);
  Register(ctx, "QV_setParamChoices", Bound<QV_setParamChoices>, 2);
  Register(ctx, "QV_setParamPrecision", Bound<QV_setParamPrecision>, 2);
  Register(ctx, "QV_setParamEnabled", Bound<QV_setParamEnabled>, 2);
  Register(ctx, "QV_setParamFlags", Bound<QV_setParamFlags>, 2);
  Register(ctx, "QV_getParamFlags", Bound<QV_getParamFlags>, 1);
}
