// The host's parameters: what the effect declares (add_param) and then changes of their UI, with
// the value and UI state the host keeps for each; the parameter arrays of the commands, checkouts,
// and the commands that carry the array.
#include "Call.h"
#include "Host.h"
#include "Internal.h"
#include "World.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace hostsim {

namespace {

// Converts to 16.16 fixed point, rounded to the nearest step. For example, 1.5 gives 98304 and 90
// gives 5898240.
PF_Fixed ToFixed(double v) { return PF_Fixed(std::lround(v * 65536.0)); }

// Clamps to 0..1 and then rounds to 0..255. For example, 0.5 gives lround(127.5) = 128, 1.2 gives
// 255 and -0.1 gives 0.
A_u_char ColorByte(float v) { return A_u_char(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

}  // namespace

// Clears only the state of a declaration in progress: the parameters, their ids, the group depth
// and the custom UI. recorded.params is left as it is.
void Host::resetDeclaration() {
  std::lock_guard lock(mutex);
  declaring.clear();
  declaredIds.clear();
  openGroups = 0;
  recorded.customUI.reset();
}

PF_Err Host::addParam(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard lock(mutex);
  // Positions in messages count from 1, because position 0 is the input layer.
  const std::string where = "add_param #" + std::to_string(declaring.size() + 1);
  auto refuse = [&](const std::string& why) {
    problems.push_back(where + ": " + why);
    return PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  };
  if (!def) return refuse("no parameter record");
  // Effects must append, so any index other than -1 is refused.
  if (index != -1) return refuse("index " + std::to_string(index) + "; parameters are appended with index -1");
  if (!Terminated(def->name, sizeof def->name))
    return refuse("the name is not NUL-terminated within its " + std::to_string(sizeof def->name) + " bytes");
  // Ids must be positive and unique within one declaration. A refused parameter adds nothing to
  // declaring or declaredIds.
  if (def->uu.id <= 0) return refuse("id " + std::to_string(def->uu.id) + " is not a positive number");
  if (declaredIds.count(def->uu.id)) return refuse("id " + std::to_string(def->uu.id) + " is used twice");

  DeclaredParam declared;
  // The index counts from 1, matching the store that publishParams builds with the input layer at
  // 0.
  declared.index = PF_ParamIndex(declaring.size() + 1);
  // The copy also copies the text pointers in the union. For checkboxes and popups they are
  // cleared below once their text is copied, so the stored record never points into the effect's
  // memory.
  declared.def = *def;
  declared.name = def->name;
  switch (def->param_type) {
    case PF_Param_LAYER:
    case PF_Param_ANGLE:
    case PF_Param_COLOR:
    case PF_Param_POINT:
    case PF_Param_FLOAT_SLIDER:
    case PF_Param_PATH:
    case PF_Param_POINT_3D: break;
    case PF_Param_CHECKBOX:
      // A null text pointer leaves checkboxText as it was.
      if (def->u.bd.u.nameptr) declared.checkboxText = def->u.bd.u.nameptr;
      declared.def.u.bd.u.nameptr = nullptr;
      break;
    case PF_Param_POPUP: {
      if (!def->u.pd.u.namesptr) return refuse("a popup without its choice text");
      // Entries are separated by "|"; the host copies them now.
      const std::string text = def->u.pd.u.namesptr;
      size_t start = 0;
      // For example, "A|B|C" has bars at 1 and 3, giving "A" and "B" here; the tail "C" is added
      // after the loop. Empty pieces are kept, so "A||B" gives three entries.
      for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        declared.choices.push_back(text.substr(start, bar - start));
      declared.choices.push_back(text.substr(start));
      // A wrong count is recorded as a problem but not refused. The choices are cut or padded to
      // num_choices, with a negative count taken as 0. For example, num_choices 2 with "A|B|C"
      // keeps "A" and "B".
      if (declared.choices.size() != size_t(def->u.pd.num_choices)) {
        problems.push_back(where + ": num_choices is " + std::to_string(def->u.pd.num_choices) + " but the text has " +
                           std::to_string(declared.choices.size()) + " entries");
        declared.choices.resize(size_t(std::max<A_short>(def->u.pd.num_choices, 0)));
      }
      declared.def.u.pd.u.namesptr = nullptr;
      break;
    }
    // Counts how deeply groups are nested. An end with no open group is refused; starts left open
    // are not checked here.
    case PF_Param_GROUP_START: ++openGroups; break;
    case PF_Param_GROUP_END:
      if (openGroups == 0) return refuse("a group end without a group start");
      --openGroups;
      break;
    default: return refuse("parameter type " + std::to_string(def->param_type) + " is not one an effect can add");
  }
  declaredIds.insert(def->uu.id);
  declaring.push_back(std::move(declared));
  return PF_Err_NONE;
}

// Rebuilds the store from recorded.params, which drops every value set earlier through the set*
// methods. Slot 0 is always the input layer, named "Input", so the declared parameters keep their
// indices from 1.
void Host::publishParams() {
  std::lock_guard lock(mutex);
  store.clear();
  HostParam input;
  input.def.param_type = PF_Param_LAYER;
  std::strcpy(input.def.name, "Input");
  store.push_back(input);
  for (const DeclaredParam& declared : recorded.params) {
    HostParam p;
    p.def = declared.def;
    if (p.def.param_type == PF_Param_COLOR) {
      const PF_Pixel& c = p.def.u.cd.value;
      // PF_PixelFloat takes alpha first. For example, bytes 255 give 1.0 and 128 give about 0.502.
      p.color = {c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
    }
    store.push_back(p);
  }
}

size_t Host::paramCount() const {
  std::lock_guard lock(mutex);
  return store.size();
}

// The search starts at 1, so the input layer is never found by name. The first match wins; -1
// means no match.
PF_ParamIndex Host::findParam(const std::string& name) const {
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < store.size(); ++i)
    if (name == store[i].def.name) return PF_ParamIndex(i);
  return -1;
}

std::vector<std::string> Host::paramNames() const {
  std::lock_guard lock(mutex);
  std::vector<std::string> names;
  for (size_t i = 1; i < store.size(); ++i) names.emplace_back(store[i].def.name);
  return names;
}

// Unlike the set* methods, this also answers for index 0, the input layer.
std::optional<PF_ParamDef> Host::param(PF_ParamIndex index) const {
  std::lock_guard lock(mutex);
  if (index < 0 || size_t(index) >= store.size()) return std::nullopt;
  return store[size_t(index)].def;
}

template <class Set>
bool Host::setValue(PF_ParamIndex index, PF_ParamType type, Set set) {
  std::lock_guard lock(mutex);
  // Index 0 is excluded, so the input layer cannot be set. The slot's type must be the one the
  // caller expects, or nothing changes and false is returned.
  if (index < 1 || size_t(index) >= store.size() || store[size_t(index)].def.param_type != type) return false;
  set(store[size_t(index)]);
  return true;
}

bool Host::setFloat(PF_ParamIndex index, double value) {
  return setValue(index, PF_Param_FLOAT_SLIDER, [&](HostParam& p) { p.def.u.fs_d.value = value; });
}

bool Host::setAngle(PF_ParamIndex index, double degrees) {
  // The angle is taken in degrees and stored as fixed point through ToFixed.
  return setValue(index, PF_Param_ANGLE, [&](HostParam& p) { p.def.u.ad.value = ToFixed(degrees); });
}

bool Host::setCheckbox(PF_ParamIndex index, bool on) {
  return setValue(index, PF_Param_CHECKBOX, [&](HostParam& p) { p.def.u.bd.value = on; });
}

bool Host::setPopup(PF_ParamIndex index, A_long choice) {
  return setValue(index, PF_Param_POPUP, [&](HostParam& p) { p.def.u.pd.value = choice; });
}

bool Host::setColor(PF_ParamIndex index, const PF_PixelFloat& color) {
  // Keeps both the float colour and its 8-bit form, so that colorOf can map the 8-bit value back
  // to the exact float.
  return setValue(index, PF_Param_COLOR, [&](HostParam& p) {
    p.color = color;
    p.def.u.cd.value = {ColorByte(color.alpha), ColorByte(color.red), ColorByte(color.green), ColorByte(color.blue)};
  });
}

bool Host::setPoint(PF_ParamIndex index, double x, double y) {
  return setValue(index, PF_Param_POINT, [&](HostParam& p) {
    p.def.u.td.x_value = ToFixed(x);
    p.def.u.td.y_value = ToFixed(y);
  });
}

bool Host::setPoint3D(PF_ParamIndex index, double x, double y, double z) {
  return setValue(index, PF_Param_POINT_3D, [&](HostParam& p) {
    p.def.u.point3d_d.x_value = x;
    p.def.u.point3d_d.y_value = y;
    p.def.u.point3d_d.z_value = z;
  });
}

bool Host::setLayer(PF_ParamIndex index, const World* layer) {
  // Only the pointer is stored; the World must stay alive for as long as the parameter refers to
  // it.
  return setValue(index, PF_Param_LAYER, [&](HostParam& p) { p.layer = layer; });
}

// Looks for a colour parameter with the same id and byte-identical 8-bit value and returns its
// float. If the effect has changed the 8-bit value, the result is nullopt.
std::optional<PF_PixelFloat> Host::colorOf(const PF_ParamDef& def) const {
  std::lock_guard lock(mutex);
  for (size_t i = 1; i < store.size(); ++i) {
    const PF_ParamDef& own = store[i].def;
    if (own.param_type != PF_Param_COLOR || own.uu.id != def.uu.id) continue;
    if (std::memcmp(&own.u.cd.value, &def.u.cd.value, sizeof own.u.cd.value) == 0) return store[i].color;
  }
  return std::nullopt;
}

PF_Err Host::updateParamUI(PF_ParamIndex index, const PF_ParamDef* def) {
  std::lock_guard lock(mutex);
  auto refuse = [&](const std::string& why) {
    problems.push_back("PF_UpdateParamUI of parameter " + std::to_string(index) + ": " + why);
    return PF_Err(PF_Err_BAD_CALLBACK_PARAM);
  };
  if (!def) return refuse("no parameter record");
  // The index is checked against the declared parameters, with index n at recorded.params[n - 1].
  if (index < 1 || size_t(index) > recorded.params.size()) return refuse("no such parameter");
  const DeclaredParam& declared = recorded.params[size_t(index) - 1];
  if (def->param_type != declared.def.param_type) return refuse("the record is of another type");
  if (!Terminated(def->name, sizeof def->name))
    return refuse("the name is not NUL-terminated within its " + std::to_string(sizeof def->name) + " bytes");
  UIUpdate update;
  update.index = index;
  update.def = *def;
  update.name = def->name;
  // The update is kept only when logging is on.
  if (opts.log) recorded.uiUpdates.push_back(update);
  // The UI changes; the value stays the host's.
  if (size_t(index) < store.size()) {
    PF_ParamDef& own = store[size_t(index)].def;
    own.ui_flags = def->ui_flags;
    std::memcpy(own.name, def->name, sizeof own.name);
  }
  return PF_Err_NONE;
}

// A layer parameter's record: the world of its layer, or one without pixels when none is chosen.
static PF_LayerDef LayerDef(const World* layer, const PF_LayerDef& declared) {
  PF_LayerDef def;
  if (layer) {
    def = layer->def();
  } else {
    // With no layer, the record is all zeros except a 1:1 aspect ratio, so the ratio is never 0/0.
    std::memset(&def, 0, sizeof def);
    def.pix_aspect_ratio = {1, 1};
  }
  // The declared default layer is kept either way.
  def.dephault = declared.dephault;
  return def;
}

// pointers point into defs, so defs must not grow after they are taken: a push_back could
// reallocate it and leave every pointer dangling.
std::unique_ptr<Host::ParamArray> Host::paramArray(const PF_LayerDef* input) const {
  auto array = std::make_unique<ParamArray>();
  {
    std::lock_guard lock(mutex);
    for (const HostParam& p : store) {
      PF_ParamDef def = p.def;
      if (def.param_type == PF_Param_LAYER) def.u.ld = LayerDef(p.layer, p.def.u.ld);
      array->defs.push_back(def);
    }
  }
  // An empty store, such as before publishParams has run, still gets a bare layer at slot 0, so
  // index 0 always exists.
  if (array->defs.empty()) {
    PF_ParamDef layer{};
    layer.param_type = PF_Param_LAYER;
    array->defs.push_back(layer);
  }
  // A given input layer replaces whatever slot 0 held.
  if (input) array->defs[0].u.ld = *input;
  for (PF_ParamDef& def : array->defs) array->pointers.push_back(&def);
  return array;
}

const PF_EffectWorld* Host::layerRecord(PF_ParamIndex index) const {
  std::lock_guard lock(mutex);
  if (index < 1 || size_t(index) >= store.size() || store[size_t(index)].def.param_type != PF_Param_LAYER)
    return nullptr;
  return store[size_t(index)].layer ? &store[size_t(index)].layer->def() : nullptr;
}

PF_Err Host::checkoutParam(PF_ParamIndex index, A_long time, A_long step, A_u_long scale, PF_ParamDef* def) {
  PF_ParamDef out;
  {
    std::lock_guard lock(mutex);
    // Index 0 is allowed here; indices past the store are recorded as a problem.
    if (index < 0 || size_t(index) >= store.size()) {
      problems.push_back("checkout_param of parameter " + std::to_string(index) + ": the effect has " +
                         std::to_string(store.size()) + " parameter(s)");
      return PF_Err_INVALID_INDEX;
    }
    if (opts.log) recorded.checkouts.push_back({index, time, step, scale});
    const HostParam& p = store[size_t(index)];
    out = p.def;
    // The record is copied while locked, so the effect gets a snapshot and no pointer into the
    // store.
    if (out.param_type == PF_Param_LAYER) out.u.ld = LayerDef(p.layer, p.def.u.ld);
  }
  // The input layer is the frame's own, while one is being rendered on this thread.
  if (index == 0) {
    // When this thread has no frame input, index 0 gets the layer with no pixels.
    if (const World* input = CurrentInput())
      out.u.ld = input->def();
    else
      out.u.ld = LayerDef(nullptr, out.u.ld);
  }
  *def = out;
  // Pairs with NoteParamCheckedIn in checkinParam. The refused case returns before this point, so
  // it is not counted.
  NoteParamCheckedOut();
  return PF_Err_NONE;
}

void Host::checkinParam() { NoteParamCheckedIn(); }

// No input is passed, so slot 0 is the store's input layer. The array lives until send returns,
// because the command points into it.
PF_Err Host::updateParamsUI(Instance& instance, const FrameSettings& settings) {
  Call call(*this, PF_Cmd_UPDATE_PARAMS_UI, &instance);
  ApplySettings(call.in, settings);
  auto params = paramArray(nullptr);
  return call.send(params->get());
}

PF_Err Host::userChangedParam(Instance& instance, PF_ParamIndex index, const FrameSettings& settings) {
  Call call(*this, PF_Cmd_USER_CHANGED_PARAM, &instance);
  ApplySettings(call.in, settings);
  auto params = paramArray(nullptr);
  // Tells the effect which parameter changed.
  PF_UserChangedParamExtra extra{index};
  return call.send(params->get(), nullptr, &extra);
}

}  // namespace hostsim
