/*
 * Exports the macOS header's glutInit, skipped when no GLX display exists.
 */
#include "GlutInit.h"

extern "C" void CompatMacGlutInit(int* argc, char** argv) { velmora::compat::GlutInitWhereDisplayed(argc, argv); }
