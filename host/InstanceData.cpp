// The per-instance commands: SEQUENCE_SETUP, SEQUENCE_RESETUP, SEQUENCE_FLATTEN and
// SEQUENCE_SETDOWN. Nothing of an instance goes through the host: the flat form is all zeros,
// and a re-created instance starts from the effect's own values.
#include "InstanceData.h"

#include "AEGP_SuiteHandler.h"
#include "AE_EffectCB.h"
#include "CommandScope.h"
#include "HostApp.h"
#include "IPlugin.h"
#include "ParameterValues.h"
#include "SequenceCommands.h"

#include <cstring>
#include <new>

namespace {

// A new sequence-data handle, locked and zeroed: its bytes, or null when the host made none or
// one that cannot be locked, which is given back, as the host never receives it.
InstanceData* NewInstanceHandle(PF_HandleSuite2* handles, PF_Handle& handle) {
  handle = handles->host_new_handle(InstanceDataSize);
  if (!handle) return nullptr;
  void* bytes = handles->host_lock_handle(handle);
  if (!bytes) {
    handles->host_dispose_handle(handle);
    handle = nullptr;
    return nullptr;
  }
  std::memset(bytes, 0, InstanceDataSize);
  return new (bytes) InstanceData{};
}

// A new instance, for SEQUENCE_SETUP and SEQUENCE_RESETUP: a new handle as above, with the
// instance's flags and a new engine instance. Null when the host has no memory for it.
InstanceData* NewInstance(PF_HandleSuite2* handles, PF_Handle& handle, uint8_t recordFrame, uint8_t resetupAllowed) {
  InstanceData* data = NewInstanceHandle(handles, handle);
  if (!data) return nullptr;
  data->recordFrame = recordFrame;
  data->resetupAllowed = resetupAllowed;
  data->instanceBlock = GetPlugin(0)->initSequenceData();
  return data;
}

}  // namespace

InstanceData* GetInstanceData(const PF_InData* in_data) {
  PF_Handle handle = in_data->sequence_data;
  if (!handle || !*handle) return nullptr;
  if (in_data->utils->host_get_handle_size(handle) < sizeof(InstanceData)) return nullptr;
  return static_cast<InstanceData*>(*handle);
}

void SequenceSetdown(PF_InData* in_data, PF_OutData*) {
  if (!in_data->sequence_data) return;
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  if (InstanceData* data = GetInstanceData(in_data)) GetPlugin(0)->releaseSequenceData(data->instanceBlock);
  suites.HandleSuite2()->host_dispose_handle(in_data->sequence_data);
  in_data->sequence_data = nullptr;
}

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
  SequenceSetdown(in_data, out_data);
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_HandleSuite2* handles = suites.HandleSuite2();
  PF_Handle handle = nullptr;
  if (!NewInstance(handles, handle, 0, 0)) return PF_Err_OUT_OF_MEMORY;
  out_data->sequence_data = handle;
  handles->host_unlock_handle(handle);
  return PF_Err_NONE;
}

PF_Err SequenceResetup(PF_InData* in_data, PF_OutData* out_data) {
  if (!in_data->sequence_data) return PF_Err_NONE;
  IPlugin& plugin = *GetPlugin(0);
  {
    AEGP_SuiteHandler suites(in_data->pica_basicP);
    PF_HandleSuite2* handles = suites.HandleSuite2();
    PF_Handle handle = nullptr;
    // As at SEQUENCE_SETUP: the instance cannot be made again without memory from the host.
    InstanceData* data = NewInstance(handles, handle, IsPremiere(in_data) ? 0 : 1, 1);
    if (!data) return PF_Err_OUT_OF_MEMORY;
    // The old data are read for nothing: every instance starts from the effect's own values.
    if (void* old = *in_data->sequence_data) {
      SelectInstance(data->instanceBlock);
      plugin.unflatten(old);
    }
    handles->host_unlock_handle(handle);
    out_data->sequence_data = handle;
  }
  // Hosts before interface 13.9 need to be told that the re-created instance renders anew.
  if (!IsPremiere(in_data) && (in_data->version.major < 13 || in_data->version.minor <= 8))
    out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
  UpdateParametersUI(in_data, out_data, nullptr);
  return PF_Err_NONE;
}

PF_Err SequenceFlatten(PF_InData* in_data, PF_OutData* out_data) {
  if (!in_data->sequence_data) return PF_Err_NONE;
  InstanceData* old = GetInstanceData(in_data);
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  PF_HandleSuite2* handles = suites.HandleSuite2();
  PF_Handle handle = nullptr;
  // Without flat data nothing would be saved: the host hears it instead of saving nothing.
  InstanceData* flat = NewInstanceHandle(handles, handle);
  if (!flat) return PF_Err_OUT_OF_MEMORY;
  SelectInstance(old ? old->instanceBlock : nullptr);
  GetPlugin(0)->flatten(flat);
  handles->host_unlock_handle(handle);
  out_data->sequence_data = handle;
  return PF_Err_NONE;
}
