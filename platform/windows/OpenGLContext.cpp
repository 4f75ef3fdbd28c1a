// The Windows body of the plug-in's GL context: a WGL context on a hidden window of its own, and a
// Win32 mutex as the frame mutex.
#include "OpenGLContext.h"

#include "GL.h"

#include <GL/wglew.h>

#include <cstdlib>
#include <cwchar>

bool AppendRandomHexSuffix(wchar_t* text, size_t capacity) {
  if (!text || capacity == 0) return false;
  const size_t length = wcsnlen(text, capacity);
  if (length >= capacity || capacity - length < 5) return false;  // four digits and the NUL
  // The Windows runtime's rand() stays below 0x8000; a runtime with a larger range is brought into
  // the same one, so the suffix is always four digits.
  std::swprintf(text + length, capacity - length, L"%04x", unsigned(std::rand()) & 0x7FFFu);
  return true;
}

PIXELFORMATDESCRIPTOR WindowPixelFormat() {
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.iPixelType = PFD_TYPE_RGBA;
  format.cColorBits = 32;
  format.cDepthBits = 8;
  format.iLayerType = PFD_MAIN_PLANE;
  return format;
}

namespace {

template <size_t N>
void SetName(wchar_t (&name)[N], const wchar_t* prefix) {
  std::swprintf(name, N, L"%ls", prefix);
  AppendRandomHexSuffix(name, N);
}

}  // namespace

OpenGLContext::OpenGLContext() { frameMutex = CreateMutexW(nullptr, FALSE, nullptr); }

// Only the mutex goes: context, window and class are left to the end of the process, and the
// random names keep a module loaded again from meeting them.
OpenGLContext::~OpenGLContext() {
  if (frameMutex) CloseHandle(frameMutex);
}

int OpenGLContext::init(bool) {
  try {
    // A second init replaces the first context instead of leaking it.
    if (glContext) release();

    std::srand(GetTickCount());
    SetName(className, L"Velmora2_Class");
    SetName(windowName, L"OpenGL_WND");

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = className;
    if (!RegisterClassExW(&windowClass)) throw OpenGLFault{NoPixelFormat};

    window = CreateWindowExW(0, className, windowName, 0, 0, 0, 640, 360, nullptr, nullptr, nullptr, nullptr);
    if (!window) {
      UnregisterClassW(className, nullptr);
      throw OpenGLFault{NoPixelFormat};
    }

    deviceContext = GetDC(window);
    const PIXELFORMATDESCRIPTOR format = WindowPixelFormat();
    // Failures here show later, as a makeCurrent that fails.
    SetPixelFormat(deviceContext, ChoosePixelFormat(deviceContext, &format), &format);
    glContext = wglCreateContext(deviceContext);
    wglMakeCurrent(deviceContext, glContext);
    return Ok;
  } catch (const OpenGLFault& fault) {
    return fault.code;
  }
}

int OpenGLContext::release() {
  try {
    if (glContext) {
      wglMakeCurrent(nullptr, nullptr);
      if (!wglDeleteContext(glContext)) throw OpenGLFault{NotDestroyed};
      glContext = nullptr;
    }
    if (deviceContext) {
      ReleaseDC(window, deviceContext);
      deviceContext = nullptr;
    }
    // The window goes with its context: a second global set-up makes a window of its own, and
    // each cycle would otherwise keep one more, pixels included. Its class can go then too.
    if (window) {
      DestroyWindow(window);
      window = nullptr;
    }
    UnregisterClassW(className, nullptr);
    return Ok;
  } catch (const OpenGLFault& fault) {
    return fault.code;
  }
}

void OpenGLContext::flip() { SwapBuffers(deviceContext); }

// WGL takes a null context as "make none current" and reports success: without a context of
// its own, making it current has failed.
int OpenGLContext::makeCurrent() { return glContext && wglMakeCurrent(deviceContext, glContext) ? Ok : NotCurrent; }

void OpenGLContext::releaseCurrent() { wglMakeCurrent(deviceContext, nullptr); }

bool OpenGLContext::lockFrame() {
  const DWORD result = WaitForSingleObject(frameMutex, INFINITE);
  // A thread ended holding the frame. The wait made this thread the owner; the frame counts as not
  // taken, so the mutex is given back at once instead of being held for good.
  if (result == WAIT_ABANDONED) ReleaseMutex(frameMutex);
  return result == WAIT_OBJECT_0;
}

void OpenGLContext::releaseFrame() { ReleaseMutex(frameMutex); }

bool OpenGLContext::loadEntryPoints() {
  if (glewContextInit() != GLEW_OK) return false;
  wglewContextInit();
  return true;
}
