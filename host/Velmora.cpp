// The plug-in's one entry point: every host command comes through here, one at a time, and
// leaves with a host error code whatever happened inside. Also the two commands that describe
// the effect to the host, ABOUT and GLOBAL_SETUP.
#include "Velmora.h"

#include "AEGP_SuiteHandler.h"
#include "AE_EffectCB.h"
#include "ColorUI.h"
#include "CommandScope.h"
#include "EffectInfo.h"
#include "ErrorReport.h"
#include "FrameSetup.h"
#include "GlobalData.h"
#include "HostApp.h"
#include "HostLog.h"
#include "HostSuite.h"
#include "HostText.h"
#include "IPlugin.h"
#include "ParameterValues.h"
#include "ParamsSetup.h"
#include "Platform.h"
#include "Render.h"
#include "SequenceCommands.h"

#include <new>
#include <string>

namespace {

// Set once the engine's global set-up succeeded: the About text is then the configuration's.
bool s_GlobalSetupDone = false;

// The engine's packed version (major 0-5, minor 6-13, build 14-29, stage 30-31) in the host's
// version fields; the host's narrower fields keep the low bits.
A_u_long RepackVersion(unsigned v) {
  const A_u_long build = (v >> 14) & PF_VERS_BUILD_BITS;
  const A_u_long stage = v >> 30;
  const A_u_long subVersion = (v >> 6) & PF_VERS_SUBVERS_BITS;
  const A_u_long major = v & 0x3F;
  return HostVersion(major, subVersion, stage, build);
}

// The global-data handle while it is being filled: unlocked on every way out, and given back
// unless the host received it, since it would be nobody's to free (a missing suite throws).
class NewGlobalHandle {
public:
  NewGlobalHandle(PF_HandleSuite2* handles, PF_Handle handle) : handles(handles), handle(handle) {}
  ~NewGlobalHandle() {
    // A host callback that throws here would end the process; the handle is then the host's.
    try {
      handles->host_unlock_handle(handle);
      if (!kept) handles->host_dispose_handle(handle);
    } catch (...) {}
  }
  NewGlobalHandle(const NewGlobalHandle&) = delete;
  NewGlobalHandle& operator=(const NewGlobalHandle&) = delete;

  void keep() { kept = true; }

private:
  PF_HandleSuite2* handles;
  PF_Handle handle;
  bool kept = false;
};

// Creates the global-data handle and, under After Effects, registers the effect with the host.
PF_Err StoreGlobalData(PF_InData* in_data, PF_OutData* out_data, IPlugin& plugin) {
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_HandleSuite2* handles = suites.HandleSuite2();
  PF_Handle handle = handles->host_new_handle(sizeof(GlobalData));
  if (!handle) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  NewGlobalHandle made(handles, handle);
  // A handle that cannot be locked gives no global data: the set-up fails as without one.
  auto* global = static_cast<GlobalData*>(handles->host_lock_handle(handle));
  if (!global) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  global->marker = 1;
  if (!IsPremiere(in_data)) {
    const std::string name = plugin.getString(AGEP_ID);
    if (PF_Err err = suites.UtilitySuite7()->AEGP_RegisterWithAEGP(nullptr, name.c_str(), &global->pluginId))
      return err;
  }
  made.keep();
  out_data->global_data = handle;
  return PF_Err_NONE;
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
    case PF_Cmd_ABOUT: return About(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP: return GlobalSetup(in_data, out_data);
    case PF_Cmd_PARAMS_SETUP: return ParamsSetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP: return SequenceSetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_RESETUP: return SequenceResetup(in_data, out_data);
    case PF_Cmd_SEQUENCE_FLATTEN: return SequenceFlatten(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETDOWN: SequenceSetdown(in_data, out_data); return PF_Err_NONE;
    case PF_Cmd_EVENT: return Event(in_data, out_data, params, output, static_cast<PF_EventExtra*>(extra));
    case PF_Cmd_FRAME_SETUP: return FrameSetup(in_data, out_data, params);
    case PF_Cmd_RENDER: return Render(in_data, out_data, params, output, nullptr);
    case PF_Cmd_FRAME_SETDOWN: return FrameSetdown(in_data, out_data);
    case PF_Cmd_USER_CHANGED_PARAM:
      return UserChangedParam(in_data, out_data, params, static_cast<const PF_UserChangedParamExtra*>(extra));
    case PF_Cmd_UPDATE_PARAMS_UI: return UpdateParamsUI(in_data, out_data, params);
    case PF_Cmd_SMART_PRE_RENDER: return SmartPreRender(in_data, out_data, static_cast<PF_PreRenderExtra*>(extra));
    case PF_Cmd_SMART_RENDER: return SmartRender(in_data, out_data, params, static_cast<PF_SmartRenderExtra*>(extra));
    default:
      // GLOBAL_SETDOWN included: the engine lives until the module is unloaded.
      return PF_Err_NONE;
  }
}

}  // namespace

PF_Err About(PF_InData* in_data, PF_OutData* out_data) {
  // Before GLOBAL_SETUP the engine has no configuration and so no text: the message stays empty.
  if (IsPremiere(in_data) || !s_GlobalSetupDone) return PF_Err_NONE;
  const std::string about = GetPlugin(0)->getString(ABOUT);
  // The message holds 255 characters and its NUL; two of them are the line feeds.
  const std::string shown = CutText(about, sizeof out_data->return_msg - 3);
  in_data->utils->ansi.sprintf(out_data->return_msg, "%s\n\n%s", shown.c_str(), "");
  return PF_Err_NONE;
}

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
  IPlugin& plugin = *GetPlugin(0);
  Platform::PluginLocation location;
  Platform::QueryPluginLocation(in_data, location);
  bool ready = false;
  try {
    ready = plugin.globalSetup(location.bundle, reinterpret_cast<const unsigned short*>(location.path));
  } catch (...) {
    // The exception stays the command's result; the host shows what the engine found.
    ReportEngineErrors(in_data, out_data);
    throw;
  }
  // An effect whose archive, configuration, script or shaders failed would only ever render
  // wrong frames: the host hears why now.
  if (const PF_Err err = ReportEngineErrors(in_data, out_data)) return err;
  if (!ready) {
    ReportError(in_data, out_data, "The effect engine could not be set up.");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  s_GlobalSetupDone = true;

  out_data->my_version = RepackVersion(plugin.getVersion());
  out_data->out_flags = plugin.getFlags() | AlwaysOutFlags;
  out_data->out_flags2 = plugin.getFlags2();
  if (IsPremiere(in_data)) out_data->out_flags2 |= PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER;

  const PF_Err err = StoreGlobalData(in_data, out_data, plugin);
  if (IsPremiere(in_data)) DeclarePremierePixelFormats(in_data, out_data);
  return err;
}

extern "C" DllExport PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                           PF_LayerDef* output, void* extra) {
  // Made by the first command. Nothing may leave towards the host: should the lock not be made
  // (out of memory), this command fails and the next one makes it.
  Platform::GlobalMutex* mutex = nullptr;
  try {
    static Platform::GlobalMutex* const s_GlobalMutex = Platform::CreateGlobalMutex();
    mutex = s_GlobalMutex;
  } catch (...) {
    HostLog("An exception has been thrown! Unknown error!\n");
    return PF_Err_INVALID_CALLBACK;
  }
  Platform::EntryLock lock(mutex);
  // Declared after the lock, so the caller's context is back before the lock is released.
  Platform::CallerGLContext caller;
  CommandScope command;
  try {
    return Dispatch(cmd, in_data, out_data, params, output, extra);
  } catch (int err) {
    HostLog("An exception has been thrown! err = %d\n", err);
    return err;
  } catch (const std::bad_alloc& exception) {
    HostLog("An exception has been thrown! Out of memory!\n");
    // The error code of any other exception, and the cause for the host to show.
    ReportOutOfMemory(in_data, out_data, exception);
    return PF_Err_INVALID_CALLBACK;
  } catch (...) {
    HostLog("An exception has been thrown! Unknown error!\n");
    return PF_Err_INVALID_CALLBACK;
  }
}
