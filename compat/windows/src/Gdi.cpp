// gdi32 and opengl32: pixel formats, buffer swaps, the pixels of a window, stock objects, and WGL
// rendering contexts. A device context draws into an EGL pbuffer; a swap copies the pbuffer into
// the window's visible picture, as presenting a double-buffered window would.
#include "Internal.h"

#include <GL/gl.h>

#include <algorithm>
#include <thread>

using namespace win32;
using velmora::compat::SurfacelessDisplay;

namespace win32 {

const std::vector<EGLConfig>& PixelFormats() {
  static const std::vector<EGLConfig> formats = [] {
    std::vector<EGLConfig> result;
    EGLDisplay display = SurfacelessDisplay();
    if (display == EGL_NO_DISPLAY) return result;
    const EGLint wanted[] = {EGL_SURFACE_TYPE,
                             EGL_PBUFFER_BIT,
                             EGL_RENDERABLE_TYPE,
                             EGL_OPENGL_BIT,
                             EGL_RED_SIZE,
                             8,
                             EGL_GREEN_SIZE,
                             8,
                             EGL_BLUE_SIZE,
                             8,
                             EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, wanted, nullptr, 0, &count) || count <= 0) return result;
    std::vector<EGLConfig> configs(size_t(count), nullptr);
    eglChooseConfig(display, wanted, configs.data(), count, &count);
    configs.resize(size_t(std::max(count, 0)));
    // Exactly 8 bits a colour channel: the pixels of a window are bytes.
    for (EGLConfig config : configs) {
      EGLint red = 0, green = 0, blue = 0;
      eglGetConfigAttrib(display, config, EGL_RED_SIZE, &red);
      eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &green);
      eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &blue);
      if (red == 8 && green == 8 && blue == 8) result.push_back(config);
    }
    return result;
  }();
  return formats;
}

bool ResizeSurface(DeviceContext& dc, int width, int height) {
  if (!dc.config) {
    // No pixel format yet: the surface is made with it, at the size the window has then.
    dc.width = width;
    dc.height = height;
    return true;
  }
  // A window of no width or height still draws into one pixel, which nothing shows.
  const EGLint size[] = {EGL_WIDTH, std::max(width, 1), EGL_HEIGHT, std::max(height, 1), EGL_NONE};
  EGLSurface surface = eglCreatePbufferSurface(SurfacelessDisplay(), dc.config, size);
  if (surface == EGL_NO_SURFACE) return false;
  // A surface still current somewhere is destroyed by EGL once it is released there.
  if (dc.surface != EGL_NO_SURFACE) eglDestroySurface(SurfacelessDisplay(), dc.surface);
  dc.surface = surface;
  dc.width = width;
  dc.height = height;
  dc.front.assign(size_t(std::max(width, 1)) * size_t(std::max(height, 1)) * 4, 0);
  return true;
}

}  // namespace win32

namespace {

EGLint Attribute(EGLConfig config, EGLint attribute) {
  EGLint value = 0;
  eglGetConfigAttrib(SurfacelessDisplay(), config, attribute, &value);
  return value;
}

// A WGL rendering context: an EGL context made for one pixel format.
struct RenderingContext {
  HGLRC handle = nullptr;
  EGLContext context = EGL_NO_CONTEXT;
  int pixelFormat = 0;
  std::thread::id thread;  // where it is current; empty when nowhere
  HDC dc = nullptr;        // the device context it is current on
};

struct Contexts {
  std::mutex mutex;
  std::vector<std::shared_ptr<RenderingContext>> all;
  HandleSlots handles{0x00800000};
  std::shared_ptr<RenderingContext> find(HGLRC handle) {
    if (!handle) return nullptr;
    for (auto& rc : all)
      if (rc->handle == handle) return rc;
    return nullptr;
  }
  std::shared_ptr<RenderingContext> findEgl(EGLContext context) {
    for (auto& rc : all)
      if (rc->context == context) return rc;
    return nullptr;
  }
};
Contexts& RenderingContexts() {
  static auto* contexts = new Contexts();
  return *contexts;
}

// The context of ours current on the calling thread. A plain pointer, so that it can still be used
// by static destructors after the thread's own objects are gone; cleared when the context is
// deleted, which only its own thread can do while it is current.
thread_local RenderingContext* t_current = nullptr;

// A thread that ends with a context current lets it go, as Windows does.
struct ThreadEnd {
  ~ThreadEnd() {
    if (!t_current) return;
    {
      std::lock_guard guard(RenderingContexts().mutex);
      t_current->thread = {};
      t_current->dc = nullptr;
    }
    t_current = nullptr;
    eglMakeCurrent(SurfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglReleaseThread();
  }
};
thread_local ThreadEnd t_threadEnd;

// The loading thread's end object is built as the library loads. A static destructor that makes a
// context current on the main thread while the process ends, after that thread's objects are gone,
// then finds it built (and gone) and builds none whose end would never come.
[[maybe_unused]] const bool s_loaderEnd = (static_cast<void>(&t_threadEnd), true);

// The surface of a device context, for a context of the given pixel format.
bool SurfaceFor(HDC handle, EGLSurface& surface, int& pixelFormat) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto dc = registry.findDC(handle);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, false);
  surface = dc->surface;
  pixelFormat = dc->pixelFormat;
  return surface != EGL_NO_SURFACE || Fail(ERROR_INVALID_PIXEL_FORMAT, false);
}

// The EGL state of the calling thread, put back after the stand-in used a context of its own.
struct SavedCurrent {
  EGLDisplay display = eglGetCurrentDisplay();
  EGLContext context = eglGetCurrentContext();
  EGLSurface draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface read = eglGetCurrentSurface(EGL_READ);
  EGLenum api = eglQueryAPI();
  ~SavedCurrent() {
    if (context != EGL_NO_CONTEXT)
      eglMakeCurrent(display, draw, read, context);
    else
      eglMakeCurrent(SurfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglBindAPI(api);
  }
};

// The context of ours that EGL has current on the calling thread, also when someone made it
// current through EGL directly, and the device context it draws on.
void CurrentOfOurs(HGLRC& context, HDC& dc) {
  EGLContext current = eglGetCurrentContext();
  if (current == EGL_NO_CONTEXT) return;
  Contexts& contexts = RenderingContexts();
  std::lock_guard guard(contexts.mutex);
  if (auto rc = contexts.findEgl(current)) {
    context = rc->handle;
    dc = rc->dc;
  }
}

EGLContext CreateContext(EGLConfig config) {
  const EGLenum previous = eglQueryAPI();
  eglBindAPI(EGL_OPENGL_API);
  EGLContext context =
      eglCreateContext(SurfacelessDisplay(), config, EGL_NO_CONTEXT, velmora::compat::CompatibilityContextAttributes());
  eglBindAPI(previous);
  return context;
}

}  // namespace

extern "C" {

int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor) {
  if (!descriptor) return Fail(ERROR_INVALID_PARAMETER, 0);
  {
    Registry& registry = Objects();
    std::lock_guard guard(registry.mutex);
    if (!registry.findDC(dc)) return Fail(ERROR_INVALID_HANDLE, 0);
  }
  const auto& formats = PixelFormats();
  // The closest format: at least the depth, stencil and alpha asked for, with as few extra bits as
  // possible; among equals, one with alpha (the window's pixels keep it) and then EGL's order.
  int best = 0;
  long bestCost = 0;
  for (size_t i = 0; i < formats.size(); ++i) {
    const EGLint depth = Attribute(formats[i], EGL_DEPTH_SIZE);
    const EGLint stencil = Attribute(formats[i], EGL_STENCIL_SIZE);
    const EGLint alpha = Attribute(formats[i], EGL_ALPHA_SIZE);
    if (depth < descriptor->cDepthBits || stencil < descriptor->cStencilBits || alpha < descriptor->cAlphaBits)
      continue;
    const long cost =
        long(depth - descriptor->cDepthBits) * 4 + long(stencil - descriptor->cStencilBits) * 4 + (alpha == 8 ? 0 : 1);
    if (!best || cost < bestCost) {
      best = int(i) + 1;
      bestCost = cost;
    }
  }
  if (!best && !formats.empty()) best = 1;  // nothing meets the request: the closest is still one
  return best ? best : Fail(ERROR_INVALID_PIXEL_FORMAT, 0);
}

BOOL WINAPI SetPixelFormat(HDC handle, int format, const PIXELFORMATDESCRIPTOR*) {
  const auto& formats = PixelFormats();
  if (format < 1 || size_t(format) > formats.size()) return Fail(ERROR_INVALID_PIXEL_FORMAT, FALSE);
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto dc = registry.findDC(handle);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // A window takes one pixel format for its life.
  if (dc->pixelFormat) return dc->pixelFormat == format ? TRUE : Fail(ERROR_INVALID_PIXEL_FORMAT, FALSE);
  dc->config = formats[size_t(format) - 1];
  if (!ResizeSurface(*dc, dc->width, dc->height)) {
    dc->config = nullptr;
    return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
  }
  dc->pixelFormat = format;
  return TRUE;
}

int WINAPI GetPixelFormat(HDC handle) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto dc = registry.findDC(handle);
  return dc ? dc->pixelFormat : Fail(ERROR_INVALID_HANDLE, 0);
}

BOOL WINAPI SwapBuffers(HDC handle) {
  EGLSurface surface = EGL_NO_SURFACE;
  int width = 0, height = 0;
  {
    // Surface and size together: a window resized meanwhile has a new surface of its new size.
    Registry& registry = Objects();
    std::lock_guard guard(registry.mutex);
    auto dc = registry.findDC(handle);
    if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (dc->surface == EGL_NO_SURFACE) return Fail(ERROR_INVALID_PIXEL_FORMAT, FALSE);
    surface = dc->surface;
    width = std::max(dc->width, 1);
    height = std::max(dc->height, 1);
  }
  std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0);
  {
    // The picture is read with a context of the stand-in's own, so no state of the caller's
    // context changes; one thread at a time uses it.
    static std::mutex presenting;
    static EGLContext presenter = EGL_NO_CONTEXT;
    std::lock_guard guard(presenting);
    if (presenter == EGL_NO_CONTEXT) presenter = CreateContext(EGL_NO_CONFIG_KHR);
    if (presenter == EGL_NO_CONTEXT) return Fail(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    SavedCurrent saved;
    eglBindAPI(EGL_OPENGL_API);
    if (!eglMakeCurrent(SurfacelessDisplay(), surface, surface, presenter)) return Fail(ERROR_BUSY, FALSE);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  }
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto dc = registry.findDC(handle);
  if (!dc) return Fail(ERROR_INVALID_HANDLE, FALSE);           // the window went meanwhile
  if (dc->surface != surface) return Fail(ERROR_BUSY, FALSE);  // resized meanwhile: the picture is stale
  dc->front = std::move(pixels);
  return TRUE;
}

COLORREF WINAPI GetPixel(HDC handle, int x, int y) {
  Registry& registry = Objects();
  std::lock_guard guard(registry.mutex);
  auto dc = registry.findDC(handle);
  if (!dc || x < 0 || y < 0 || x >= dc->width || y >= dc->height || dc->front.empty()) return CLR_INVALID;
  // The picture is kept bottom row first; Windows counts rows from the top.
  const uint8_t* p = dc->front.data() + (size_t(dc->height - 1 - y) * size_t(dc->width) + size_t(x)) * 4;
  return RGB(p[0], p[1], p[2]);
}

HGDIOBJ WINAPI GetStockObject(int object) {
  // Stock objects are fixed handles that are never freed; only their identity matters here.
  static char stock[20];
  if (object < 0 || object >= int(sizeof stock)) return nullptr;
  return &stock[object];
}

HGLRC WINAPI wglCreateContext(HDC dc) {
  EGLSurface surface = EGL_NO_SURFACE;
  int pixelFormat = 0;
  if (!SurfaceFor(dc, surface, pixelFormat)) return nullptr;
  // Test knob: a driver that refuses to create a context.
  if (velmora::compat::KnobSet("VELMORA_WGL_NO_CONTEXT")) return Fail<HGLRC>(ERROR_INVALID_PIXEL_FORMAT, nullptr);
  EGLContext context = CreateContext(PixelFormats()[size_t(pixelFormat) - 1]);
  if (context == EGL_NO_CONTEXT) return Fail<HGLRC>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto rc = std::make_shared<RenderingContext>();
  rc->context = context;
  rc->pixelFormat = pixelFormat;
  Contexts& contexts = RenderingContexts();
  std::lock_guard guard(contexts.mutex);
  rc->handle = reinterpret_cast<HGLRC>(contexts.handles.take());
  contexts.all.push_back(rc);
  return rc->handle;
}

BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC handle) {
  Contexts& contexts = RenderingContexts();
  if (!handle) {
    // Only a context of ours is let go; one that a host made current through EGL is its own.
    if (!t_current) return TRUE;
    {
      std::lock_guard guard(contexts.mutex);
      t_current->thread = {};
      t_current->dc = nullptr;
    }
    t_current = nullptr;
    return eglMakeCurrent(SurfacelessDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) ? TRUE : FALSE;
  }
  EGLSurface surface = EGL_NO_SURFACE;
  int pixelFormat = 0;
  if (!SurfaceFor(dc, surface, pixelFormat)) return FALSE;
  std::shared_ptr<RenderingContext> rc;
  {
    std::lock_guard guard(contexts.mutex);
    rc = contexts.find(handle);
    if (!rc) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (rc->pixelFormat != pixelFormat) return Fail(ERROR_INVALID_PIXEL_FORMAT, FALSE);
    if (rc->thread != std::thread::id() && rc->thread != std::this_thread::get_id()) return Fail(ERROR_BUSY, FALSE);
  }
  eglBindAPI(EGL_OPENGL_API);
  if (!eglMakeCurrent(SurfacelessDisplay(), surface, surface, rc->context)) return Fail(ERROR_BUSY, FALSE);
  std::lock_guard guard(contexts.mutex);
  if (t_current && t_current != rc.get()) {
    t_current->thread = {};
    t_current->dc = nullptr;
  }
  rc->thread = std::this_thread::get_id();
  rc->dc = dc;
  t_current = rc.get();
  (void)&t_threadEnd;  // built on first use in the thread, so that its end lets the context go
  return TRUE;
}

HGLRC WINAPI wglGetCurrentContext(void) {
  HGLRC context = nullptr;
  HDC dc = nullptr;
  CurrentOfOurs(context, dc);
  return context;
}

HDC WINAPI wglGetCurrentDC(void) {
  HGLRC context = nullptr;
  HDC dc = nullptr;
  CurrentOfOurs(context, dc);
  return dc;
}

BOOL WINAPI wglDeleteContext(HGLRC handle) {
  Contexts& contexts = RenderingContexts();
  std::shared_ptr<RenderingContext> rc;
  {
    std::lock_guard guard(contexts.mutex);
    rc = contexts.find(handle);
    if (!rc) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (rc->thread != std::thread::id() && rc->thread != std::this_thread::get_id()) return Fail(ERROR_BUSY, FALSE);
  }
  // The calling thread's current context is let go before it is deleted.
  if (rc->thread == std::this_thread::get_id()) wglMakeCurrent(nullptr, nullptr);
  const EGLBoolean destroyed = eglDestroyContext(SurfacelessDisplay(), rc->context);
  if (t_current == rc.get()) t_current = nullptr;
  std::lock_guard guard(contexts.mutex);
  // The handle is the next context's, as WGL hands deleted handles out again (once: a second
  // deletion of the same context racing this one frees nothing).
  if (std::erase(contexts.all, rc)) contexts.handles.give(reinterpret_cast<uintptr_t>(rc->handle));
  return destroyed ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

}  // extern "C"
