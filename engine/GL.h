// The one place that chooses the OpenGL headers of the flavour being built.
#pragma once

#if defined(VELMORA_PLATFORM_WINDOWS)
#include <GL/glew.h>
#else
#include <OpenGL/gl.h>
#include <OpenGL/glext.h>
#endif
