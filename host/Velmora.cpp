// The plug-in's one entry point: every host command comes through here, one at a time, and
// leaves with a host error code whatever happened inside. Also the two commands that describe
// the effect to the host, ABOUT and GLOBAL_SETUP.
#include "Velmora.h"

#include "AEGP_SuiteHandler.h"
#include "EffectInfo.h"
#include "HostLog.h"
#include "HostSuite.h"
#include "Platform.h"

#include <cstring>

namespace {


// The engine's packed version (major 0-5, minor 6-13, build 14-29, stage 30-31) in the host's
// version fields; the host's narrower fields keep the low bits.
A_u_long RepackVersion(unsigned v) {
  const A_u_long build = (v >> 14) & PF_VERS_BUILD_BITS;
  const A_u_long stage = v >> 30;
  const A_u_long subVersion = (v >> 6) & PF_VERS_SUBVERS_BITS;
  const A_u_long major = v & 0x3F;
  return HostVersion(major, subVersion, stage, build);
}

// Creates the global-data handle and, under After Effects, registers the effect with the host.
PF_Err StoreGlobalData(PF_InData* in_data, PF_OutData* out_data, IPlugin& plugin) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_HandleSuite2* handles = suites.HandleSuite2();
  PF_Handle handle = handles->host_new_handle(sizeof(GlobalData));
  if (!handle) return PF_Err_INTERNAL_STRUCT_DAMAGED;

  PF_Err err = PF_Err_NONE;
  bool stored = false;
  if (auto* global = static_cast<GlobalData*>(handles->host_lock_handle(handle))) {
    global->marker = 1;
    if (IsPremiere(in_data)) {
      stored = true;
    } else {
      const std::string name = plugin.getString(AGEP_ID);
      err = suites.UtilitySuite7()->AEGP_RegisterWithAEGP(nullptr, name.c_str(), &global->pluginId);
      stored = err == PF_Err_NONE;
    }
  }
  handles->host_unlock_handle(handle);
  // A handle the host never receives would be nobody's to free.
  if (stored)
    out_data->global_data = handle;
  else
    handles->host_dispose_handle(handle);
  return err;
}

// Premiere asks for the pixel formats the effect accepts; the deep-colour flags of After
// Effects become formats instead, and are cleared.
void DeclarePremierePixelFormats(PF_InData* in_data, PF_OutData* out_data) {
  HostSuite<PF_PixelFormatSuite1> formats(in_data->pica_basicP, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
  if (!formats) return;
  formats->ClearSupportedPixelFormats(in_data->effect_ref);
  formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
  formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRX_4444_8u);
  if (out_data->out_flags & PF_OutFlag_DEEP_COLOR_AWARE) {
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRX_4444_16u);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_16u);
    out_data->out_flags &= ~A_u_long(PF_OutFlag_DEEP_COLOR_AWARE);
  }
  if (out_data->out_flags2 & PF_OutFlag2_FLOAT_COLOR_AWARE) {
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
    formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRX_4444_32f);
    out_data->out_flags2 &= ~A_u_long(PF_OutFlag2_FLOAT_COLOR_AWARE);
  }
}

PF_Err Dispatch(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output,
                void* extra) {
  switch (cmd) {
    case PF_Cmd_ABOUT:
      return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
      return GlobalSetup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP:
      return ParamsSetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
      return SequenceSetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_RESETUP:
      return SequenceResetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_FLATTEN:
      return SequenceFlatten(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETDOWN:
      SequenceSetdown(in_data, out_data);
      return PF_Err_NONE;
    case PF_Cmd_EVENT:
      return Event(in_data, out_data, params, output, static_cast<PF_EventExtra*>(extra));
    case PF_Cmd_FRAME_SETUP:
      return FrameSetup(in_data, out_data, params);
    case PF_Cmd_RENDER:
      return Render(in_data, out_data, params, output, nullptr);
    case PF_Cmd_FRAME_SETDOWN:
      return FrameSetdown(in_data, out_data);
    case PF_Cmd_USER_CHANGED_PARAM:
      return UserChangedParam(in_data, out_data, params, static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI:
      return UpdateParamsUI(in_data, out_data, params);
    case PF_Cmd_SMART_PRE_RENDER:
      return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER:
      return SmartRender(in_data, out_data, params, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      // GLOBAL_SETDOWN included: the engine lives until the module is unloaded.
      return PF_Err_NONE;
  }
}

}  // namespace

std::string CutText(const std::string& text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  size_t end = maxBytes;
  // Back off over continuation bytes, so the cut falls before the sequence they belong to.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void ReportError(PF_InData* in_data, PF_OutData* out_data, const std::string& text) {
  // The first cause stays: a message already asked for explains what followed from it.
  if ((out_data->out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE) && out_data->return_msg[0]) return;
  const std::string shown = CutText(text, sizeof out_data->return_msg - 1);
  in_data->utils->ansi.sprintf(out_data->return_msg, "%s", shown.c_str());
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
}

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  if (IsPremiere(in_data)) return PF_Err_NONE;
  // Before GLOBAL_SETUP the engine has no configuration and so no text: the message stays empty.
  const std::string about = GetPlugin(0)->getString(ABOUT);
  if (about.empty()) return PF_Err_NONE;
  // The message holds 255 characters and its NUL; two of them are the line feeds.
  const std::string shown = CutText(about, sizeof out_data->return_msg - 3);
  in_data->utils->ansi.sprintf(out_data->return_msg, "%s\n\n%s", shown.c_str(), "");
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
  IPlugin& plugin = *GetPlugin(0);
  Platform::PluginLocation location;
  Platform::QueryPluginLocation(in_data, location);
  if (!plugin.globalSetup(location.bundle, reinterpret_cast<const unsigned short*>(location.path)))
    return PF_Err_INTERNAL_STRUCT_DAMAGED;

  out_data->my_version = RepackVersion(plugin.getVersion());
  out_data->out_flags = plugin.getFlags() | AlwaysOutFlags;
  out_data->out_flags2 = plugin.getFlags2();
  if (IsPremiere(in_data)) out_data->out_flags2 |= PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER;

  const PF_Err err = StoreGlobalData(in_data, out_data, plugin);
  if (IsPremiere(in_data)) DeclarePremierePixelFormats(in_data, out_data);
  return err;
}

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                           PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  static Platform::GlobalMutex* const s_GlobalMutex = Platform::CreateGlobalMutex();
  Platform::EntryLock lock(s_GlobalMutex);
  // Declared after the lock, so the caller's context is back before the lock is released.
  Platform::CallerGLContext caller;
  try {
    return Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (int err) {
    HostLog("An exception has been thrown! err = %d\n", err);
    return err;
  } catch (...) {
    HostLog("An exception has been thrown! Unknown error!\n");
    return PF_Err_INVALID_CALLBACK;
  }
}
