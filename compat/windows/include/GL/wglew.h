// GLEW's two initialisers of the Windows build: the GL part (entry points, versions and extensions
// of the current context) and the WGL part. Linux stand-in over Debian's GLEW.
#pragma once

#include <GL/glew.h>

#ifdef __cplusplus
extern "C" {
#endif

GLenum glewContextInit(void);
GLenum wglewContextInit(void);

#ifdef __cplusplus
}
#endif
