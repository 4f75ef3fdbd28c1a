// The options window: one frame of its immediate-mode interface, drawn into a window whose OpenGL
// context the caller made current.
#pragma once

#include <windows.h>

void DrawOptionsFrame(HWND window);

// The GL context the window's frames were drawn in is about to go: what the options window made in
// it is given back. Called with that context current, or with none current when it can no longer
// be made current (its objects then go with it); the window's next frame, in whatever context is
// current then, makes them anew.
void ReleaseOptionsFrame(HWND window);
