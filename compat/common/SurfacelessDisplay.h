// The EGL display both platform stand-ins render on: Mesa's surfaceless platform, which needs no
// window system and still offers pbuffer surfaces.
#pragma once

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

namespace velmora::compat {

// Environment variables set for a scope where the process has none of that name, then removed: a
// value the user set stays theirs, and the process's environment is left as it was found.
class ScopedEnvironment {
public:
  ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> variables) {
    for (const auto& [name, value] : variables)
      if (!std::getenv(name) && setenv(name, value, 0) == 0) set.push_back(name);
  }
  ~ScopedEnvironment() {
    for (const char* name : set) unsetenv(name);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
  std::vector<const char*> set;
};

// One display for the process, initialised on first use and never terminated: terminating it
// would pull the contexts away from a host that shares the display.
inline EGLDisplay SurfacelessDisplay() {
  static EGLDisplay display = [] {
    // The platforms' legacy GLSL compilers accept texture2DLod in a fragment shader without its
    // #extension line, and that line after the functions the engine puts before the author's
    // source; Mesa does with these driver options, which it reads when the display is
    // initialised. MESA_DEBUG=silent keeps it from announcing them on standard error.
    const ScopedEnvironment driverOptions{{"force_glsl_extensions_warn", "true"},
                                          {"allow_glsl_extension_directive_midshader", "true"},
                                          {"MESA_DEBUG", "silent"}};
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return EGL_NO_DISPLAY;
    EGLDisplay d = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (d == EGL_NO_DISPLAY) return EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(d, &major, &minor)) return EGL_NO_DISPLAY;
    return d;
  }();
  return display;
}

// Test knobs of the stand-ins: set to anything but "0" to simulate a machine that lacks something.
inline bool KnobSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0;
}

// The context attributes of every context the stand-ins make: OpenGL 2.1 or later, compatibility
// profile, so that both flavours render on the same kind of context.
inline const EGLint* CompatibilityContextAttributes() {
  static const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                      2,
                                      EGL_CONTEXT_MINOR_VERSION,
                                      1,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                      EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                      EGL_NONE};
  return attributes;
}

}  // namespace velmora::compat
