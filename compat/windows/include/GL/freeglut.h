// freeglut as the Windows build uses it, over Debian's. glutInit is the stand-in's, which leaves
// GLUT uninitialised where freeglut would end the process (no X display).
#pragma once
#include_next <GL/freeglut.h>

extern "C" void CompatWinGlutInit(int* argc, char** argv);
#define glutInit CompatWinGlutInit
