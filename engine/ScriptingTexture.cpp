// Script functions for textures: loading images and setting GL texture parameters.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

using namespace ScriptArgs;

namespace {

duk_ret_t QV_initTexture(duk_context* ctx) {
  const duk_idx_t count = duk_get_top(ctx);
  if (count < 1) {
    duk_push_uint(ctx, 0);
    return 1;
  }
  const std::string path = Text(ctx, 0);
  if (count >= 2) Text(ctx, 1);  // read like every argument, but it selects nothing
  duk_push_uint(ctx, Context::Current().InitResource<Texture>(path));
  return 1;
}

duk_ret_t QV_setTextureParam(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  Texture& texture = ResolveTexture(handle);
  if (!texture.glName) return PushBool(ctx, false);
  const unsigned name = unsigned(Int(ctx, 1));
  const unsigned value = unsigned(Int(ctx, 2));
  texture.setParameter(name, value);
  return PushBool(ctx, true);
}

}  // namespace

void InitScriptingTexture(duk_context* ctx) {
  Register(ctx, "QV_initTexture", QV_initTexture, DUK_VARARGS);
  Register(ctx, "QV_setTextureParam", QV_setTextureParam, 3);
}
