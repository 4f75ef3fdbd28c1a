// The maps between the engine's and the host's parameter numberings, and where each kind of
// parameter starts among the host's, which PARAMS_SETUP fills for every instance of the effect.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

// Engine parameter index -> host parameter index, one entry per declared parameter.
extern std::map<uint32_t, uint32_t> s_MapPlugin2AEParam;
// Host parameter index -> engine parameter index, filled by UpdateParametersUI.
extern std::map<uint32_t, uint32_t> s_MapAEParam2Plugin;
// Host indices for which the colour-wheel UI is active.
extern std::vector<uint32_t> s_arEnabled;

// Host index of the first declared parameter of each kind; 0 while there is none.
extern uint32_t s_ParamsStart;
extern uint32_t s_PointsStart;
extern uint32_t s_ColorsStart;
extern uint32_t s_LayersStart;
extern uint32_t s_Points2Start;
extern uint32_t s_TextureStart;
extern uint32_t s_PathsStart;
extern uint32_t s_BoolsStart;
extern uint32_t s_PopupsStart;
extern uint32_t s_AngleStart;
