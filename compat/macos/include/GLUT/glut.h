// GLUT's bitmap fonts; on Linux freeglut provides them.
#pragma once
#include <OpenGL/gl.h>
#include <GL/freeglut.h>
