// CGL, the context layer of the macOS OpenGL framework, as far as Velmora calls it.
// Linux stand-in: contexts are EGL contexts on Mesa's surfaceless platform.
#pragma once

#include <OpenGL/gl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _CGLContextObject* CGLContextObj;
typedef struct _CGLPixelFormatObject* CGLPixelFormatObj;

typedef enum CGLError {
  kCGLNoError = 0,
  kCGLBadAttribute = 10000,
  kCGLBadPixelFormat = 10002,
  kCGLBadContext = 10006,
  kCGLBadAlloc = 10016,
} CGLError;

typedef enum CGLPixelFormatAttribute {
  kCGLPFAAccelerated = 73,
} CGLPixelFormatAttribute;

// Chooses a pixel format for a zero-terminated attribute list. When no renderer matches, the
// call succeeds with *pix null and *npix 0, as CGL does.
CGLError CGLChoosePixelFormat(const CGLPixelFormatAttribute* attribs, CGLPixelFormatObj* pix, GLint* npix);
CGLError CGLDestroyPixelFormat(CGLPixelFormatObj pix);
CGLError CGLCreateContext(CGLPixelFormatObj pix, CGLContextObj share, CGLContextObj* ctx);
CGLError CGLDestroyContext(CGLContextObj ctx);
CGLError CGLSetCurrentContext(CGLContextObj ctx);
// Also reports a context that another component (a host) made current through EGL directly,
// so that saving and restoring it works.
CGLContextObj CGLGetCurrentContext(void);

#ifdef __cplusplus
}
#endif
