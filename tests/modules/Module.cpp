// A module for the tests of the Windows flavour: one exported function that names it, and a static
// initialiser that tells the environment when its code ran.
#include <cstdlib>

namespace {
const int s_ran = setenv("VELMORA_TEST_MODULE_RAN", VELMORA_MODULE_NAME, 1);
}

extern "C" __attribute__((visibility("default"))) const char* ModuleName() {
  return s_ran == 0 ? VELMORA_MODULE_NAME : "";
}
