// Sending commands: the in-data and out-data of each command, the checks of what the plug-in
// hands back in them, and what the host keeps of the answers of the global commands.
#include "Call.h"
#include "Callbacks.h"
#include "Drawing.h"
#include "Host.h"
#include "Instance.h"
#include "Internal.h"
#include "Module.h"
#include "Names.h"
#include "UIEvent.h"
#include "World.h"

#include <stdexcept>
#include <string>

namespace hostsim {

namespace {

// Suites acquired and parameters checked out on this thread and not given back yet; a command
// must give back what it took.
thread_local int t_SuitesHeld = 0;
thread_local int t_ParamsOut = 0;

// The frame rate of the host's timeline: one frame of 1/30 s.
constexpr A_u_long TimeScale = 30;

}  // namespace

// The basic suite counts acquisitions on the calling thread through these.
void NoteSuiteAcquired() { ++t_SuitesHeld; }
void NoteSuiteReleased() { --t_SuitesHeld; }
void NoteParamCheckedOut() { ++t_ParamsOut; }
// A check-in after a failed checkout gives back nothing.
void NoteParamCheckedIn() {
  if (t_ParamsOut > 0) --t_ParamsOut;
}

// Fills the in-data the plug-in reads for this command from the host's current state. The
// parameter count and global data are read under the host mutex so that both come from the same
// moment. The out-data starts as a copy of the in-data, so a plug-in that leaves a field alone
// hands back the value it was given; globalSetup relies on this to tell a new global handle from
// an untouched one.
Call::Call(Host& host, PF_Cmd cmd, Instance* instance) : cmd(cmd), host(host) {
  in.inter = InteractCallbacks();
  in.utils = UtilCallbacks();
  in.effect_ref = host.effectRef;
  in.quality = 0;
  in.version = host.opts.version;
  in.appl_id = host.premiere() ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  {
    std::lock_guard lock(host.mutex);
    in.num_params = host.recorded.numParams;
    in.global_data = host.global;
  }
  in.time_step = 1;
  in.local_time_step = 1;
  // With a time scale of 30 and a step of 1, one step is one frame of 1/30 s, and 10 * 30 = 300
  // units make a timeline of 10 seconds.
  in.total_time = 10 * A_long(TimeScale);
  in.time_scale = TimeScale;
  in.downsample_x = in.downsample_y = in.pixel_aspect_ratio = {1, 1};
  // A command sent without an instance carries no sequence data.
  in.sequence_data = instance ? instance->sequenceData : nullptr;
  in.pica_basicP = BasicSuite();

  out.global_data = in.global_data;
  out.num_params = in.num_params;
  out.sequence_data = in.sequence_data;
}

PF_Err Call::send(PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  return host.deliver(*this, params, output, extra);
}

PF_Err Host::deliver(Call& call, PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  {
    std::lock_guard lock(mutex);
    // For the length of the command, return_msg is listed in fields with its size. It is taken out
    // again afterwards, found by its start address.
    fields.push_back({call.out.return_msg, sizeof call.out.return_msg});
  }
  // These counts are taken before the call so the command is judged only on what it took itself.
  // When it leaves something held, the count is set back to this value, so the same leak is not
  // reported again for the next command.
  const int held = t_SuitesHeld;
  const int checkedOut = t_ParamsOut;
  PF_Err err = PF_Err_NONE;
  try {
    // An exception is never let out of the entry point: it is reported and turned into
    // PF_Err_INTERNAL_STRUCT_DAMAGED.
    err = plugin.entry()(call.cmd, &call.in, &call.out, params, output, extra);
  } catch (...) {
    violation(std::string(CommandName(call.cmd)) + ": an exception left EntryPointFunc");
    err = PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  {
    std::lock_guard lock(mutex);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
      if (it->begin == call.out.return_msg) {
        fields.erase(it);
        break;
      }
    }
  }
  if (t_SuitesHeld != held) {
    violation(std::string(CommandName(call.cmd)) + ": " + std::to_string(t_SuitesHeld - held) +
              " suite acquisition(s) not released by the end of the command");
    t_SuitesHeld = held;
  }
  if (t_ParamsOut != checkedOut) {
    violation(std::string(CommandName(call.cmd)) + ": " + std::to_string(t_ParamsOut - checkedOut) +
              " parameter checkout(s) not checked in by the end of the command");
    t_ParamsOut = checkedOut;
  }
  // The out-data is checked even when the command failed.
  checkOut(call);
  return err;
}

void Host::checkOut(const Call& call) {
  const std::string command = CommandName(call.cmd);
  // Termination is tested first, so return_msg is only read as a string once a NUL has been found
  // within the buffer. A non-empty message is kept only from ABOUT, or when the plug-in set
  // DISPLAY_ERROR_MESSAGE.
  if (!Terminated(call.out.return_msg, sizeof call.out.return_msg)) {
    violation(command + ": return_msg is not NUL-terminated within its 256 bytes");
  } else if (call.out.return_msg[0] &&
             (call.cmd == PF_Cmd_ABOUT || (call.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))) {
    std::lock_guard lock(mutex);
    recorded.messages.emplace_back(call.out.return_msg);
  }
  // The output size FRAME_SETUP asks for is the host's to grant or refuse when it makes the world.
  if (call.cmd != PF_Cmd_FRAME_SETUP && (call.out.width < 0 || call.out.height < 0 || call.out.width > World::MaxSide ||
                                         call.out.height > World::MaxSide))
    violation(command + ": an output size of " + std::to_string(call.out.width) + " x " +
              std::to_string(call.out.height) + " is beyond what the host can make");
}

// A handle the plug-in gave back must be one the host made and has not seen disposed.
bool Host::adoptHandle(PF_Handle handle, const char* what, PF_Cmd cmd) {
  // A null handle means there is nothing to adopt; it is not reported.
  if (!handle) return false;
  if (isLive(handle)) return true;
  violation(std::string(CommandName(cmd)) + ": " + what + " is a handle the host did not make or already disposed");
  return false;
}

PF_Err Host::send(PF_Cmd cmd, Instance* instance) {
  Call call(*this, cmd, instance);
  return call.send();
}

Canvas& Host::window(PF_WindowType type) {
  Canvas* canvas = drawbot->canvas(type);
  // Only the windows the drawing state made exist; any other window type throws.
  if (!canvas) throw std::invalid_argument("the host has no window of type " + std::to_string(type));
  return *canvas;
}

PF_EventExtra Host::eventRecord(const UIEvent& event) {
  PF_EventExtra extra{};
  extra.contextH = drawbot->context(event.window);
  extra.e_type = event.type;
  // A click or drag is always sent as a single click, and a draw at depth 32. Other event types
  // leave the union zeroed.
  switch (event.type) {
    case PF_Event_DO_CLICK:
    case PF_Event_DRAG:
      extra.u.do_click.screen_point = event.point;
      extra.u.do_click.num_clicks = 1;
      break;
    case PF_Event_ADJUST_CURSOR:
      extra.u.adjust_cursor.screen_point = event.point;
      extra.u.adjust_cursor.set_cursor = PF_Cursor_NONE;
      break;
    case PF_Event_DRAW:
      extra.u.draw.update_rect = event.frame;
      extra.u.draw.depth = 32;
      break;
    default: break;
  }
  extra.effect_win.index = event.index;
  extra.effect_win.area = event.area;
  extra.effect_win.current_frame = event.frame;
  return extra;
}

PF_Err Host::event(PF_EventExtra& extra, PF_ParamDef* params[], Instance* instance) {
  Call call(*this, PF_Cmd_EVENT, instance);
  const PF_Err err = call.send(params, nullptr, &extra);
  // leftovers() also frees the objects and clears the state counts, so the next event starts with
  // none.
  for (const std::string& leftover : drawbot->leftovers()) violation("EVENT: " + leftover);
  return err;
}

PF_Err Host::about(std::string* message) {
  Call call(*this, PF_Cmd_ABOUT);
  const PF_Err err = call.send();
  // The caller gets an empty string when return_msg holds no terminated string.
  if (message) *message = Terminated(call.out.return_msg, sizeof call.out.return_msg) ? call.out.return_msg : "";
  return err;
}

PF_Err Host::globalSetup() {
  Call call(*this, PF_Cmd_GLOBAL_SETUP);
  const PF_Err err = call.send();
  if (err) return err;
  // The handle is adopted only when the plug-in replaced global_data and the host knows the handle
  // as live. Handing back the handle it was given changes nothing. The version and flags are
  // recorded either way, but only when the command succeeded.
  const bool keep =
      call.out.global_data != call.in.global_data && adoptHandle(call.out.global_data, "global_data", call.cmd);
  std::lock_guard lock(mutex);
  recorded.globalSetupDone = true;
  recorded.version = call.out.my_version;
  recorded.outFlags = call.out.out_flags;
  recorded.outFlags2 = call.out.out_flags2;
  if (keep) global = call.out.global_data;
  return err;
}

PF_Err Host::paramsSetup() {
  // resetDeclaration runs before the command so declaring gathers only the parameters this
  // PARAMS_SETUP adds.
  resetDeclaration();
  Call call(*this, PF_Cmd_PARAMS_SETUP);
  const PF_Err err = call.send();
  {
    std::lock_guard lock(mutex);
    const size_t added = declaring.size();
    // num_params counts the input layer as well. For example, 3 parameters added means num_params
    // must be 4.
    if (call.out.num_params != A_long(added + 1)) {
      problems.push_back("PARAMS_SETUP: num_params is " + std::to_string(call.out.num_params) + " but " +
                         std::to_string(added) + " parameter(s) were added after the input layer");
    }
    if (!err && openGroups != 0) problems.push_back("PARAMS_SETUP: a group was started and never ended");
    recorded.params = std::move(declaring);
    declaring.clear();
    // The host's own count: the input layer and what it accepted.
    recorded.numParams = A_long(added + 1);
  }
  publishParams();
  return err;
}

}  // namespace hostsim
