// "PF ColorParamSuite": a colour parameter's value as floats, from 0 to 1. The host answers from
// its own record of the parameter while the record handed in still holds that colour's bytes (so a
// colour chosen finer than 8 bits keeps its precision), and from the record's bytes otherwise: a
// record the effect changed, or one of a colour the host does not know.
#include "Host.h"
#include "Internal.h"

namespace hostsim {

namespace {

PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef* def, PF_PixelFloat* color) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::GetFloatingPointColor);
  if (const Fault* fault = scope.fault()) return fault->error;
  if (!host.isEffectRef(effect_ref) || !def || !color || def->param_type != PF_Param_COLOR) {
    host.violation(
        "PF_GetFloatingPointColorFromColorDef: an effect reference the host never gave, no colour record "
        "or no place for the colour");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (std::optional<PF_PixelFloat> own = host.colorOf(*def)) {
    *color = *own;
    return PF_Err_NONE;
  }
  const PF_Pixel& c = def->u.cd.value;
  *color = {c.alpha / 255.0f, c.red / 255.0f, c.green / 255.0f, c.blue / 255.0f};
  return PF_Err_NONE;
}

}  // namespace

const PF_ColorParamSuite1& ColorParamSuite() {
  static const PF_ColorParamSuite1 suite = {GetFloatingPointColorFromColorDef};
  return suite;
}

}  // namespace hostsim
