#pragma once

#include "AE_Effect.h"

#include <functional>
#include <utility>

namespace hostsim {

// How a callback misbehaves. Functions that return a pointer or a handle return null instead of
// the error; throwBadAlloc throws std::bad_alloc into the plug-in, as a host that ran out of
// memory inside its C++ code might.
struct Fault {
  PF_Err error = PF_Err_INTERNAL_STRUCT_DAMAGED;  // PF_Err_NONE: the call does its work
  bool throwBadAlloc = false;
  std::function<void()> during;  // runs inside the call first (a command sent from within, ...)
  int skip = 0;                  // calls that pass before the fault strikes
  int times = -1;                // calls it strikes then; -1: every one

  static Fault Error(PF_Err code) {
    Fault f;
    f.error = code;
    return f;
  }
  static Fault BadAlloc() {
    Fault f;
    f.throwBadAlloc = true;
    return f;
  }
  static Fault Run(std::function<void()> action) {
    Fault f;
    f.error = PF_Err_NONE;
    f.during = std::move(action);
    return f;
  }
  Fault& after(int calls) {
    skip = calls;
    return *this;
  }
  Fault& only(int calls) {
    times = calls;
    return *this;
  }
};

}  // namespace hostsim
