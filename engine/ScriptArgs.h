#pragma once

// Argument coercions and registration shared by every QV_ script function. They use the script
// engine's standard conversions and never raise errors of their own.

#include "Context.h"
#include "ustl/utf8.h"

#include <duktape.h>

#include <cstdint>
#include <string>

namespace ScriptArgs {

// Whole numbers, sizes, enum values and handles: ToInteger clamped to the signed 32-bit range.
inline int32_t Int(duk_context* ctx, duk_idx_t index) { return duk_to_int(ctx, index); }
inline uint32_t Handle(duk_context* ctx, duk_idx_t index) { return static_cast<uint32_t>(duk_to_int(ctx, index)); }
inline uint32_t Uint32(duk_context* ctx, duk_idx_t index) { return duk_to_uint32(ctx, index); }
inline double Number(duk_context* ctx, duk_idx_t index) { return duk_to_number(ctx, index); }
inline float Float(duk_context* ctx, duk_idx_t index) { return static_cast<float>(duk_to_number(ctx, index)); }
inline bool Switch(duk_context* ctx, duk_idx_t index) { return duk_to_boolean(ctx, index) != 0; }
// Texts as UTF-8: the engine keeps a character past U+FFFF as two encoded surrogates, joined here.
inline std::string Text(duk_context* ctx, duk_idx_t index) {
  duk_size_t length = 0;
  const char* text = duk_to_lstring(ctx, index, &length);
  std::string out(length, '\0');
  out.resize(ustl::utf8_join_surrogates(std::string_view(text, length), out.data()));
  return out;
}

// Reads elements 0..count-1 of an array argument as numbers narrowed to floats, all of them
// before the caller stores any. False, and nothing read, when the argument is not an array.
inline bool Floats(duk_context* ctx, duk_idx_t index, float* out, int count) {
  if (!duk_is_array(ctx, index)) return false;
  for (int i = 0; i < count; ++i) {
    duk_get_prop_index(ctx, index, static_cast<duk_uarridx_t>(i));
    out[i] = static_cast<float>(duk_to_number(ctx, -1));
    duk_pop(ctx);
  }
  return true;
}

// Pushes a new array filled at indices 0, 1, 2, ...
template <class... Numbers>
inline void PushArray(duk_context* ctx, Numbers... values) {
  duk_idx_t array = duk_push_array(ctx);
  duk_uarridx_t i = 0;
  ((duk_push_number(ctx, static_cast<double>(values)), duk_put_prop_index(ctx, array, i++)), ...);
}

inline bool HasTag(uint32_t handle, uint32_t tag) { return Context::TagOf(handle) == tag; }

// Leaves a boolean as the function's one result.
inline duk_ret_t PushBool(duk_context* ctx, bool value) {
  duk_push_boolean(ctx, value);
  return 1;
}

// The texture a script handle stands for: a layer or texture parameter's texture (the current
// instance's copy first), a render target's colour texture, or the texture itself; the sentinel
// when the handle names none of these.
inline Texture& ResolveTexture(uint32_t handle) {
  Context& context = Context::Current();
  switch (Context::TagOf(handle)) {
    case Parameter::Factory::Tag: return context.GetResource<Texture>(context.GetResource<Parameter>(handle).textureId);
    case RenderTarget::Factory::Tag: return context.GetResource<RenderTarget>(handle);
    default: return context.GetResource<Texture>(handle);
  }
}

inline void Register(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t argumentCount) {
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, function, argumentCount);
  duk_put_prop_string(ctx, -2, name);
  duk_pop(ctx);
}

}  // namespace ScriptArgs
