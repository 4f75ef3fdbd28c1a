/*
 * Exports a C-linkage initialiser that passes argc and argv unchanged to GlutInitWhereDisplayed.
 */
#include "GlutInit.h"

extern "C" void CompatWinGlutInit(int* argc, char** argv) { velmora::compat::GlutInitWhereDisplayed(argc, argv); }
