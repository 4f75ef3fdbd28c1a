// Parameter UI state from the engine to the host.
#include "Velmora.h"

#include "AE_EffectSuites.h"

namespace {

// The parameter UI suite in its newest version the host has; all versions share the update.
struct ParamUtils {
  explicit ParamUtils(SPBasicSuite* basic) : basic(basic) {
    for (int32_t v : {kPFParamUtilsSuiteVersion3, kPFParamUtilsSuiteVersion2, kPFParamUtilsSuiteVersion1}) {
      const void* acquired = nullptr;
      if (basic->AcquireSuite(kPFParamUtilsSuite, v, &acquired) == kSPNoError && acquired) {
        suite = static_cast<const PF_ParamUtilsSuite1*>(acquired);
        version = v;
        return;
      }
    }
  }
  ~ParamUtils() {
    if (suite) basic->ReleaseSuite(kPFParamUtilsSuite, version);
  }
  ParamUtils(const ParamUtils&) = delete;
  ParamUtils& operator=(const ParamUtils&) = delete;

  SPBasicSuite* basic;
  const PF_ParamUtilsSuite1* suite = nullptr;
  int32_t version = 0;
};

}  // namespace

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
    if (params) {
      PF_ParamDef copy = *params[h];
      if (p.flags & Parameter::Disabled)
        copy.ui_flags |= PF_PUI_DISABLED;
      else
        copy.ui_flags &= ~PF_PUI_DISABLED;
      SetParamName(in_data, copy, p.label);
      // After the first refusal the host hears nothing more from this call.
      if (!err && utils.suite) err = utils.suite->PF_UpdateParamUI(in_data->effect_ref, PF_ParamIndex(h), &copy);
    }
    s_MapAEParam2Plugin[h] = i;
  }
  out_data->out_flags |= PF_OutFlag_REFRESH_UI;
}
