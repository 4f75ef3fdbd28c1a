#include "Scripting.h"

#include "Context.h"
#include "ScriptArgs.h"

namespace {

using namespace ScriptArgs;

Sequence* CurrentSequence() { return Context::Current().GetCurrentSequence(); }

Result QV_getTime() {
  const Sequence* sequence = CurrentSequence();
  return Number(sequence ? sequence->time : 0.0);
}

Result QV_release(Handle handle) {
  // ReleaseResource ignores handles without a type tag and tags without a factory.
  if (handle.id >= 0x01000000u) Context::Current().ReleaseResource(handle.id);
  return Bool(true);
}

Result QV_setOutputExtent(int32_t width, int32_t height) {
  if (Sequence* sequence = CurrentSequence()) {
    sequence->outputWidth = static_cast<uint32_t>(width);
    sequence->outputHeight = static_cast<uint32_t>(height);
  }
  return Bool(true);
}

Result QV_getContextExtent() {
  const Context& context = Context::Current();
  return Array(context.compWidth, context.compHeight, context.pixelAspect);
}

Result QV_getInputOrigin() {
  const Sequence* sequence = CurrentSequence();
  return Array(sequence ? sequence->inputOriginX : 0, sequence ? sequence->inputOriginY : 0);
}

// Registration runs inside a protected call: an error raised while the functions are bound (out
// of memory) ends this call instead of reaching the library's fatal handler.
duk_ret_t RegisterAll(duk_context* ctx, void*) {
  InitScriptingParam(ctx);
  InitScriptingRenderTarget(ctx);
  InitScriptingShader(ctx);
  InitScriptingTexture(ctx);
  InitScriptingSurface(ctx);
  InitScriptingCore(ctx);
  return 0;
}

}  // namespace

void InitScriptingCore(duk_context* ctx) {
  Register(ctx, "QV_getTime", Bound<QV_getTime>, 0);
  Register(ctx, "QV_release", Bound<QV_release>, 1);
  Register(ctx, "QV_setOutputExtent", Bound<QV_setOutputExtent>, 2);
  Register(ctx, "QV_getContextExtent", Bound<QV_getContextExtent>, 0);
  Register(ctx, "QV_getInputOrigin", Bound<QV_getInputOrigin>, 0);
}

Scripting::~Scripting() { Release(); }

void Scripting::Init() {
  // A heap still standing would be lost with every object it holds.
  if (ctx) duk_destroy_heap(ctx);
  ctx = duk_create_heap_default();
  if (ctx) {
    duk_safe_call(ctx, RegisterAll, nullptr, 0, 1);
    duk_pop(ctx);
  }
  Context::Current().Init();
}

void Scripting::Release() {
  if (ctx) {
    duk_destroy_heap(ctx);
    ctx = nullptr;
  }
  Context::Current().Release();
}

void Scripting::Execute(const char* text) {
  if (!text || !ctx) return;
  // Errors of the script are caught here and dropped: the caller carries on as if it had run.
  duk_peval_string(ctx, text);
  duk_pop(ctx);
  duk_gc(ctx, 0);
}
