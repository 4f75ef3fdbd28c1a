// The macOS body of the plug-in object's options window: this build has none.
#include "AEVelmora2.h"

void AEVelmora2::showOptions(void*) {}
