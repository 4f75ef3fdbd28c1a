// PARAMS_SETUP: one host parameter for every visible engine parameter, in engine order after the
// input layer, and the maps between the two numberings.
#include "ParamsSetup.h"

#include "AE_EffectUI.h"
#include "HostText.h"
#include "IPlugin.h"
#include "ParamIndices.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// A value truncated toward zero into 32 bits. A script may store any float; values past the
// range saturate and NaN gives 0, where a plain conversion would be undefined.
int32_t Truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// 16.16 fixed point of a point component, rounded half away from zero.
PF_Fixed Fixed(float v) {
  const double scaled = double(v * 65536.0f);
  return Truncate(scaled + (v >= 0.0f ? 0.5 : -0.5));
}

uint8_t ColorByte(float v) { return static_cast<uint8_t>(Truncate(v) & 0xFF); }

// The start static of an engine type; null for the kinds without one.
uint32_t* StartOf(uint32_t type) {
  switch (type) {
    case Parameter::FLOAT: return &s_ParamsStart;
    case Parameter::POINT: return &s_PointsStart;
    case Parameter::COLOR: return &s_ColorsStart;
    case Parameter::LAYER: return &s_LayersStart;
    case Parameter::POINT2D: return &s_Points2Start;
    case Parameter::TEXTURE: return &s_TextureStart;
    case Parameter::PATH: return &s_PathsStart;
    case Parameter::BOOL: return &s_BoolsStart;
    case Parameter::POPUP: return &s_PopupsStart;
    case Parameter::ANGLE: return &s_AngleStart;
    default: return nullptr;
  }
}

void DescribePopup(PF_PopupDef& pd, int32_t value, const Parameter& p) {
  pd.dephault = static_cast<A_short>(value & 0xFFFF);
  pd.value = pd.dephault;
  pd.num_choices = static_cast<A_short>(p.choiceCount & 0xFFFF);
  // The host copies the entries while the parameter is added.
  pd.u.namesptr = p.choices.c_str();
}

// Fills the type-dependent part of a zeroed host record; false for an engine type that has no
// host form.
bool Describe(const Parameter& p, PF_ParamDef& def) {
  const Parameter::Value& v = p.value;
  switch (p.type) {
    case Parameter::FLOAT: {
      PF_FloatSliderDef& fs = def.u.fs_d;
      def.param_type = PF_Param_FLOAT_SLIDER;
      def.flags = PF_ParamFlag_SUPERVISE | PF_ParamFlag_TWIRLY;
      fs.value = v.f[0];
      fs.valid_min = fs.slider_min = p.min.f[0];
      fs.valid_max = fs.slider_max = p.max.f[0];
      fs.dephault = v.f[0];
      fs.precision = static_cast<int8_t>(p.flags >> Parameter::PrecisionShift);
      fs.display_flags = 0;
      fs.curve_tolerance = 0.05f;
      return true;
    }
    case Parameter::POINT: {
      PF_Point3DDef& pt = def.u.point3d_d;
      def.param_type = PF_Param_POINT_3D;
      pt.x_value = pt.x_dephault = v.f[0];
      pt.y_value = pt.y_dephault = v.f[1];
      pt.z_value = pt.z_dephault = v.f[2];
      return true;
    }
    case Parameter::COLOR: {
      def.param_type = PF_Param_COLOR;
      def.flags = PF_ParamFlag_SUPERVISE | PF_ParamFlag_TWIRLY;
      PF_Pixel color{ColorByte(v.f[3]), ColorByte(v.f[0]), ColorByte(v.f[1]), ColorByte(v.f[2])};
      def.u.cd.value = def.u.cd.dephault = color;
      return true;
    }
    case Parameter::LAYER:
      def.param_type = PF_Param_LAYER;
      def.flags = PF_ParamFlag_SUPERVISE;
      def.u.ld.dephault = PF_LayerDefault_NONE;
      return true;
    case Parameter::POINT2D:
      def.param_type = PF_Param_POINT;
      def.flags = PF_ParamFlag_SUPERVISE | PF_ParamFlag_TWIRLY;
      def.u.td.x_value = def.u.td.x_dephault = Fixed(v.f[0]);
      def.u.td.y_value = def.u.td.y_dephault = Fixed(v.f[1]);
      def.u.td.restrict_bounds = false;
      return true;
    case Parameter::TEXTURE:
      def.param_type = PF_Param_POPUP;
      def.flags = PF_ParamFlag_SUPERVISE;
      DescribePopup(def.u.pd, 0, p);
      return true;
    case Parameter::PATH:
      def.param_type = PF_Param_PATH;
      def.flags = PF_ParamFlag_SUPERVISE;
      return true;
    case Parameter::BOOL:
      def.param_type = PF_Param_CHECKBOX;
      def.flags = PF_ParamFlag_SUPERVISE;
      def.u.bd.value = v.i[0];
      def.u.bd.dephault = static_cast<PF_Boolean>(v.i[0] & 0xFF);
      def.u.bd.u.nameptr = "";
      return true;
    case Parameter::POPUP:
      def.param_type = PF_Param_POPUP;
      def.flags = PF_ParamFlag_SUPERVISE;
      DescribePopup(def.u.pd, v.i[0], p);
      return true;
    case Parameter::GROUP_START: def.param_type = PF_Param_GROUP_START; return true;
    case Parameter::GROUP_END: def.param_type = PF_Param_GROUP_END; return true;
    case Parameter::ANGLE:
      def.param_type = PF_Param_ANGLE;
      def.flags = PF_ParamFlag_SUPERVISE | PF_ParamFlag_TWIRLY;
      def.u.ad.value = def.u.ad.dephault = Truncate(double(v.f[0]) * 65536.0);
      return true;
    default: return false;
  }
}

}  // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data) {
  IPlugin& plugin = *GetPlugin(0);
  out_data->num_params = 1;  // the input layer
  for (unsigned i = 0; i < plugin.getNumParams(); ++i) {
    const Parameter& p = plugin.getParamDesc(i);
    if (p.flags & Parameter::Hidden) continue;

    PF_ParamDef def;
    std::memset(&def, 0, sizeof def);
    // A type the script made up has no host form: skipped like a hidden parameter, so the host's
    // count and num_params stay equal.
    if (!Describe(p, def)) continue;
    if (uint32_t* start = StartOf(p.type); start && *start == 0) *start = uint32_t(out_data->num_params);
    if (p.type != Parameter::GROUP_END) SetParamName(in_data, def, p.label);
    def.uu.id = out_data->num_params + 2;

    // The map's entry is made before the host adds the parameter: an allocation that fails after
    // it would leave the host with a parameter num_params does not count. A parameter the host
    // did not add gets no entry.
    const auto [entry, made] = s_MapPlugin2AEParam.try_emplace(i, 0u);
    PF_Err err = PF_Err_NONE;
    try {
      err = in_data->inter.add_param(in_data->effect_ref, -1, &def);
    } catch (...) {
      if (made) s_MapPlugin2AEParam.erase(entry);
      throw;
    }
    if (err) {
      if (made) s_MapPlugin2AEParam.erase(entry);
      return err;
    }
    entry->second = uint32_t(out_data->num_params);
    out_data->num_params += 1;
  }

  PF_CustomUIInfo ui;
  std::memset(&ui, 0, sizeof ui);
  ui.events = PF_CustomEFlag_EFFECT;
  return in_data->inter.register_ui(in_data->effect_ref, &ui);
}
