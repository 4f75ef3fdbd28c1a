#include "Scripting.h"

#include "Context.h"
#include "ScriptArgs.h"

#include <algorithm>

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

// [thrown value] -> [its text, its line]. Both run script (a toString, a lineNumber getter of
// the script's own), so they are asked inside a protected call of their own.
duk_ret_t DescribeThrown(duk_context* ctx, void*) {
  duk_int_t line = 0;
  if (duk_is_error(ctx, 0)) {
    duk_get_prop_string(ctx, 0, "lineNumber");
    if (duk_is_number(ctx, -1)) line = duk_get_int(ctx, -1);
    duk_pop(ctx);
  }
  duk_to_string(ctx, 0);
  duk_push_int(ctx, line);
  return 2;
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

bool Scripting::Execute(const char* text) {
  error.clear();
  line = 0;
  if (!text || !ctx) return true;
  // Errors of the script are caught here: the caller carries on, and learns of them from the result.
  const bool ran = duk_peval_string(ctx, text) == 0;
  if (ran) {
    duk_pop(ctx);
  } else if (duk_safe_call(ctx, DescribeThrown, nullptr, 1, 2) == DUK_EXEC_SUCCESS) {
    duk_size_t length = 0;
    const char* thrown = duk_get_lstring(ctx, -2, &length);
    size_t kept = std::min<size_t>(thrown ? length : 0, MaxErrorBytes);
    // A cut never falls inside a UTF-8 sequence.
    if (kept < length)
      while (kept > 0 && (static_cast<unsigned char>(thrown[kept]) & 0xC0) == 0x80) --kept;
    error.assign(thrown ? thrown : "", kept);
    line = duk_get_int(ctx, -1);
    duk_pop_2(ctx);
  } else {
    // Even the description threw: what is left on the stack is that error, and a filler.
    error = "an error that could not be described";
    duk_pop_2(ctx);
  }
  duk_gc(ctx, 0);
  return ran;
}
