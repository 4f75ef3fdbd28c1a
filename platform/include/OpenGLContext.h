#pragma once

#if defined(VELMORA_PLATFORM_WINDOWS)
#include <windows.h>

#include <cstddef>

// Appends four lower-case hexadecimal digits of rand() to the NUL-terminated wide text in a buffer
// of `capacity` characters; false, with the text unchanged, when they would not fit.
bool AppendRandomHexSuffix(wchar_t* text, size_t capacity);

// The pixel format the plug-in asks of every window it draws into: RGBA, 32 colour and 8 depth
// bits, double-buffered OpenGL drawing to a window.
PIXELFORMATDESCRIPTOR WindowPixelFormat();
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
  // Loads the GL entry points that the platform does not link directly, for the context current on
  // the calling thread; false when they cannot be used.
  bool loadEntryPoints();

private:
#if defined(VELMORA_PLATFORM_WINDOWS)
  static constexpr size_t NameLength = 32;
  HANDLE frameMutex = nullptr;
  HWND window = nullptr;
  HDC deviceContext = nullptr;
  HGLRC glContext = nullptr;
  wchar_t className[NameLength] = {};
  wchar_t windowName[NameLength] = {};
#else
  pthread_mutex_t frameMutex;
  pthread_mutexattr_t mutexAttributes;
  CGLContextObj context = nullptr;
  CGLContextObj savedContext = nullptr;
#endif
};
