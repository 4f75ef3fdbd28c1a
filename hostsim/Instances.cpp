// An instance's commands: its set-up and set-down, and the save (SEQUENCE_FLATTEN) and reopening
// (SEQUENCE_RESETUP) of its data, with the host keeping only the flat data after a save as After
// Effects does.
#include "Call.h"
#include "Host.h"
#include "Instance.h"

#include <cstring>
#include <new>

namespace hostsim {

PF_Err Host::sequenceSetup(Instance& instance) {
  Call call(*this, PF_Cmd_SEQUENCE_SETUP, &instance);
  const PF_Err err = call.send();
  PF_Handle made = call.out.sequence_data;
  if (made && adoptHandle(made, "sequence_data", call.cmd)) {
    instance.sequenceData = made;
    std::lock_guard lock(mutex);
    instances.insert(made);
  } else {
    instance.sequenceData = nullptr;
  }
  // The effect asks to hear of every change to its parameters' UI, from the first on.
  bool asked;
  {
    std::lock_guard lock(mutex);
    asked = recorded.outFlags & PF_OutFlag_SEND_UPDATE_PARAMS_UI;
  }
  if (!err && instance.sequenceData && asked) return updateParamsUI(instance);
  return err;
}

PF_Err Host::sequenceResetup(const std::vector<uint8_t>& saved, Instance& instance) {
  PF_Handle flat = newHandle(saved.size());
  if (!flat) throw std::bad_alloc();
  if (!saved.empty()) std::memcpy(*flat, saved.data(), saved.size());
  Instance from{flat};
  Call call(*this, PF_Cmd_SEQUENCE_RESETUP, &from);
  const PF_Err err = call.send();
  PF_Handle made = call.out.sequence_data;
  if (made != flat && adoptHandle(made, "sequence_data", call.cmd)) {
    instance.sequenceData = made;
    std::lock_guard lock(mutex);
    instances.insert(made);
  } else {
    instance.sequenceData = made == flat && isLive(flat) ? flat : nullptr;
    if (instance.sequenceData) {
      std::lock_guard lock(mutex);
      instances.insert(flat);
    }
  }
  // The saved data were only read.
  if (made != flat && isLive(flat)) disposeHandle(flat);
  return err;
}

PF_Err Host::sequenceFlatten(Instance& instance, std::vector<uint8_t>& saved) {
  Call call(*this, PF_Cmd_SEQUENCE_FLATTEN, &instance);
  const PF_Err err = call.send();
  PF_Handle flat = call.out.sequence_data;
  saved.clear();
  if (!flat || flat == instance.sequenceData || !adoptHandle(flat, "sequence_data", call.cmd)) return err;
  saved = handleBytes(flat);
  disposeHandle(flat);
  if (err || premiere() || !opts.dropUnflattened || !instance.sequenceData) return err;
  // After Effects keeps the flat data only: the unflattened handle goes, with no set-down.
  if (isLive(instance.sequenceData)) disposeHandle(instance.sequenceData);
  {
    std::lock_guard lock(mutex);
    instances.erase(instance.sequenceData);
  }
  instance.sequenceData = nullptr;
  return sequenceResetup(saved, instance);
}

PF_Err Host::sequenceSetdown(Instance& instance) {
  Call call(*this, PF_Cmd_SEQUENCE_SETDOWN, &instance);
  const PF_Err err = call.send();
  // Whatever the plug-in did, the host is done with the instance.
  if (instance.sequenceData) {
    std::lock_guard lock(mutex);
    instances.erase(instance.sequenceData);
  }
  instance.sequenceData = nullptr;
  return err;
}

}  // namespace hostsim
