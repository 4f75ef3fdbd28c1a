// What the entry point does differently on each system: the process-wide lock, the caller's GL
// context around a command, and where the plug-in learns its own location.
#pragma once

#include "AE_Effect.h"

namespace Platform {

// The lock every command holds. Recursive, so that a command reaching the entry point again on
// its own thread does not wait for itself. Made once, never destroyed.
struct GlobalMutex;
GlobalMutex* CreateGlobalMutex();

class EntryLock {
public:
  explicit EntryLock(GlobalMutex* mutex);
  ~EntryLock();
  EntryLock(const EntryLock&) = delete;
  EntryLock& operator=(const EntryLock&) = delete;

private:
  GlobalMutex* mutex;
};

// macOS: the GL context current on the calling thread when a command comes in is made current
// again when it leaves, whatever the command did. Windows: nothing; the plug-in unbinds its
// own context whenever it releases the frame lock.
class CallerGLContext {
public:
  CallerGLContext();
  ~CallerGLContext();
  CallerGLContext(const CallerGLContext&) = delete;
  CallerGLContext& operator=(const CallerGLContext&) = delete;

private:
  // Unused by the Windows flavour, which restores nothing.
  [[maybe_unused]] void* saved = nullptr;
};

// The plug-in's location for the engine's global set-up: macOS, the bundle reference, or the
// bundle's path when the host gives no reference; Windows, the module's instance handle.
struct PluginLocation {
  void* bundle = nullptr;
  char path[PF_PLATFORM_PATH_BYTES] = {};
};
void QueryPluginLocation(PF_InData* in_data, PluginLocation& location);

}  // namespace Platform
