// GLEW's Windows entry points over Debian's GLEW, which is built for GLX: its glewInit loads the
// GL part and then asks for a GLX display, which a WGL context does not have.
#include <GL/wglew.h>

#include <windows.h>

extern "C" {

GLenum glewContextInit(void) {
  const GLenum result = glewInit();
  // Both answers come from the GLX part, after the GL part loaded.
  if (result == GLEW_ERROR_NO_GLX_DISPLAY || result == GLEW_ERROR_GLX_VERSION_11_ONLY) return GLEW_OK;
  return result;
}

// The WGL extensions: none is offered beyond the core calls, so there is nothing to load; a
// context must be current, as GLEW asks.
GLenum wglewContextInit(void) { return wglGetCurrentContext() ? GLEW_OK : GLEW_ERROR_NO_GL_VERSION; }

}  // extern "C"
