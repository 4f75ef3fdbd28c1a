// Parameter values from the host to the engine, and parameter UI state from the engine to the
// host: the transfers the frame commands make, USER_CHANGED_PARAM and UPDATE_PARAMS_UI.
#include "ParameterValues.h"

#include "AEGP_SuiteHandler.h"
#include "CommandScope.h"
#include "FrameLockGuard.h"
#include "HostApp.h"
#include "HostSuite.h"
#include "HostText.h"
#include "IPlugin.h"
#include "InstanceData.h"
#include "ParamIndices.h"
#include "Ratio.h"
#include "Render.h"

#include <cstring>
#include <optional>

namespace {

// The factors that take a value from the host's downsampled frame back to full resolution:
// horizontally with the pixel aspect, vertically without. A ratio that scales to nothing counts
// as 1, so that a broken factor leaves a value as the user set it instead of infinite or zero.
struct Compensation {
  float par, cx, cy;
};

Compensation CompensationOf(const PF_InData* in_data) {
  const PF_RationalScale& p = in_data->pixel_aspect_ratio;
  const PF_RationalScale& dx = in_data->downsample_x;
  const PF_RationalScale& dy = in_data->downsample_y;
  const float par = UsableRatio(p) ? float(p.num) / float(p.den) : 1.0f;
  const float cx = UsableRatio(dx) ? (float(dx.den) * par) / float(dx.num) : par;
  const float cy = UsableRatio(dy) ? float(dy.den) / float(dy.num) : 1.0f;
  return {par, cx, cy};
}

float FromFixed(PF_Fixed v) { return float(double(v) / 65536.0); }

bool Transferred(uint32_t type, bool all) {
  return all || (type != Parameter::LAYER && type != Parameter::TEXTURE && type != Parameter::PATH);
}

// Every checkout is checked in, also when the conversion of its value throws. A check-in that
// throws (a host out of memory) has given the parameter back all the same; the exception must not
// leave a destructor.
class Checkout {
public:
  Checkout(PF_InData* in_data, PF_ParamIndex index) : in_data(in_data) {
    std::memset(&def, 0, sizeof def);
    err = in_data->inter.checkout_param(in_data->effect_ref, index, in_data->current_time, in_data->time_step,
                                        in_data->time_scale, &def);
  }
  ~Checkout() {
    try {
      in_data->inter.checkin_param(in_data->effect_ref, &def);
    } catch (...) {}
  }
  Checkout(const Checkout&) = delete;
  Checkout& operator=(const Checkout&) = delete;

  PF_InData* in_data;
  PF_ParamDef def;
  PF_Err err;
};

// The parameter UI suite in its newest version the host has; all versions share the update.
class ParamUtils {
public:
  explicit ParamUtils(SPBasicSuite* basic) {
    for (int32_t v : {kPFParamUtilsSuiteVersion3, kPFParamUtilsSuiteVersion2, kPFParamUtilsSuiteVersion1}) {
      suite.emplace(basic, kPFParamUtilsSuite, v);
      if (*suite) return;
      suite.reset();
    }
  }
  const PF_ParamUtilsSuite1* operator->() const { return suite ? suite->operator->() : nullptr; }
  explicit operator bool() const { return suite.has_value(); }

private:
  std::optional<HostSuite<PF_ParamUtilsSuite1>> suite;
};

}  // namespace

PF_Err UpdateParametersValues(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], bool all) {
  IPlugin& plugin = *GetPlugin(0);
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  for (unsigned i = 0; i < plugin.getNumParams(); ++i) {
    const Parameter& p = plugin.getParamDesc(i);
    if ((p.flags & Parameter::Hidden) || !Transferred(p.type, all)) continue;
    auto mapped = s_MapPlugin2AEParam.find(i);
    if (mapped == s_MapPlugin2AEParam.end() || int32_t(mapped->second) < 0) continue;
    const PF_ParamIndex h = PF_ParamIndex(mapped->second);
    // A parameter the host does not count in this command is not asked for.
    if (h >= in_data->num_params) continue;
    Checkout checkout(in_data, h);
    // After a failed checkout the pass ends: no later value is checked out or stored.
    if (checkout.err) return checkout.err;
    if (PF_Err err = UpdateParameterValue(suites, in_data, out_data, &checkout.def, h)) return err;
  }
  return PF_Err_NONE;
}

PF_Err UpdateParameterValue(AEGP_SuiteHandler& suites, PF_InData* in_data, PF_OutData*, PF_ParamDef* def,
                            int hostIndex) {
  auto mapped = s_MapAEParam2Plugin.find(uint32_t(hostIndex));
  if (mapped == s_MapAEParam2Plugin.end()) return PF_Err_NONE;
  const unsigned e = mapped->second;
  IPlugin& plugin = *GetPlugin(0);
  const uint32_t flags = plugin.getParamDesc(e).flags;
  const Compensation c = CompensationOf(in_data);

  Parameter::Value v;
  std::memset(&v, 0, sizeof v);
  switch (def->param_type) {
    case PF_Param_LAYER: {
      PF_LayerDef& layer = def->u.ld;
      if (!layer.data) break;  // no layer chosen: the texture keeps what it holds
      void* pixels = nullptr;
      const int depth = GetPixelData(in_data, &pixels, &layer);
      if (!pixels) break;
      FrameLockGuard lock(plugin);
      if (lock.isLocked())
        plugin.grabIntoTexture(e, pixels, uint32_t(std::max<A_long>(layer.width, 0)),
                               uint32_t(std::max<A_long>(layer.height, 0)), unsigned(depth), layer.rowbytes);
      break;
    }
    case PF_Param_ANGLE: v.f[0] = FromFixed(def->u.ad.value); break;
    case PF_Param_CHECKBOX: v.i[0] = def->u.bd.value; break;
    case PF_Param_POPUP: v.i[0] = def->u.pd.value; break;
    case PF_Param_COLOR: {
      PF_PixelFloat color{};
      // A colour the host cannot give keeps the value the engine has, and the host hears why.
      if (PF_Err err =
              suites.ColorParamSuite1()->PF_GetFloatingPointColorFromColorDef(in_data->effect_ref, def, &color))
        return err;
      v.f[0] = color.red;
      v.f[1] = color.green;
      v.f[2] = color.blue;
      v.f[3] = color.alpha;
      break;
    }
    case PF_Param_POINT:
      v.f[0] = FromFixed(def->u.td.x_value);
      v.f[1] = FromFixed(def->u.td.y_value);
      if (flags & Parameter::RemoveScale) {
        v.f[0] *= c.cx;
        v.f[1] *= c.cy;
      }
      break;
    case PF_Param_FLOAT_SLIDER:
      v.f[0] = float(def->u.fs_d.value);
      if (flags & Parameter::ScaleByWidth) v.f[0] /= c.cx / c.par;
      if (flags & Parameter::ScaleByHeight) v.f[0] /= c.cy;
      break;
    case PF_Param_POINT_3D:
      v.f[0] = float(def->u.point3d_d.x_value);
      v.f[1] = float(def->u.point3d_d.y_value);
      v.f[2] = float(def->u.point3d_d.z_value);
      break;
    default: break;
  }
  plugin.setParam(e, v);
  return PF_Err_NONE;
}

void UpdateParametersUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
  IPlugin& plugin = *GetPlugin(0);
  ParamUtils utils(in_data->pica_basicP);
  PF_Err err = PF_Err_NONE;
  for (unsigned i = 0; i < plugin.getNumParams(); ++i) {
    const Parameter& p = plugin.getParamDesc(i);
    if (p.flags & Parameter::Hidden) continue;
    auto mapped = s_MapPlugin2AEParam.find(i);
    const uint32_t h = mapped == s_MapPlugin2AEParam.end() ? 0 : mapped->second;
    if (h == 0) continue;
    // Only records the host's array holds are read.
    if (params && int64_t(h) < int64_t(in_data->num_params) && params[h]) {
      PF_ParamDef copy = *params[h];
      if (p.flags & Parameter::Disabled)
        copy.ui_flags |= PF_PUI_DISABLED;
      else
        copy.ui_flags &= ~PF_PUI_DISABLED;
      SetParamName(in_data, copy, p.label);
      // After the first refusal the host hears nothing more from this call.
      if (!err && utils) err = utils->PF_UpdateParamUI(in_data->effect_ref, PF_ParamIndex(h), &copy);
    }
    s_MapAEParam2Plugin[h] = i;
  }
  out_data->out_flags |= PF_OutFlag_REFRESH_UI;
}

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra) {
  InstanceData* data = GetInstanceData(in_data);
  if (!data) return PF_Err_NONE;
  IPlugin& plugin = *GetPlugin(0);
  SelectInstance(data->instanceBlock);
  const PF_ParamIndex h = extra ? extra->param_index : 0;
  // Index 0 is the input layer; an index past the host's array names no record.
  if (h <= 0 || h >= in_data->num_params || !params || !params[h]) return PF_Err_NONE;

  if (params[h]->param_type == PF_Param_BUTTON) {
    FrameLockGuard lock(plugin);
    if (!lock.isLocked()) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    if (data->resetupAllowed) {
      plugin.resetup();
      data->recordFrame = 1;
      UpdateParametersUI(in_data, out_data, params);
      if (IsPremiere(in_data) || in_data->version.major < 13 || in_data->version.minor < 9)
        out_data->out_flags |= PF_OutFlag_FORCE_RERENDER;
    }
    return PF_Err_NONE;
  }
  AEGP_SuiteHandler suites(in_data->pica_basicP);
  return UpdateParameterValue(suites, in_data, out_data, params[h], h);
}

PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]) {
  InstanceData* data = GetInstanceData(in_data);
  if (!data) return PF_Err_NONE;
  IPlugin& plugin = *GetPlugin(0);
  SelectInstance(data->instanceBlock);
  SelectComposition(data->hostCompWidth, data->hostCompHeight, data->hostCompAspect);
  // Flags worked out from values the host did not give would be shown as the user's.
  if (PF_Err err = UpdateParametersValues(in_data, out_data, params, false)) return err;
  plugin.preUIUpdate();
  UpdateParametersUI(in_data, out_data, params);
  return PF_Err_NONE;
}
