// The macOS flavour of the entry point's platform pieces: a recursive POSIX mutex, CGL's current
// context, and the bundle reference or path from the host.
#include "Platform.h"

#include "AE_EffectCB.h"

#include <OpenGL/OpenGL.h>
#include <pthread.h>

namespace Platform {

struct GlobalMutex {
  pthread_mutex_t mutex;
  pthread_mutexattr_t attributes;
};

GlobalMutex* CreateGlobalMutex() {
  auto* created = new GlobalMutex;
  pthread_mutexattr_init(&created->attributes);
  pthread_mutexattr_settype(&created->attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&created->mutex, &created->attributes);
  return created;
}

EntryLock::EntryLock(GlobalMutex* mutex) : mutex(mutex) { pthread_mutex_lock(&mutex->mutex); }

EntryLock::~EntryLock() { pthread_mutex_unlock(&mutex->mutex); }

CallerGLContext::CallerGLContext() : saved(CGLGetCurrentContext()) {}

CallerGLContext::~CallerGLContext() { CGLSetCurrentContext(static_cast<CGLContextObj>(saved)); }

void QueryPluginLocation(PF_InData* in_data, PluginLocation& location) {
  in_data->utils->get_platform_data(in_data->effect_ref, PF_PlatData_BUNDLE_REF, &location.bundle);
  if (!location.bundle) {
    in_data->utils->get_platform_data(in_data->effect_ref, PF_PlatData_EXE_FILE_PATH, location.path);
    // The engine reads the path up to its NUL: one is always there, whatever the host wrote.
    location.path[sizeof location.path - 1] = '\0';
  }
}

}  // namespace Platform
