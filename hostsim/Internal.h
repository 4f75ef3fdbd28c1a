// Pieces the host's callbacks and suites share inside hostsim.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"

#include <cstring>
#include <string>

namespace hostsim {

class Frame;
class Host;
class World;
struct FrameSettings;

// A text that ends within its field.
inline bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

PF_Handle HostNewHandle(A_u_longlong size);
void* HostLockHandle(PF_Handle handle);
void HostUnlockHandle(PF_Handle handle);
void HostDisposeHandle(PF_Handle handle);
A_u_longlong HostGetHandleSize(PF_Handle handle);
PF_Err ResizeHandle(A_u_longlong size, PF_Handle* handle);

// The suites of workspace panels (Panels.cpp).
extern const AEGP_WorkspacePanelSuite1 s_WorkspacePanelSuite;
extern const PF_AppSuite6 s_AppSuite;

// Suites held and parameters checked out by the calling thread, so that a command that keeps
// one is noticed.
void NoteSuiteAcquired();
void NoteSuiteReleased();
void NoteParamCheckedOut();
void NoteParamCheckedIn();

// A world record the plug-in handed to the host: the world the host made that it describes, or
// null with a violation saying where ("copy: the source") and what is wrong with it.
const World* CheckedWorld(Host& host, const std::string& where, const PF_LayerDef* record);

// The in-data of a command as the settings of a frame give it: time and downsampling.
void ApplySettings(PF_InData& in, const FrameSettings& settings);

// The frame being rendered on the calling thread, and its input layer; null outside frames.
Frame* CurrentFrame();
const World* CurrentInput();

// Suites kept in files of their own.
const PF_ColorParamSuite1& ColorParamSuite();

struct EarlierFrameSuites {
  AEGP_EffectSuite3 effect;
  AEGP_LayerRenderOptionsSuite1 options;
  AEGP_RenderSuite5 render;
  AEGP_WorldSuite3 world;
  A_Err (*newEffectForEffect)(AEGP_PluginID, PF_ProgPtr, AEGP_EffectRefH*);
};
const EarlierFrameSuites& EarlierFrames();

}  // namespace hostsim
