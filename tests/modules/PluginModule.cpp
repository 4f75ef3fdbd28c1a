// A plug-in module with the engine's Windows flavour inside: its entry point sets the engine up
// from the module's own instance handle, as the host adapter does, and answers with the version.
#include "IPlugin.h"

extern "C" __attribute__((visibility("default"))) int EntryPointFunc(int, void*, void*, void*, void*, void* extra) {
  IPlugin* plugin = GetPlugin(0);
  return plugin->globalSetup(extra, nullptr) ? int(plugin->getVersion()) : -1;
}

// Built with default visibility, yet not exported: the module's export list names EntryPointFunc alone.
extern "C" __attribute__((visibility("default"))) int NotExported() { return 1; }
