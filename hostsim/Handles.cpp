// The host's handles: memory it makes for the plug-in, which the plug-in locks, unlocks and
// disposes of through the host's callbacks. A disposed handle stays known, so that a plug-in that
// follows it afterwards finds null rather than freed memory.
#include "Host.h"

#include <cstdlib>
#include <memory>
#include <string>

namespace hostsim {

namespace {

// The largest handle the host makes; a larger request fails as an allocation would.
constexpr A_u_longlong MaxHandleSize = A_u_longlong(1) << 30;

}  // namespace

PF_Handle Host::newHandle(A_u_longlong size) {
  if (size > MaxHandleSize) return nullptr;
  auto record = std::make_unique<HandleRecord>();
  record->size = size;
  if (size) {
    record->bytes = std::calloc(1, size_t(size));
    if (!record->bytes) return nullptr;
  }
  PF_Handle handle = &record->bytes;
  std::lock_guard lock(mutex);
  handles.emplace(handle, std::move(record));
  return handle;
}

Host::HandleRecord* Host::findLive(PF_Handle handle, const char* operation) {
  auto found = handles.find(handle);
  if (found == handles.end()) {
    problems.push_back(std::string(operation) + ": a handle the host never made");
    return nullptr;
  }
  if (!found->second->live) {
    problems.push_back(std::string(operation) + ": a handle that was already disposed");
    return nullptr;
  }
  return found->second.get();
}

void* Host::lockHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_lock_handle");
  if (!record) return nullptr;
  ++record->locks;
  return record->bytes;
}

void Host::unlockHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_unlock_handle");
  if (!record) return;
  // Unlocking a handle that is not locked does nothing, as with the host's own handles.
  if (record->locks > 0) --record->locks;
}

void Host::disposeHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_dispose_handle");
  if (!record) return;
  // The record stays, so that a plug-in following the handle afterwards finds null, not freed memory.
  std::free(record->bytes);
  record->bytes = nullptr;
  record->live = false;
  instances.erase(handle);
  if (global == handle) global = nullptr;
}

bool Host::isLive(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  return found != handles.end() && found->second->live;
}

A_u_longlong Host::handleSize(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  return found != handles.end() && found->second->live ? found->second->size : 0;
}

std::vector<uint8_t> Host::handleBytes(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  if (found == handles.end() || !found->second->live || !found->second->bytes) return {};
  const auto* bytes = static_cast<const uint8_t*>(found->second->bytes);
  return std::vector<uint8_t>(bytes, bytes + found->second->size);
}

size_t Host::liveHandleCount() const {
  std::lock_guard lock(mutex);
  size_t n = 0;
  for (const auto& [handle, record] : handles) n += record->live;
  return n;
}

}  // namespace hostsim
