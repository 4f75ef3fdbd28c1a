// GLUT's bitmap fonts; on Linux freeglut provides them. glutInit is the stand-in's, which leaves
// GLUT uninitialised where freeglut would end the process (no X display).
#pragma once
#include <OpenGL/gl.h>
#include <GL/freeglut.h>

extern "C" void CompatMacGlutInit(int* argc, char** argv);
#define glutInit CompatMacGlutInit
