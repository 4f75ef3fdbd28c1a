// Parameter values from the host to the engine, and parameter UI state from the engine to the
// host: USER_CHANGED_PARAM, UPDATE_PARAMS_UI and the transfers the frame commands make.
#pragma once

#include "AE_EffectCB.h"

class AEGP_SuiteHandler;

// Transfers the values of the mapped parameters, checked out at the current time; all takes
// layers, textures and paths too. A value the host fails to give ends the pass, and its error is
// the result: the instance does not hold the user's values.
PF_Err UpdateParametersValues(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], bool all);
// Converts one host record into the engine's value of the parameter mapped to hostIndex; the
// error of a host call that fails to give the value (the colour suite's).
PF_Err UpdateParameterValue(AEGP_SuiteHandler& suites, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* def,
                            int hostIndex);

// Pushes enabled state and labels to the host's parameter UI (when params is given) and
// rebuilds the map from host index to engine index.
void UpdateParametersUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);

PF_Err UserChangedParam(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        const PF_UserChangedParamExtra* extra);
PF_Err UpdateParamsUI(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[]);
