// The command protocol: in-data and out-data for each command, what the host keeps of the
// answers, the checks of everything the plug-in hands back, and the host's handles.
#include "Drawing.h"
#include "Internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <stdexcept>

namespace hostsim {

namespace {

std::atomic<Host*> s_Current{nullptr};

// Suites acquired and parameters checked out on this thread and not given back yet; a command
// must give back what it took.
thread_local int t_SuitesHeld = 0;
thread_local int t_ParamsOut = 0;

// The largest handle the host makes; a larger request fails as an allocation would.
constexpr A_u_longlong MaxHandleSize = A_u_longlong(1) << 30;

// The frame rate of the host's timeline: one frame of 1/30 s.
constexpr A_u_long TimeScale = 30;

bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }

}  // namespace

// The basic suite counts acquisitions on the calling thread through these.
void NoteSuiteAcquired() { ++t_SuitesHeld; }
void NoteSuiteReleased() { --t_SuitesHeld; }
void NoteParamCheckedOut() { ++t_ParamsOut; }
// A check-in after a failed checkout gives back nothing.
void NoteParamCheckedIn() {
  if (t_ParamsOut > 0) --t_ParamsOut;
}

const char* CallbackName(Callback which) {
  static const char* const names[] = {"add_param",
                                      "register_ui",
                                      "checkout_param",
                                      "checkin_param",
                                      "copy",
                                      "fill",
                                      "ansi.sprintf",
                                      "ansi.strcpy",
                                      "get_platform_data",
                                      "host_new_handle",
                                      "host_lock_handle",
                                      "host_unlock_handle",
                                      "host_dispose_handle",
                                      "host_get_handle_size",
                                      "AEGP_RegisterWithAEGP",
                                      "ClearSupportedPixelFormats",
                                      "AddSupportedPixelFormat",
                                      "GetPixelFormat",
                                      "PF_UpdateParamUI",
                                      "PF_SetCustomUICapability",
                                      "PF_GetDrawingReference",
                                      "PF_GetFloatingPointColorFromColorDef",
                                      "GetSupplier",
                                      "GetSurface",
                                      "NewImageFromBuffer",
                                      "NewPath",
                                      "NewPen",
                                      "AddArc",
                                      "DrawImage",
                                      "StrokePath",
                                      "AEGP_RegisterCreatePanelHook",
                                      "AEGP_ToggleVisibility",
                                      "checkout_layer",
                                      "checkout_layer_pixels",
                                      "checkout_output",
                                      "AEGP_GetEffectLayer",
                                      "AEGP_GetItemDimensions"};
  static_assert(sizeof names / sizeof names[0] == size_t(Callback::Count));
  const auto i = size_t(which);
  return i < size_t(Callback::Count) ? names[i] : "?";
}

const char* CommandName(PF_Cmd cmd) {
  static const char* const names[] = {"ABOUT",
                                      "GLOBAL_SETUP",
                                      "UNUSED_0",
                                      "GLOBAL_SETDOWN",
                                      "PARAMS_SETUP",
                                      "SEQUENCE_SETUP",
                                      "SEQUENCE_RESETUP",
                                      "SEQUENCE_FLATTEN",
                                      "SEQUENCE_SETDOWN",
                                      "DO_DIALOG",
                                      "FRAME_SETUP",
                                      "RENDER",
                                      "FRAME_SETDOWN",
                                      "USER_CHANGED_PARAM",
                                      "UPDATE_PARAMS_UI",
                                      "EVENT",
                                      "GET_EXTERNAL_DEPENDENCIES",
                                      "COMPLETELY_GENERAL",
                                      "QUERY_DYNAMIC_FLAGS",
                                      "AUDIO_RENDER",
                                      "AUDIO_SETUP",
                                      "AUDIO_SETDOWN",
                                      "ARBITRARY_CALLBACK",
                                      "SMART_PRE_RENDER",
                                      "SMART_RENDER"};
  static_assert(sizeof names / sizeof names[0] == PF_Cmd_NUM_CMDS);
  return cmd >= 0 && cmd < PF_Cmd_NUM_CMDS ? names[cmd] : "command";
}

std::string ErrorName(PF_Err err) {
  switch (err) {
    case PF_Err_NONE: return "PF_Err_NONE";
    case PF_Err_OUT_OF_MEMORY: return "PF_Err_OUT_OF_MEMORY";
    case PF_Err_INTERNAL_STRUCT_DAMAGED: return "PF_Err_INTERNAL_STRUCT_DAMAGED";
    case PF_Err_INVALID_INDEX: return "PF_Err_INVALID_INDEX";
    case PF_Err_UNRECOGNIZED_PARAM_TYPE: return "PF_Err_UNRECOGNIZED_PARAM_TYPE";
    case PF_Err_INVALID_CALLBACK: return "PF_Err_INVALID_CALLBACK";
    case PF_Err_BAD_CALLBACK_PARAM: return "PF_Err_BAD_CALLBACK_PARAM";
    case PF_Interrupt_CANCEL: return "PF_Interrupt_CANCEL";
    case A_Err_MISSING_SUITE: return "A_Err_MISSING_SUITE";
    default: return "error " + std::to_string(err);
  }
}

// ---------------------------------------------------------------------------------------------
// Host

Host::Host(const Module& module, HostOptions options)
    : plugin(module),
      opts(options),
      effectRef(reinterpret_cast<struct _PF_ProgressInfo*>(new char(0))),
      drawbot(std::make_unique<Drawbot>()) {
  Host* expected = nullptr;
  if (!s_Current.compare_exchange_strong(expected, this)) {
    delete reinterpret_cast<char*>(effectRef);
    throw std::logic_error("one host at a time: another Host is still active in this process");
  }
}

Host::~Host() {
  std::vector<PF_Handle> alive;
  {
    std::lock_guard lock(mutex);
    alive.assign(instances.begin(), instances.end());
  }
  for (PF_Handle handle : alive) {
    Instance instance{handle};
    sequenceSetdown(instance);
  }
  if (recorded.globalSetupDone) send(PF_Cmd_GLOBAL_SETDOWN);
  closePanels();
  for (auto& [handle, record] : handles) std::free(record->bytes);
  delete reinterpret_cast<char*>(effectRef);
  s_Current = nullptr;
}

Host& Host::Current() {
  Host* host = s_Current.load();
  if (!host) throw std::logic_error("a host callback ran with no host active");
  return *host;
}

void Host::withholdSuite(const std::string& name) {
  std::lock_guard lock(mutex);
  withheld.insert(name);
}

void Host::inject(Callback which, Fault fault) {
  std::lock_guard lock(mutex);
  faults[which] = FaultState{fault, 0};
}

void Host::clearFaults() {
  std::lock_guard lock(mutex);
  faults.clear();
  withheld.clear();
}

void Host::nest(Callback during, std::function<void()> commands, int skip, int times) {
  std::lock_guard lock(mutex);
  nests[during] = FaultState{Fault::Run(std::move(commands)).after(skip).only(times), 0};
}

void Host::clearNested() {
  std::lock_guard lock(mutex);
  nests.clear();
}

bool Host::suiteOffered(const std::string& name) const {
  std::lock_guard lock(mutex);
  return !withheld.count(name);
}

bool Host::isEffectRef(PF_ProgPtr ref) const { return ref == effectRef; }

void Host::violation(const std::string& text) {
  std::lock_guard lock(mutex);
  problems.push_back(text);
}

void Host::message(const std::string& text) {
  std::lock_guard lock(mutex);
  recorded.messages.push_back(text);
}

PF_Err Host::platformData(A_long selector, void* data) {
  {
    std::lock_guard lock(mutex);
    if (opts.log) recorded.platformData.push_back(selector);
  }
  return plugin.platformData(selector, data, opts);
}

void Host::suiteAcquired(const char* name, int32_t version, bool given) {
  const std::string key = std::string(name) + " " + std::to_string(version);
  std::lock_guard lock(mutex);
  if (opts.log) recorded.suitesAsked.push_back(given ? key : key + " (missing)");
  if (given) ++suitesHeld[key];
}

bool Host::suiteReleased(const char* name, int32_t version) {
  const std::string key = std::string(name) + " " + std::to_string(version);
  std::lock_guard lock(mutex);
  auto held = suitesHeld.find(key);
  if (held == suitesHeld.end() || held->second == 0) {
    problems.push_back("ReleaseSuite: \"" + key + "\" is not held");
    return false;
  }
  --held->second;
  return true;
}

Records Host::records() const {
  std::lock_guard lock(mutex);
  Records copy = recorded;
  for (const auto& panel : panels) copy.panels.push_back(*panel);
  return copy;
}

std::map<std::string, int> Host::heldSuites() const {
  std::lock_guard lock(mutex);
  std::map<std::string, int> held;
  for (const auto& [key, count] : suitesHeld)
    if (count > 0) held[key] = count;
  return held;
}

std::vector<std::string> Host::violations() const {
  std::lock_guard lock(mutex);
  return problems;
}

std::optional<size_t> Host::boundedSpace(const void* p) const {
  std::lock_guard lock(mutex);
  const char* c = static_cast<const char*>(p);
  for (const Field& field : fields) {
    if (c >= field.begin && c < field.begin + field.size) return size_t(field.begin + field.size - c);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Callback scopes

namespace {

// Whether this call of a fault's callback is one it strikes.
bool Strikes(const Fault& fault, int call) {
  return call >= fault.skip && (fault.times < 0 || call < fault.skip + fault.times);
}

}  // namespace

Host::Scope::Scope(Host& host, Callback which) : host(host) {
  bool throwBadAlloc = false;
  std::function<void()> during, nested;
  {
    std::lock_guard lock(host.mutex);
    if (host.opts.log) host.recorded.calls.push_back(which);
    if (host.callbacksInside > 0 && host.insideThread != std::this_thread::get_id()) {
      host.problems.push_back(std::string(CallbackName(which)) +
                              ": called while a command on another thread was inside the plug-in; commands "
                              "are not serialised");
    }
    ++host.callbacksInside;
    host.insideThread = std::this_thread::get_id();
    auto found = host.faults.find(which);
    if (found != host.faults.end()) {
      FaultState& state = found->second;
      if (Strikes(state.fault, state.seen++)) {
        if (state.fault.error != PF_Err_NONE) striking = &state.fault;
        throwBadAlloc = state.fault.throwBadAlloc;
        during = state.fault.during;
      }
    }
    auto nest = host.nests.find(which);
    if (nest != host.nests.end() && Strikes(nest->second.fault, nest->second.seen++)) nested = nest->second.fault.during;
  }
  if (host.opts.callbackDelay.count() > 0) std::this_thread::sleep_for(host.opts.callbackDelay);
  if (nested) nested();
  if (during) during();
  if (throwBadAlloc) {
    std::lock_guard lock(host.mutex);
    --host.callbacksInside;
    throw std::bad_alloc();
  }
}

Host::Scope::~Scope() {
  std::lock_guard lock(host.mutex);
  --host.callbacksInside;
}

// ---------------------------------------------------------------------------------------------
// Handles

PF_Handle Host::newHandle(A_u_longlong size) {
  if (size > MaxHandleSize) return nullptr;
  auto record = std::make_unique<HandleRecord>();
  record->size = size;
  if (size) {
    record->bytes = std::calloc(1, size_t(size));
    if (!record->bytes) return nullptr;
  }
  PF_Handle handle = &record->bytes;
  std::lock_guard lock(mutex);
  handles.emplace(handle, std::move(record));
  return handle;
}

Host::HandleRecord* Host::findLive(PF_Handle handle, const char* operation) {
  auto found = handles.find(handle);
  if (found == handles.end()) {
    problems.push_back(std::string(operation) + ": a handle the host never made");
    return nullptr;
  }
  if (!found->second->live) {
    problems.push_back(std::string(operation) + ": a handle that was already disposed");
    return nullptr;
  }
  return found->second.get();
}

void* Host::lockHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_lock_handle");
  if (!record) return nullptr;
  ++record->locks;
  return record->bytes;
}

void Host::unlockHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_unlock_handle");
  if (!record) return;
  // Unlocking a handle that is not locked does nothing, as with the host's own handles.
  if (record->locks > 0) --record->locks;
}

void Host::disposeHandle(PF_Handle handle) {
  std::lock_guard lock(mutex);
  HandleRecord* record = findLive(handle, "host_dispose_handle");
  if (!record) return;
  // The record stays, so that a plug-in following the handle afterwards finds null, not freed memory.
  std::free(record->bytes);
  record->bytes = nullptr;
  record->live = false;
  instances.erase(handle);
  if (global == handle) global = nullptr;
}

bool Host::isLive(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  return found != handles.end() && found->second->live;
}

A_u_longlong Host::handleSize(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  return found != handles.end() && found->second->live ? found->second->size : 0;
}

std::vector<uint8_t> Host::handleBytes(PF_Handle handle) const {
  std::lock_guard lock(mutex);
  auto found = handles.find(handle);
  if (found == handles.end() || !found->second->live || !found->second->bytes) return {};
  const auto* bytes = static_cast<const uint8_t*>(found->second->bytes);
  return std::vector<uint8_t>(bytes, bytes + found->second->size);
}

size_t Host::liveHandleCount() const {
  std::lock_guard lock(mutex);
  size_t n = 0;
  for (const auto& [handle, record] : handles) n += record->live;
  return n;
}

// ---------------------------------------------------------------------------------------------
// Records the plug-in hands to the host's callbacks

void Host::resetDeclaration() {
  std::lock_guard lock(mutex);
  declaring.clear();
  declaredIds.clear();
  openGroups = 0;
  recorded.customUI.reset();
}

PF_Err Host::addParam(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard lock(mutex);
  const std::string where = "add_param #" + std::to_string(declaring.size() + 1);
  auto refuse = [&](const std::string& why) {
    problems.push_back(where + ": " + why);
    return PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  };
  if (!def) return refuse("no parameter record");
  if (index != -1) return refuse("index " + std::to_string(index) + "; parameters are appended with index -1");
  if (!Terminated(def->name, sizeof def->name))
    return refuse("the name is not NUL-terminated within its " + std::to_string(sizeof def->name) + " bytes");
  if (def->uu.id <= 0) return refuse("id " + std::to_string(def->uu.id) + " is not a positive number");
  if (declaredIds.count(def->uu.id)) return refuse("id " + std::to_string(def->uu.id) + " is used twice");

  DeclaredParam declared;
  declared.index = PF_ParamIndex(declaring.size() + 1);
  declared.def = *def;
  declared.name = def->name;
  switch (def->param_type) {
    case PF_Param_LAYER:
    case PF_Param_ANGLE:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_PATH:
    case PF_Param_POINT_3D:
      break;
    case PF_Param_CHECKBOX:
      if (def->u.bd.u.nameptr) declared.checkboxText = def->u.bd.u.nameptr;
      declared.def.u.bd.u.nameptr = nullptr;
      break;
    case PF_Param_POPUP: {
      if (!def->u.pd.u.namesptr) return refuse("a popup without its choice text");
      // Entries are separated by "|"; the host copies them now.
      const std::string text = def->u.pd.u.namesptr;
      size_t start = 0;
      for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        declared.choices.push_back(text.substr(start, bar - start));
      declared.choices.push_back(text.substr(start));
      if (declared.choices.size() != size_t(def->u.pd.num_choices)) {
        problems.push_back(where + ": num_choices is " + std::to_string(def->u.pd.num_choices) + " but the text has " +
                           std::to_string(declared.choices.size()) + " entries");
        declared.choices.resize(size_t(std::max<A_short>(def->u.pd.num_choices, 0)));
      }
      declared.def.u.pd.u.namesptr = nullptr;
      break;
    }
    case PF_Param_GROUP_START:
      ++openGroups;
      break;
    case PF_Param_GROUP_END:
      if (openGroups == 0) return refuse("a group end without a group start");
      --openGroups;
      break;
    default:
      return refuse("parameter type " + std::to_string(def->param_type) + " is not one an effect can add");
  }
  declaredIds.insert(def->uu.id);
  declaring.push_back(std::move(declared));
  return PF_Err_NONE;
}

void Host::registerUI(const PF_CustomUIInfo& info) {
  std::lock_guard lock(mutex);
  recorded.customUI = info;
}

AEGP_PluginID Host::registerPlugin(const std::string& name, AEGP_GlobalRefcon refcon) {
  std::lock_guard lock(mutex);
  const AEGP_PluginID id = nextPluginId++;
  recorded.registrations.push_back({name, id, refcon});
  return id;
}

void Host::pixelFormatsCleared() {
  std::lock_guard lock(mutex);
  recorded.pixelFormats.clear();
  ++recorded.pixelFormatClears;
}

void Host::pixelFormatAdded(PrPixelFormat format) {
  std::lock_guard lock(mutex);
  recorded.pixelFormats.push_back(format);
}

PF_Err Host::updateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard lock(mutex);
  auto refuse = [&](const std::string& why) {
    problems.push_back("PF_UpdateParamUI of parameter " + std::to_string(index) + ": " + why);
    return PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  };
  if (!def) return refuse("no parameter record");
  if (index < 1 || size_t(index) > recorded.params.size()) return refuse("no such parameter");
  const DeclaredParam& declared = recorded.params[size_t(index) - 1];
  if (def->param_type != declared.def.param_type) return refuse("the record is of another type");
  if (!Terminated(def->name, sizeof def->name))
    return refuse("the name is not NUL-terminated within its " + std::to_string(sizeof def->name) + " bytes");
  UIUpdate update;
  update.index = index;
  update.def = *def;
  update.name = def->name;
  if (opts.log) recorded.uiUpdates.push_back(update);
  // The UI changes; the value stays the host's.
  if (size_t(index) < store.size()) {
    PF_ParamDef& own = store[size_t(index)].def;
    own.ui_flags = def->ui_flags;
    std::memcpy(own.name, def->name, sizeof own.name);
  }
  return PF_Err_NONE;
}

void Host::customUICapability(A_long capability) {
  std::lock_guard lock(mutex);
  recorded.uiCapabilities.push_back(capability);
}

void Host::noteCopy() {
  std::lock_guard lock(mutex);
  ++recorded.copies;
}

void Host::noteLayerCheckout(const LayerCheckout& checkout) {
  std::lock_guard lock(mutex);
  if (opts.log) recorded.layerCheckouts.push_back(checkout);
}

void Host::noteFill() {
  std::lock_guard lock(mutex);
  ++recorded.fills;
}

// ---------------------------------------------------------------------------------------------
// Sending commands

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
  in.total_time = 10 * A_long(TimeScale);
  in.time_scale = TimeScale;
  in.downsample_x = in.downsample_y = in.pixel_aspect_ratio = {1, 1};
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
    fields.push_back({call.out.return_msg, sizeof call.out.return_msg});
  }
  const int held = t_SuitesHeld;
  const int checkedOut = t_ParamsOut;
  PF_Err err = PF_Err_NONE;
  try {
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
  checkOut(call);
  return err;
}

void Host::checkOut(const Call& call) {
  const std::string command = CommandName(call.cmd);
  if (!Terminated(call.out.return_msg, sizeof call.out.return_msg)) {
    violation(command + ": return_msg is not NUL-terminated within its 256 bytes");
  } else if (call.out.return_msg[0] &&
             (call.cmd == PF_Cmd_ABOUT || (call.out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE))) {
    std::lock_guard lock(mutex);
    recorded.messages.emplace_back(call.out.return_msg);
  }
  // The output size FRAME_SETUP asks for is the host's to grant or refuse when it makes the world.
  if (call.cmd != PF_Cmd_FRAME_SETUP &&
      (call.out.width < 0 || call.out.height < 0 || call.out.width > World::MaxSide || call.out.height > World::MaxSide))
    violation(command + ": an output size of " + std::to_string(call.out.width) + " x " +
              std::to_string(call.out.height) + " is beyond what the host can make");
}

// A handle the plug-in gave back must be one the host made and has not seen disposed.
bool Host::adoptHandle(PF_Handle handle, const char* what, PF_Cmd cmd) {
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
  if (!canvas) throw std::invalid_argument("the host has no window of type " + std::to_string(type));
  return *canvas;
}

PF_EventExtra Host::eventRecord(const UIEvent& event) {
  PF_EventExtra extra{};
  extra.contextH = drawbot->context(event.window);
  extra.e_type = event.type;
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
    default:
      break;
  }
  extra.effect_win.index = event.index;
  extra.effect_win.area = event.area;
  extra.effect_win.current_frame = event.frame;
  return extra;
}

PF_Err Host::event(PF_EventExtra& extra, PF_ParamDef* params[], Instance* instance) {
  Call call(*this, PF_Cmd_EVENT, instance);
  const PF_Err err = call.send(params, nullptr, &extra);
  for (const std::string& leftover : drawbot->leftovers()) violation("EVENT: " + leftover);
  return err;
}

PF_Err Host::about(std::string* message) {
  Call call(*this, PF_Cmd_ABOUT);
  const PF_Err err = call.send();
  if (message) *message = Terminated(call.out.return_msg, sizeof call.out.return_msg) ? call.out.return_msg : "";
  return err;
}

PF_Err Host::globalSetup() {
  Call call(*this, PF_Cmd_GLOBAL_SETUP);
  const PF_Err err = call.send();
  if (err) return err;
  const bool keep = call.out.global_data != call.in.global_data &&
                    adoptHandle(call.out.global_data, "global_data", call.cmd);
  std::lock_guard lock(mutex);
  recorded.globalSetupDone = true;
  recorded.version = call.out.my_version;
  recorded.outFlags = call.out.out_flags;
  recorded.outFlags2 = call.out.out_flags2;
  if (keep) global = call.out.global_data;
  return err;
}

PF_Err Host::paramsSetup() {
  resetDeclaration();
  Call call(*this, PF_Cmd_PARAMS_SETUP);
  const PF_Err err = call.send();
  {
    std::lock_guard lock(mutex);
    const size_t added = declaring.size();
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
