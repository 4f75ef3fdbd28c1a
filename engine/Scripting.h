#pragma once

#include "ustl/singleton.h"

#include <duktape.h>

// Owns the JavaScript heap that runs the effect script; its restart is tied to the Context's.
class Scripting : public ustl::dynamic_singleton<Scripting> {
public:
  virtual ~Scripting();

  void Init();
  void Release();
  void Execute(const char* text);

  duk_context* context() const { return ctx; }

private:
  duk_context* ctx = nullptr;
};

// Registrars of the script functions, called by Scripting::Init in this order.
void InitScriptingParam(duk_context* ctx);
void InitScriptingRenderTarget(duk_context* ctx);
void InitScriptingShader(duk_context* ctx);
void InitScriptingTexture(duk_context* ctx);
void InitScriptingSurface(duk_context* ctx);
void InitScriptingCore(duk_context* ctx);
