// The basic suite and the suites the host offers, by name and version. A suite offered to one
// application only is missing under the other, as in the real hosts; any suite can also be
// withheld for a test.
#include "Drawing.h"
#include "Internal.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace hostsim {

namespace {

// ---- "PF Handle Suite" 2 --------------------------------------------------------------------

const PF_HandleSuite2 s_HandleSuite = {HostNewHandle,     HostLockHandle,    HostUnlockHandle,
                                       HostDisposeHandle, HostGetHandleSize, ResizeHandle};

// ---- "AEGP Utility Suite" 7 -----------------------------------------------------------------

A_Err ReportInfo(AEGP_PluginID, const A_char* info) {
  Host& host = Host::Current();
  if (!info) return A_Err_PARAMETER;
  host.message(info);
  return A_Err_NONE;
}

A_Err StartUndoGroup(const A_char*) { return A_Err_NONE; }

A_Err EndUndoGroup() { return A_Err_NONE; }

A_Err RegisterWithAEGP(AEGP_GlobalRefcon refcon, const A_char* name, AEGP_PluginID* id) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::RegisterWithAEGP);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!name || !id) {
    host.violation("AEGP_RegisterWithAEGP: no name or no place for the plug-in id");
    return A_Err_PARAMETER;
  }
  *id = host.registerPlugin(name, refcon);
  return A_Err_NONE;
}

const AEGP_UtilitySuite7 s_UtilitySuite = {ReportInfo, StartUndoGroup, EndUndoGroup, RegisterWithAEGP};

// ---- "PF Pixel Format Suite" 1 --------------------------------------------------------------

PF_Err AddSupportedPixelFormat(PF_ProgPtr effect_ref, PrPixelFormat format) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::AddSupportedPixelFormat);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  host.pixelFormatAdded(format);
  return PF_Err_NONE;
}

PF_Err ClearSupportedPixelFormats(PF_ProgPtr effect_ref) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::ClearSupportedPixelFormats);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  host.pixelFormatsCleared();
  return PF_Err_NONE;
}

PF_Err GetPixelFormat(PF_EffectWorld*, PrPixelFormat* format) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetPixelFormat);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (format) *format = PF_PixelFormat_INVALID;
  host.violation("GetPixelFormat: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

const PF_PixelFormatSuite1 s_PixelFormatSuite = {AddSupportedPixelFormat, ClearSupportedPixelFormats, GetPixelFormat};

// ---- "PF Param Utils Suite" 1, 2, 3 ---------------------------------------------------------

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::UpdateParamUI);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  return host.updateParamUI(index, def);
}

PF_Err GetCurrentState(PF_ProgPtr, PF_ParamIndex, const A_Time*, const A_Time*, PF_State*) {
  Host::Current().violation("PF_GetCurrentState: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err AreStatesIdentical(PF_ProgPtr, const PF_State*, const PF_State*, A_Boolean*) {
  Host::Current().violation("PF_AreStatesIdentical: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

const PF_ParamUtilsSuite1 s_ParamUtilsSuite1 = {UpdateParamUI};
const PF_ParamUtilsSuite2 s_ParamUtilsSuite2 = {UpdateParamUI, GetCurrentState};
const PF_ParamUtilsSuite3 s_ParamUtilsSuite3 = {UpdateParamUI, GetCurrentState, AreStatesIdentical};

// ---- "AE Plugin Helper Suite2" 2 ------------------------------------------------------------

PF_Err GetHelperVersion(A_long* version) {
  if (!version) return PF_Err_BAD_CALLBACK_PARAM;
  *version = 2;
  return PF_Err_NONE;
}

PF_Err SetCustomUICapability(A_long capability) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::SetCustomUICapability);
  if (const Fault* fault = scope.fault()) return fault->error;
  host.customUICapability(capability);
  return PF_Err_NONE;
}

const PF_PluginHelperSuite2 s_PluginHelperSuite = {GetHelperVersion, SetCustomUICapability};

// ---- "PF ColorParamSuite" 1 -----------------------------------------------------------------

// A colour parameter's value as floats, from the record the plug-in holds.
PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef* def, PF_PixelFloat* color) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetFloatingPointColor);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref) || !def || !color || def->param_type != PF_Param_COLOR) {
    host.violation("PF_GetFloatingPointColorFromColorDef: no colour parameter record, or no place for the colour");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const PF_Pixel& c = def->u.cd.value;
  *color = {float(c.alpha) / 255.0f, float(c.red) / 255.0f, float(c.green) / 255.0f, float(c.blue) / 255.0f};
  return PF_Err_NONE;
}

const PF_ColorParamSuite1 s_ColorParamSuite = {GetFloatingPointColorFromColorDef};

// ---- The table ------------------------------------------------------------------------------

enum Apps { AfterEffects = 1, Premiere = 2, Both = 3 };

struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* table;
  int apps;
};

const SuiteEntry s_Suites[] = {
    {kPFHandleSuite, kPFHandleSuiteVersion2, &s_HandleSuite, Both},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &s_UtilitySuite, AfterEffects},
    {kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, &s_PixelFormatSuite, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &s_ParamUtilsSuite1, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &s_ParamUtilsSuite2, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &s_ParamUtilsSuite3, Both},
    {kAEPluginHelperSuite2, kAEPluginHelperSuite2Version2, &s_PluginHelperSuite, AfterEffects},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &s_ColorParamSuite, Both},
    {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &EffectCustomUISuiteTable, Both},
    {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &DrawbotSuiteTable, Both},
    {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &SupplierSuiteTable, Both},
    {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1, &SurfaceSuiteTable, Both},
    {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &PathSuiteTable, Both},
    {kAEGPWorkspacePanelSuite, kAEGPWorkspacePanelSuiteVersion1, &s_WorkspacePanelSuite, AfterEffects},
    {kPFAppSuite, kPFAppSuiteVersion6, &s_AppSuite, AfterEffects},
};

const SuiteEntry* Find(const Host& host, const char* name, int32_t version) {
  const int app = host.premiere() ? Premiere : AfterEffects;
  for (const SuiteEntry& entry : s_Suites) {
    if (entry.version == version && (entry.apps & app) && std::strcmp(entry.name, name) == 0)
      return host.suiteOffered(name) ? &entry : nullptr;
  }
  return nullptr;
}

// ---- The basic suite ------------------------------------------------------------------------

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  Host& host = Host::Current();
  if (!suite) return kSPBadParameterError;
  *suite = nullptr;
  if (!name) return kSPBadParameterError;
  const SuiteEntry* entry = Find(host, name, version);
  host.suiteAcquired(name, version, entry != nullptr);
  if (!entry) return kSPSuiteNotFoundError;
  *suite = entry->table;
  NoteSuiteAcquired();
  return kSPNoError;
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  Host& host = Host::Current();
  if (!name) return kSPBadParameterError;
  if (!host.suiteReleased(name, version)) return kSPBadParameterError;
  NoteSuiteReleased();
  return kSPNoError;
}

SPBoolean IsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

SPErr AllocateBlock(size_t size, void** block) {
  if (!block) return kSPBadParameterError;
  *block = std::malloc(size ? size : 1);
  return *block ? kSPNoError : kSPBadParameterError;
}

SPErr FreeBlock(void* block) {
  std::free(block);
  return kSPNoError;
}

SPErr ReallocateBlock(void* block, size_t size, void** newBlock) {
  if (!newBlock) return kSPBadParameterError;
  *newBlock = std::realloc(block, size ? size : 1);
  return *newBlock ? kSPNoError : kSPBadParameterError;
}

SPErr Undefined() { return kSPBadParameterError; }

}  // namespace

SPBasicSuite* BasicSuite() {
  static SPBasicSuite suite = {AcquireSuite, ReleaseSuite, IsEqual, AllocateBlock, FreeBlock, ReallocateBlock,
                               Undefined};
  return &suite;
}

}  // namespace hostsim
