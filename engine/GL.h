// The one place that chooses the OpenGL headers of the flavour being built, GLUT's included.
#pragma once

#if defined(VELMORA_PLATFORM_WINDOWS)
#include <GL/glew.h>
#include <GL/freeglut.h>
#else
#include <OpenGL/gl.h>
#include <OpenGL/glext.h>
#include <GLUT/glut.h>
#endif
