// The macOS body of the plug-in's GL context: a CGL context that is never attached to a
// drawable (all work goes through framebuffer objects), and a recursive frame mutex.
#include "OpenGLContext.h"

#include "GL.h"

OpenGLContext::OpenGLContext() {
  pthread_mutexattr_init(&mutexAttributes);
  pthread_mutexattr_settype(&mutexAttributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&frameMutex, &mutexAttributes);
}

// The GL context itself is left alone: the host may still be using the process's GL state when
// the module unloads.
OpenGLContext::~OpenGLContext() {
  pthread_mutex_destroy(&frameMutex);
  pthread_mutexattr_destroy(&mutexAttributes);
}

int OpenGLContext::init(bool) {
  try {
    // A second init replaces the first context instead of leaking it.
    if (context) release();

    CGLPixelFormatAttribute attributes[] = {kCGLPFAAccelerated, CGLPixelFormatAttribute(0)};
    CGLPixelFormatObj format = nullptr;
    GLint count = 0;
    CGLChoosePixelFormat(attributes, &format, &count);
    if (!format) throw OpenGLFault{NoPixelFormat};

    CGLContextObj created = nullptr;
    CGLCreateContext(format, nullptr, &created);
    CGLDestroyPixelFormat(format);
    if (!created) throw OpenGLFault{NoContext};
    context = created;

    glFlush();
    return Ok;
  } catch (const OpenGLFault& fault) {
    return fault.code;
  }
}

int OpenGLContext::release() {
  try {
    CGLSetCurrentContext(nullptr);
    CGLContextObj destroyed = context;
    CGLError error = CGLDestroyContext(destroyed);
    // The object is gone either way; keeping its address would let a later makeCurrent,
    // releaseCurrent or init touch a destroyed context.
    context = nullptr;
    if (savedContext == destroyed) savedContext = nullptr;
    if (error != kCGLNoError) throw OpenGLFault{NotDestroyed};
    return Ok;
  } catch (const OpenGLFault& fault) {
    return fault.code;
  }
}

void OpenGLContext::flip() {}

int OpenGLContext::makeCurrent() {
  savedContext = CGLGetCurrentContext();
  CGLSetCurrentContext(context);
  return Ok;
}

void OpenGLContext::releaseCurrent() { CGLSetCurrentContext(savedContext); }

bool OpenGLContext::lockFrame() { return pthread_mutex_lock(&frameMutex) == 0; }

void OpenGLContext::releaseFrame() { pthread_mutex_unlock(&frameMutex); }

// The macOS framework links every entry point directly.
bool OpenGLContext::loadEntryPoints() { return true; }
