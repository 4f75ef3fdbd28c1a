#include "Scripting.h"

#include "Context.h"
#include "ScriptArgs.h"

namespace {

using namespace ScriptArgs;

Sequence* CurrentSequence() { return Context::Current().GetCurrentSequence(); }

duk_ret_t QV_getTime(duk_context* ctx) {
  Sequence* sequence = CurrentSequence();
  duk_push_number(ctx, sequence ? sequence->time : 0.0);
  return 1;
}

duk_ret_t QV_release(duk_context* ctx) {
  const uint32_t handle = Handle(ctx, 0);
  // ReleaseResource ignores handles without a type tag and tags without a factory.
  if (handle >= 0x01000000u) Context::Current().ReleaseResource(handle);
  duk_push_true(ctx);
  return 1;
}

duk_ret_t QV_setOutputExtent(duk_context* ctx) {
  const uint32_t width = static_cast<uint32_t>(Int(ctx, 0));
  const uint32_t height = static_cast<uint32_t>(Int(ctx, 1));
  if (Sequence* sequence = CurrentSequence()) {
    sequence->outputWidth = width;
    sequence->outputHeight = height;
  }
  duk_push_true(ctx);
  return 1;
}

duk_ret_t QV_getContextExtent(duk_context* ctx) {
  const Context& context = Context::Current();
  PushArray(ctx, context.compWidth, context.compHeight, context.pixelAspect);
  return 1;
}

duk_ret_t QV_getInputOrigin(duk_context* ctx) {
  Sequence* sequence = CurrentSequence();
  PushArray(ctx, sequence ? sequence->inputOriginX : 0, sequence ? sequence->inputOriginY : 0);
  return 1;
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
  Register(ctx, "QV_getTime", QV_getTime, 0);
  Register(ctx, "QV_release", QV_release, 1);
  Register(ctx, "QV_setOutputExtent", QV_setOutputExtent, 2);
  Register(ctx, "QV_getContextExtent", QV_getContextExtent, 0);
  Register(ctx, "QV_getInputOrigin", QV_getInputOrigin, 0);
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
