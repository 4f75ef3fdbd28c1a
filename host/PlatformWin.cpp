// The Windows flavour of the entry point's platform pieces: an unnamed Win32 mutex, no GL context
// kept for the caller, and the module's instance handle from the host.
#include "Platform.h"

#include "AE_EffectCB.h"

#include <windows.h>

namespace Platform {

// The mutex's handle lives in a heap cell of its own, made once and never freed.
struct GlobalMutex {
  HANDLE handle;
};

GlobalMutex* CreateGlobalMutex() { return new GlobalMutex{CreateMutexW(nullptr, FALSE, nullptr)}; }

EntryLock::EntryLock(GlobalMutex* mutex) : mutex(mutex) {
  // A mutex whose owner ended without releasing it is ours now all the same, and is released as
  // usual. A wait that failed took nothing, so nothing is released for it.
  const DWORD wait = WaitForSingleObject(mutex->handle, INFINITE);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) this->mutex = nullptr;
}

EntryLock::~EntryLock() {
  if (mutex) ReleaseMutex(mutex->handle);
}

// The plug-in unbinds its own context whenever it lets go of the frame, so nothing is kept here.
CallerGLContext::CallerGLContext() = default;

CallerGLContext::~CallerGLContext() = default;

void QueryPluginLocation(PF_InData* in_data, PluginLocation& location) {
  in_data->utils->get_platform_data(in_data->effect_ref, PF_PlatData_INSTANCE_HANDLE, &location.bundle);
}

}  // namespace Platform
