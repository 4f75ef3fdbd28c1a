// The Windows body of the plug-in object's options window.
#include "AEVelmora2.h"

#include "DrawOptionsFrame.h"

// The window keeps its own values and touches no plug-in state: one frame into the caller's window.
void AEVelmora2::showOptions(void* window) { DrawOptionsFrame(static_cast<HWND>(window)); }
