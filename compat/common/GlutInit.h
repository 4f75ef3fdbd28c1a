// glutInit as both stand-ins offer it. freeglut on Linux ends the process when glutInit finds no
// X display (or one without GLX), where the platforms' GLUT would not; so the display is asked
// first, and without one GLUT stays uninitialised (GLUT_INIT_STATE 0) and draws nothing.
#pragma once

#include <GL/freeglut.h>
#include <X11/Xlib.h>

// The stand-ins' GLUT headers name their own glutInit; here it is freeglut's.
#undef glutInit

namespace velmora::compat {

inline void GlutInitWhereDisplayed(int* argc, char** argv) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return;
  int opcode = 0, event = 0, error = 0;
  // The probe stays connected until glutInit has its own connection: an X server resets when its
  // last client leaves and refuses connections meanwhile.
  if (XQueryExtension(display, "GLX", &opcode, &event, &error)) glutInit(argc, argv);
  XCloseDisplay(display);
}

}  // namespace velmora::compat
