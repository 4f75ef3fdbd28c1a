// The basic suite and the suites the host offers, by name and version. A suite offered to one
// application only is missing under the other, as in the real hosts; any suite can also be
// withheld for a test.
#include "Callbacks.h"
#include "Drawing.h"
#include "Host.h"
#include "Internal.h"
#include "World.h"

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
  // No Scope here, so no fault can be set for this call; a null text fails without a violation.
  Host& host = Host::Current();
  if (!info) return A_Err_PARAMETER;
  host.message(info);
  return A_Err_NONE;
}

// Undo groups are accepted and ignored.
A_Err StartUndoGroup(const A_char*) { return A_Err_NONE; }

A_Err EndUndoGroup() { return A_Err_NONE; }

// The pattern of most callbacks below: a Scope for this callback is opened first, and a fault it
// reports is returned before any argument is checked, so a set fault wins over bad arguments.
A_Err RegisterWithAEGP(AEGP_GlobalRefcon refcon, const A_char* name, AEGP_PluginID* id) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::RegisterWithAEGP);
  if (const Fault* fault = scope.fault()) return fault->error;
  // Bad arguments are reported as a violation as well as returned as an error.
  if (!name || !id) {
    host.violation("AEGP_RegisterWithAEGP: no name or no place for the plug-in id");
    return A_Err_PARAMETER;
  }
  *id = host.registerPlugin(name, refcon);
  return A_Err_NONE;
}

// Positional initialisation: the functions must stand in the order of the suite's members.
const AEGP_UtilitySuite7 s_UtilitySuite = {ReportInfo, StartUndoGroup, EndUndoGroup, RegisterWithAEGP};

// ---- "PF Pixel Format Suite" 1 --------------------------------------------------------------

PF_Err AddSupportedPixelFormat(PF_ProgPtr effect_ref, PrPixelFormat format) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::AddSupportedPixelFormat);
  if (const Fault* fault = scope.fault()) return fault->error;
  // A reference the host never handed out fails without a violation, unlike a missing out pointer
  // elsewhere.
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  host.pixelFormatAdded(format);
  return PF_Err_NONE;
}

// Same checks as AddSupportedPixelFormat; the host is told the list of formats was emptied.
PF_Err ClearSupportedPixelFormats(PF_ProgPtr effect_ref) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::ClearSupportedPixelFormats);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref)) return PF_Err_BAD_CALLBACK_PARAM;
  host.pixelFormatsCleared();
  return PF_Err_NONE;
}

// The format of a world the host made, as the application names it.
PF_Err WorldFormat(Host& host, const char* function, const PF_EffectWorld* world, PF_PixelFormat* format) {
  // The out pointer is checked before the world, so a call that lacks both reports only the
  // pointer.
  if (!format) {
    host.violation(std::string(function) + ": no place for the format");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // CheckedWorld gives null for a world it does not accept, and then the call fails.
  const World* own = CheckedWorld(host, std::string(function) + ": the world", world);
  if (!own) return PF_Err_BAD_CALLBACK_PARAM;
  *format = own->pixelFormat(host.options().app);
  return PF_Err_NONE;
}

// Shares WorldFormat with the world suite's GetWorldPixelFormat, but only this one opens a Scope,
// so a fault can be set for it and not for the other.
PF_Err GetPixelFormat(PF_EffectWorld* world, PrPixelFormat* format) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetPixelFormat);
  if (const Fault* fault = scope.fault()) return fault->error;
  return WorldFormat(host, "GetPixelFormat", world, format);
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

// A stub: every call is reported as a violation and fails.
PF_Err GetCurrentState(PF_ProgPtr, PF_ParamIndex, const A_Time*, const A_Time*, PF_State*) {
  Host::Current().violation("PF_GetCurrentState: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err AreStatesIdentical(PF_ProgPtr, const PF_State*, const PF_State*, A_Boolean*) {
  Host::Current().violation("PF_AreStatesIdentical: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

// Versions 1 to 3 share their functions; each later version adds one more pointer to the earlier
// table.
const PF_ParamUtilsSuite1 s_ParamUtilsSuite1 = {UpdateParamUI};
const PF_ParamUtilsSuite2 s_ParamUtilsSuite2 = {UpdateParamUI, GetCurrentState};
const PF_ParamUtilsSuite3 s_ParamUtilsSuite3 = {UpdateParamUI, GetCurrentState, AreStatesIdentical};

// ---- "AE Plugin Helper Suite2" 2 ------------------------------------------------------------

PF_Err GetHelperVersion(A_long* version) {
  // A null pointer fails without a violation; otherwise the version is always 2.
  if (!version) return PF_Err_BAD_CALLBACK_PARAM;
  *version = 2;
  return PF_Err_NONE;
}

// Takes no effect reference, so only a fault set for this callback can make it fail.
PF_Err SetCustomUICapability(A_long capability) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::SetCustomUICapability);
  if (const Fault* fault = scope.fault()) return fault->error;
  host.customUICapability(capability);
  return PF_Err_NONE;
}

const PF_PluginHelperSuite2 s_PluginHelperSuite = {GetHelperVersion, SetCustomUICapability};

// ---- "PF Pixel Data Suite" 1 ----------------------------------------------------------------

// The pixels of a world of the asked depth; null for a world of another depth.
template <class Pixel>
PF_Err PixelData(const char* function, int bpc, PF_EffectWorld* world, PF_PixelPtr, Pixel** pixels) {
  // No Scope is opened, so none of the pixel data calls can be given a fault.
  Host& host = Host::Current();
  if (!pixels) {
    host.violation(std::string(function) + ": no place for the pointer");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *pixels = nullptr;
  const World* own = CheckedWorld(host, std::string(function) + ": the world", world);
  if (!own) return PF_Err_BAD_CALLBACK_PARAM;
  // A depth mismatch is not an error: asking get_pixel_data16 for an 8-bit world returns
  // PF_Err_NONE with a null pointer. The PF_PixelPtr argument is ignored.
  if (own->bitsPerChannel() == bpc) *pixels = static_cast<Pixel*>(world->data);
  return PF_Err_NONE;
}

// bpc is matched against bitsPerChannel(), so the float variant passes 32.
PF_Err GetPixelData8(PF_EffectWorld* world, PF_PixelPtr p, PF_Pixel8** pixels) {
  return PixelData("get_pixel_data8", 8, world, p, pixels);
}
PF_Err GetPixelData16(PF_EffectWorld* world, PF_PixelPtr p, PF_Pixel16** pixels) {
  return PixelData("get_pixel_data16", 16, world, p, pixels);
}
PF_Err GetPixelDataFloat(PF_EffectWorld* world, PF_PixelPtr p, PF_PixelFloat** pixels) {
  return PixelData("get_pixel_data_float", 32, world, p, pixels);
}

const PF_PixelDataSuite1 s_PixelDataSuite = {GetPixelData8, GetPixelData16, GetPixelDataFloat};

// ---- "PF World Suite" 2 ---------------------------------------------------------------------

PF_Err NewWorld(PF_ProgPtr, A_long, A_long, PF_Boolean, PF_PixelFormat, PF_EffectWorld*) {
  // Like the other stubs, it reports a violation and fails.
  Host::Current().violation("PF_NewWorld: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err DisposeWorld(PF_ProgPtr, PF_EffectWorld*) {
  Host::Current().violation("PF_DisposeWorld: not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

// The function name differs from GetPixelFormat's, so violations tell the two suites apart.
PF_Err GetWorldPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* format) {
  return WorldFormat(Host::Current(), "PF_GetPixelFormat", world, format);
}

const PF_WorldSuite2 s_WorldSuite = {NewWorld, DisposeWorld, GetWorldPixelFormat};

// ---- The effect's layer, composition and item (After Effects) -------------------------------

// The host's objects are tokens: addresses that name them, checked when handed back.
char s_Layer, s_Comp, s_Item;

// A handle is the address of one static char, so the only valid value of each kind is that
// address, compared by equality when handed back.
template <class H>
H Token(char& object) {
  return reinterpret_cast<H>(&object);
}

// Reports a value the host never gave as a violation, such as "AEGP_GetLayerParentComp: a layer
// the host never gave", and returns A_Err_PARAMETER.
A_Err HandBack(Host& host, bool known, const char* function, const char* what) {
  if (known) return A_Err_NONE;
  host.violation(std::string(function) + ": " + what + " the host never gave");
  return A_Err_PARAMETER;
}

// Starts the chain from layer to composition to item; each later step accepts only the token the
// step before gave out.
A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layer) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetEffectLayer);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (A_Err err = HandBack(host, host.isEffectRef(effect_ref), "AEGP_GetEffectLayer", "an effect reference"))
    return err;
  // The reference is checked before the out pointer, and a null out pointer fails without a
  // violation.
  if (!layer) return A_Err_PARAMETER;
  *layer = Token<AEGP_LayerH>(s_Layer);
  return A_Err_NONE;
}

// No Scope here, so faults can only be set at the chain's two ends.
A_Err GetLayerParentComp(AEGP_LayerH layer, AEGP_CompH* comp) {
  Host& host = Host::Current();
  if (A_Err err = HandBack(host, layer == Token<AEGP_LayerH>(s_Layer), "AEGP_GetLayerParentComp", "a layer"))
    return err;
  if (!comp) return A_Err_PARAMETER;
  *comp = Token<AEGP_CompH>(s_Comp);
  return A_Err_NONE;
}

A_Err GetItemFromComp(AEGP_CompH comp, AEGP_ItemH* item) {
  Host& host = Host::Current();
  if (A_Err err = HandBack(host, comp == Token<AEGP_CompH>(s_Comp), "AEGP_GetItemFromComp", "a composition"))
    return err;
  if (!item) return A_Err_PARAMETER;
  *item = Token<AEGP_ItemH>(s_Item);
  return A_Err_NONE;
}

// The size comes from the host's options, so every item reports the one composition's size.
A_Err GetItemDimensions(AEGP_ItemH item, A_long* width, A_long* height) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetItemDimensions);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (A_Err err = HandBack(host, item == Token<AEGP_ItemH>(s_Item), "AEGP_GetItemDimensions", "an item")) return err;
  if (!width || !height) return A_Err_PARAMETER;
  *width = host.options().composition.width;
  *height = host.options().composition.height;
  return A_Err_NONE;
}

A_Err GetItemPixelAspectRatio(AEGP_ItemH item, A_Ratio* ratio) {
  Host& host = Host::Current();
  if (A_Err err = HandBack(host, item == Token<AEGP_ItemH>(s_Item), "AEGP_GetItemPixelAspectRatio", "an item"))
    return err;
  if (!ratio) return A_Err_PARAMETER;
  *ratio = host.options().composition.pixelAspect;
  return A_Err_NONE;
}

// The second member comes from EarlierFrames(), which also supplies the last four rows of the
// table.
const AEGP_PFInterfaceSuite1 s_PFInterfaceSuite = {GetEffectLayer, EarlierFrames().newEffectForEffect};
const AEGP_LayerSuite11 s_LayerSuite = {GetLayerParentComp};
const AEGP_CompSuite9 s_CompSuite = {GetItemFromComp};
const AEGP_ItemSuite10 s_ItemSuite = {GetItemDimensions, GetItemPixelAspectRatio};

// ---- The sequence (Premiere Pro) ------------------------------------------------------------

constexpr PrTimelineID Timeline = 1;

// The single timeline id 1 is the only one GetFrameRect and GetSequencePixelAspectRatio accept.
PF_Err GetContainingTimelineID(PF_ProgPtr effect_ref, PrTimelineID* timeline) {
  Host& host = Host::Current();
  // Both checks share one violation message.
  if (!host.isEffectRef(effect_ref) || !timeline) {
    host.violation("GetContainingTimelineID: an effect reference the host never gave, or no place for the id");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *timeline = Timeline;
  return PF_Err_NONE;
}

// The shared stub: reports the function as not offered and fails.
PF_Err NotOffered(const char* function) {
  Host::Current().violation(std::string(function) + ": not offered by this host yet");
  return PF_Err_BAD_CALLBACK_PARAM;
}

PF_Err GetFilterInstanceID(PF_ProgPtr, A_long*) { return NotOffered("GetFilterInstanceID"); }
PF_Err GetMediaTimecode(PF_ProgPtr, A_long*, A_long*) { return NotOffered("GetMediaTimecode"); }
PF_Err GetClipSpeed(PF_ProgPtr, double*) { return NotOffered("GetClipSpeed"); }
PF_Err GetClipDuration(PF_ProgPtr, A_long*) { return NotOffered("GetClipDuration"); }
PF_Err GetClipStart(PF_ProgPtr, A_long*) { return NotOffered("GetClipStart"); }
PF_Err GetUnscaledClipDuration(PF_ProgPtr, A_long*) { return NotOffered("GetUnscaledClipDuration"); }
PF_Err GetUnscaledClipStart(PF_ProgPtr, A_long*) { return NotOffered("GetUnscaledClipStart"); }
PF_Err GetTrackItemStart(PF_ProgPtr, A_long*) { return NotOffered("GetTrackItemStart"); }
PF_Err GetMediaFieldType(PF_ProgPtr, A_long*) { return NotOffered("GetMediaFieldType"); }
PF_Err GetMediaFrameRate(PF_ProgPtr, PrTime*) { return NotOffered("GetMediaFrameRate"); }

// Positional, so this order must match PF_UtilitySuite3's members; only the last function works.
const PF_UtilitySuite3 s_PremiereUtilitySuite = {GetFilterInstanceID,  GetMediaTimecode,       GetClipSpeed,
                                                 GetClipDuration,      GetClipStart,           GetUnscaledClipDuration,
                                                 GetUnscaledClipStart, GetTrackItemStart,      GetMediaFieldType,
                                                 GetMediaFrameRate,    GetContainingTimelineID};

// A composition of 1920 by 1080 fills rect with {0, 0, 1080, 1920}, each cast to csSDK_int16.
PF_Err GetFrameRect(PrTimelineID timeline, prRect* rect) {
  Host& host = Host::Current();
  if (timeline != Timeline || !rect) {
    host.violation("GetFrameRect: a timeline the host never gave, or no place for the rectangle");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const Composition& c = host.options().composition;
  *rect = {0, 0, csSDK_int16(c.height), csSDK_int16(c.width)};
  return PF_Err_NONE;
}

// A pixel aspect of {1, 1} gives num = 1 and den = 1; only num is cast.
PF_Err GetSequencePixelAspectRatio(PrTimelineID timeline, csSDK_uint32* num, csSDK_uint32* den) {
  Host& host = Host::Current();
  if (timeline != Timeline || !num || !den) {
    host.violation("GetPixelAspectRatio: a timeline the host never gave, or no place for the ratio");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  const A_Ratio& r = host.options().composition.pixelAspect;
  *num = csSDK_uint32(r.num);
  *den = r.den;
  return PF_Err_NONE;
}

// Only the frame rate is a stub in this suite.
PF_Err GetFrameRate(PrTimelineID, PrTime*) { return NotOffered("GetFrameRate"); }

const PrSDKSequenceInfoSuite2 s_SequenceInfoSuite = {GetFrameRect, GetSequencePixelAspectRatio, GetFrameRate};

// ---- The table ------------------------------------------------------------------------------

enum Apps { AfterEffects = 1, Premiere = 2, Both = 3 };

// apps is a mask of Apps, so Both (3) matches either application's bit.
struct SuiteEntry {
  const char* name;
  int32_t version;
  const void* table;
  int apps;
};

// One row per name and version; a name offered in several versions, like the param utils suite,
// takes several rows.
const SuiteEntry s_Suites[] = {
    {kPFHandleSuite, kPFHandleSuiteVersion2, &s_HandleSuite, Both},
    {kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &s_UtilitySuite, AfterEffects},
    {kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1, &s_PixelFormatSuite, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion1, &s_ParamUtilsSuite1, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion2, &s_ParamUtilsSuite2, Both},
    {kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3, &s_ParamUtilsSuite3, Both},
    {kAEPluginHelperSuite2, kAEPluginHelperSuite2Version2, &s_PluginHelperSuite, AfterEffects},
    {kPFEffectCustomUISuite, kPFEffectCustomUISuiteVersion1, &EffectCustomUISuiteTable, Both},
    {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &DrawbotSuiteTable, Both},
    {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &SupplierSuiteTable, Both},
    {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version1, &SurfaceSuiteTable, Both},
    {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &PathSuiteTable, Both},
    {kAEGPWorkspacePanelSuite, kAEGPWorkspacePanelSuiteVersion1, &s_WorkspacePanelSuite, AfterEffects},
    {kPFAppSuite, kPFAppSuiteVersion6, &s_AppSuite, AfterEffects},
    {kPFPixelDataSuite, kPFPixelDataSuiteVersion1, &s_PixelDataSuite, Both},
    {kPFWorldSuite, kPFWorldSuiteVersion2, &s_WorldSuite, AfterEffects},
    {kPFColorParamSuite, kPFColorParamSuiteVersion1, &ColorParamSuite(), Both},
    {kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1, &s_PFInterfaceSuite, AfterEffects},
    {kAEGPLayerSuite, kAEGPLayerSuiteVersion11, &s_LayerSuite, AfterEffects},
    {kAEGPCompSuite, kAEGPCompSuiteVersion9, &s_CompSuite, AfterEffects},
    {kAEGPItemSuite, kAEGPItemSuiteVersion10, &s_ItemSuite, AfterEffects},
    {kPFUtilitySuite, kPFUtilitySuiteVersion3, &s_PremiereUtilitySuite, Premiere},
    {kPrSDKSequenceInfoSuite, kPrSDKSequenceInfoSuiteVersion2, &s_SequenceInfoSuite, Premiere},
    {kAEGPEffectSuite, kAEGPEffectSuiteVersion3, &EarlierFrames().effect, AfterEffects},
    {kAEGPLayerRenderOptionsSuite, kAEGPLayerRenderOptionsSuiteVersion1, &EarlierFrames().options, AfterEffects},
    {kAEGPRenderSuite, kAEGPRenderSuiteVersion5, &EarlierFrames().render, AfterEffects},
    {kAEGPWorldSuite, kAEGPWorldSuiteVersion3, &EarlierFrames().world, AfterEffects},
};

// Example: the Premiere utility suite has apps 2, and under After Effects the app bit is 1, so 2 &
// 1 is 0 and the row is skipped. When a row does match, suiteOffered decides by name alone, so
// withholding a name withholds every version of it.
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
  // Without an out pointer, the request fails before the host records it.
  if (!suite) return kSPBadParameterError;
  *suite = nullptr;
  if (!name) return kSPBadParameterError;
  const SuiteEntry* entry = Find(host, name, version);
  // Every named request is recorded with whether it was found, including unknown and withheld
  // suites.
  host.suiteAcquired(name, version, entry != nullptr);
  if (!entry) return kSPSuiteNotFoundError;
  *suite = entry->table;
  // Counted only when a table is actually handed out.
  NoteSuiteAcquired();
  return kSPNoError;
}

// The host decides whether the release matches an acquisition; one that does not fails and leaves
// the count alone.
SPErr ReleaseSuite(const char* name, int32_t version) {
  Host& host = Host::Current();
  if (!name) return kSPBadParameterError;
  if (!host.suiteReleased(name, version)) return kSPBadParameterError;
  NoteSuiteReleased();
  return kSPNoError;
}

// A null on either side compares unequal.
SPBoolean IsEqual(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

// A size of 0 asks for 1 byte, so success never hands back null even though malloc(0) may return
// null.
SPErr AllocateBlock(size_t size, void** block) {
  if (!block) return kSPBadParameterError;
  *block = std::malloc(size ? size : 1);
  return *block ? kSPNoError : kSPBadParameterError;
}

// free ignores a null pointer, so freeing null succeeds.
SPErr FreeBlock(void* block) {
  std::free(block);
  return kSPNoError;
}

// A size of 0 asks for 1 byte, since realloc with 0 may free the block; on failure *newBlock is
// null and the old block is still the caller's.
SPErr ReallocateBlock(void* block, size_t size, void** newBlock) {
  if (!newBlock) return kSPBadParameterError;
  *newBlock = std::realloc(block, size ? size : 1);
  return *newBlock ? kSPNoError : kSPBadParameterError;
}

// The basic suite's last slot: any call fails.
SPErr Undefined() { return kSPBadParameterError; }

}  // namespace

// A function-local static, so every caller gets the same table at a stable address; its members
// stand in SPBasicSuite's order.
SPBasicSuite* BasicSuite() {
  static SPBasicSuite suite = {AcquireSuite, ReleaseSuite,    IsEqual,  AllocateBlock,
                               FreeBlock,    ReallocateBlock, Undefined};
  return &suite;
}

}  // namespace hostsim
