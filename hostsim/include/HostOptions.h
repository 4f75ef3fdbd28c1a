// The host as a test or the command line sets it up: the application it acts as, the
// composition, and how it keeps its records.
#pragma once

#include "AE_Effect.h"
#include "App.h"

#include <chrono>

namespace hostsim {

// The composition (After Effects) or sequence (Premiere Pro) the effect's layer sits in.
struct Composition {
  A_long width = 1920;
  A_long height = 1080;
  A_Ratio pixelAspect{1, 1};
};

struct HostOptions {
  App app = App::AfterEffects;
  Composition composition;
  PF_SpecVersion version{13, 28};  // the effect-interface version the host reports
  // macOS bundles: selector 6 answers with a bundle reference; false answers null, so the
  // plug-in asks for its path (selector 2).
  bool bundleReference = true;
  // Every callback waits this long, so that commands overlapping in time would show.
  std::chrono::microseconds callbackDelay{0};
  // Where the container window of a workspace panel goes on the screen, and its size.
  struct PanelPlace {
    A_long x = 40, y = 30, width = 320, height = 240;
  } panelPlace;
  // The records keep every callback, suite request, checkout and UI update. A long run of
  // frames turns this off, so that the host's own memory stays flat.
  bool log = true;
  // A save as After Effects makes it (sequenceFlatten): the host keeps the flat data in place of
  // the instance's own, disposes the instance's handle without a SEQUENCE_SETDOWN for it, and has
  // the flat data made into an instance again (SEQUENCE_RESETUP) before it uses the instance.
  // False keeps the instance's own data, as Premiere Pro does; the tests of the flatten command
  // itself need it.
  bool dropUnflattened = true;
};

}  // namespace hostsim
