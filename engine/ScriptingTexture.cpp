// Script functions for textures: loading images and setting GL texture parameters.
#include "Context.h"
#include "ScriptArgs.h"
#include "Scripting.h"

#include <string>

namespace {

using namespace ScriptArgs;

// A second argument is converted like every argument, but selects nothing.
Result QV_initTexture(Optional<Text> path, Optional<Text>) {
  if (!path.given) return Unsigned(0);
  return Unsigned(Context::Current().InitResource<Texture>(std::string(path.value)));
}

Result QV_setTextureParam(Handle handle, int32_t name, int32_t value) {
  Texture& texture = ResolveTexture(handle);
  if (!texture.glName) return Bool(false);
  texture.setParameter(unsigned(name), unsigned(value));
  return Bool(true);
}

}  // namespace

void InitScriptingTexture(duk_context* ctx) {
  Register(ctx, "QV_initTexture", Bound<QV_initTexture>, DUK_VARARGS);
  Register(ctx, "QV_setTextureParam", Bound<QV_setTextureParam>, 3);
}
