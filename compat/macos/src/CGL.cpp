// CGL over EGL: Mesa's surfaceless platform, OpenGL compatibility profile, contexts without a
// config. A CGL context object wraps one EGL context.
#include <OpenGL/OpenGL.h>

#include "SurfacelessDisplay.h"

#include <map>
#include <memory>
#include <mutex>

struct _CGLPixelFormatObject {
  EGLDisplay display;
};

struct _CGLContextObject {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface draw = EGL_NO_SURFACE;
  EGLSurface read = EGL_NO_SURFACE;
  EGLenum api = EGL_OPENGL_API;
  bool foreign = false;  // made by someone else; never destroyed here
};

namespace {

using velmora::compat::KnobSet;
using velmora::compat::SurfacelessDisplay;

std::mutex s_Mutex;

// Contexts made current by others (a host using EGL directly) get a wrapper of their own the
// first time they are seen; it lives for the rest of the process.
std::map<EGLContext, std::unique_ptr<_CGLContextObject>>& foreignContexts() {
  static auto* map = new std::map<EGLContext, std::unique_ptr<_CGLContextObject>>();
  return *map;
}
std::map<EGLContext, _CGLContextObject*>& ownContexts() {
  static auto* map = new std::map<EGLContext, _CGLContextObject*>();
  return *map;
}

}  // namespace

extern "C" {

CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attribs, CGLPixelFormatObj* pix, GLint* npix) {
  if (!pix || !npix) return kCGLBadAttribute;
  *pix = nullptr;
  *npix = 0;
  for (const CGLPixelFormatAttribute* a = attribs; a && *a; ++a) {
    if (*a != kCGLPFAAccelerated) return kCGLBadAttribute;
  }
  // Test knob of the stand-in: a machine without a usable renderer.
  if (KnobSet("VELMORA_CGL_NO_RENDERER")) return kCGLNoError;
  EGLDisplay display = SurfacelessDisplay();
  if (display == EGL_NO_DISPLAY) return kCGLNoError;
  *pix = new _CGLPixelFormatObject{display};
  *npix = 1;
  return kCGLNoError;
}

CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pix) {
  delete pix;
  return kCGLNoError;
}

CGLError CGLCreateContext(CGLPixelFormatObj pix, CGLContextObj share, CGLContextObj* ctx) {
  if (!ctx) return kCGLBadAttribute;
  *ctx = nullptr;
  if (!pix) return kCGLBadPixelFormat;
  if (KnobSet("VELMORA_CGL_NO_CONTEXT")) return kCGLBadAlloc;
  // The API binding is per thread and may belong to a host's context: put it back afterwards.
  const EGLenum previousAPI = eglQueryAPI();
  eglBindAPI(EGL_OPENGL_API);
  EGLContext shared = share ? share->context : EGL_NO_CONTEXT;
  EGLContext context =
      eglCreateContext(pix->display, EGL_NO_CONFIG_KHR, shared, velmora::compat::CompatibilityContextAttributes());
  eglBindAPI(previousAPI);
  if (context == EGL_NO_CONTEXT) return kCGLBadAlloc;
  auto* obj = new _CGLContextObject();
  obj->display = pix->display;
  obj->context = context;
  std::lock_guard lock(s_Mutex);
  ownContexts()[context] = obj;
  *ctx = obj;
  return kCGLNoError;
}

CGLError CGLDestroyContext(CGLContextObj ctx) {
  if (!ctx || ctx->foreign) return kCGLBadContext;
  if (eglGetCurrentContext() == ctx->context) {
    eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  EGLBoolean ok = eglDestroyContext(ctx->display, ctx->context);
  {
    std::lock_guard lock(s_Mutex);
    ownContexts().erase(ctx->context);
  }
  delete ctx;
  return ok ? kCGLNoError : kCGLBadContext;
}

CGLError CGLSetCurrentContext(CGLContextObj ctx) {
  if (!ctx) {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display == EGL_NO_DISPLAY) return kCGLNoError;
    return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? kCGLNoError : kCGLBadContext;
  }
  eglBindAPI(ctx->api);
  return eglMakeCurrent(ctx->display, ctx->draw, ctx->read, ctx->context) ? kCGLNoError : kCGLBadContext;
}

CGLContextObj CGLGetCurrentContext(void) {
  EGLContext current = eglGetCurrentContext();
  if (current == EGL_NO_CONTEXT) return nullptr;
  std::lock_guard lock(s_Mutex);
  auto own = ownContexts().find(current);
  if (own != ownContexts().end()) return own->second;
  auto& slot = foreignContexts()[current];
  if (!slot) {
    slot = std::make_unique<_CGLContextObject>();
    slot->context = current;
    slot->foreign = true;
  }
  // The host may have switched surfaces since we last looked: record what is current now.
  slot->display = eglGetCurrentDisplay();
  slot->draw = eglGetCurrentSurface(EGL_DRAW);
  slot->read = eglGetCurrentSurface(EGL_READ);
  // The API the context was made for; the thread's bound API may have changed since.
  EGLint clientType = 0;
  slot->api = eglQueryContext(slot->display, current, EGL_CONTEXT_CLIENT_TYPE, &clientType) ? EGLenum(clientType)
                                                                                            : eglQueryAPI();
  return slot.get();
}

}  // extern "C"
