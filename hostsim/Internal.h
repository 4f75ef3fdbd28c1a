// Pieces the host's callbacks and suites share inside hostsim.
#pragma once

#include "HostSim.h"

namespace hostsim {

PF_Handle HostNewHandle(A_u_longlong size);
void* HostLockHandle(PF_Handle handle);
void HostUnlockHandle(PF_Handle handle);
void HostDisposeHandle(PF_Handle handle);
A_u_longlong HostGetHandleSize(PF_Handle handle);
PF_Err ResizeHandle(A_u_longlong size, PF_Handle* handle);

// The suites of workspace panels (Panels.cpp).
extern const AEGP_WorkspacePanelSuite1 s_WorkspacePanelSuite;
extern const PF_AppSuite6 s_AppSuite;

// Suites held by the calling thread, so that a command that keeps one is noticed.
void NoteSuiteAcquired();
void NoteSuiteReleased();

}  // namespace hostsim
