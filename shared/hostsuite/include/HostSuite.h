// A suite acquired straight from the host's basic suite, for the length of a scope: released on
// every way out, exceptions included, and only when it was acquired.
#pragma once

#include "AE_Effect.h"
#include "SPBasic.h"

#include <cstdint>

template <class Suite>
class HostSuite {
public:
  HostSuite(const SPBasicSuite* basic, const char* name, int32_t version) : basic(basic), name(name), version(version) {
    const void* acquired = nullptr;
    if (basic && basic->AcquireSuite(name, version, &acquired) == kSPNoError) {
      if (acquired)
        suite = static_cast<const Suite*>(acquired);
      else  // granted, yet no table to call: given back at once, as the host counted it out
        basic->ReleaseSuite(name, version);
    }
  }
  ~HostSuite() {
    if (suite) basic->ReleaseSuite(name, version);
  }
  HostSuite(const HostSuite&) = delete;
  HostSuite& operator=(const HostSuite&) = delete;

  explicit operator bool() const { return suite != nullptr; }
  const Suite* operator->() const { return suite; }

private:
  const SPBasicSuite* basic;
  const char* name;
  int32_t version;
  const Suite* suite = nullptr;
};

// As HostSuite, for the suites without which a command cannot go on: a missing one throws the
// host's missing-suite code (A_Err_MISSING_SUITE).
template <class Suite>
class RequiredSuite : public HostSuite<Suite> {
public:
  RequiredSuite(const SPBasicSuite* basic, const char* name, int32_t version) : HostSuite<Suite>(basic, name, version) {
    if (!*this) throw int(A_Err_MISSING_SUITE);
  }
};
