#pragma once

#if defined(VELMORA_PLATFORM_WINDOWS)
#include <windows.h>
#else
#include <OpenGL/OpenGL.h>
#include <pthread.h>
#endif

// Raised inside the context's operations and turned into their integer results.
struct OpenGLFault {
  int code;
};

// The plug-in's offscreen GL context and the recursive frame mutex that serialises GL work.
// Results: 0 success, 1 no pixel format (or window), 2 context not destroyed, 5 no context,
// 7 context not made current.
class OpenGLContext {
public:
  enum Code { Ok = 0, NoPixelFormat = 1, NotDestroyed = 2, NoContext = 5, NotCurrent = 7 };

  OpenGLContext();
  virtual ~OpenGLContext();
  OpenGLContext(const OpenGLContext&) = delete;
  OpenGLContext& operator=(const OpenGLContext&) = delete;

  int init(bool);
  int release();
  void flip();
  int makeCurrent();
  void releaseCurrent();
  bool lockFrame();
  void releaseFrame();

private:
#if defined(VELMORA_PLATFORM_WINDOWS)
  // Fields of the Windows body come with that platform layer.
#else
  pthread_mutex_t frameMutex;
  pthread_mutexattr_t mutexAttributes;
  CGLContextObj context = nullptr;
  CGLContextObj savedContext = nullptr;
#endif
};
