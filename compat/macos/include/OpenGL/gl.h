// The OpenGL 2.1 compatibility API with the extensions the macOS framework exports
// (framebuffer objects, pixel buffers, texture swizzle). On Linux: Mesa through GLVND.
#pragma once
#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/gl.h>
#include <GL/glext.h>
