#pragma once

#include "IPlugin.h"

// Holds the frame lock for a scope when it could be taken, and releases it on every way out.
class FrameLockGuard {
public:
  explicit FrameLockGuard(IPlugin& plugin) : plugin(plugin), locked(plugin.lockFrame()) {}
  ~FrameLockGuard() {
    if (locked) plugin.releaseFrame();
  }
  FrameLockGuard(const FrameLockGuard&) = delete;
  FrameLockGuard& operator=(const FrameLockGuard&) = delete;

  bool isLocked() const { return locked; }

private:
  IPlugin& plugin;
  bool locked;
};
