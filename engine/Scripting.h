#pragma once

#include "ustl/singleton.h"

#include <duktape.h>

#include <string>

// Owns the JavaScript heap that runs the effect script; its restart is tied to the Context's.
class Scripting : public ustl::dynamic_singleton<Scripting> {
public:
  virtual ~Scripting();

  // The longest error text kept: a script may throw a value of any size.
  static constexpr size_t MaxErrorBytes = 4095;

  void Init();
  void Release();
  // False when the text threw or did not compile; the error stays readable until the next call.
  bool Execute(const char* text);

  duk_context* context() const { return ctx; }
  // What the last failed Execute threw, as the script would print it, and the line of the text
  // where an Error was made (0 when the value thrown was no Error or had no line).
  const std::string& errorText() const { return error; }
  int errorLine() const { return line; }

private:
  duk_context* ctx = nullptr;
  std::string error;
  int line = 0;
};

// Registrars of the script functions, called by Scripting::Init in this order.
void InitScriptingParam(duk_context* ctx);
void InitScriptingRenderTarget(duk_context* ctx);
void InitScriptingShader(duk_context* ctx);
void InitScriptingTexture(duk_context* ctx);
void InitScriptingSurface(duk_context* ctx);
void InitScriptingCore(duk_context* ctx);
