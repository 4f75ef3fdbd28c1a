// The options window: one frame of its immediate-mode interface, drawn into a window whose OpenGL
// context the caller made current.
#pragma once

#include <windows.h>

void DrawOptionsFrame(HWND window);
