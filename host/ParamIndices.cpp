#include "ParamIndices.h"

// Initialised at load in this order; each is destroyed at unload.
std::vector<uint32_t> s_arEnabled;
std::map<uint32_t, uint32_t> s_MapAEParam2Plugin;
std::map<uint32_t, uint32_t> s_MapPlugin2AEParam;

uint32_t s_ParamsStart = 0;
uint32_t s_PointsStart = 0;
uint32_t s_ColorsStart = 0;
uint32_t s_LayersStart = 0;
uint32_t s_Points2Start = 0;
uint32_t s_TextureStart = 0;
uint32_t s_PathsStart = 0;
uint32_t s_BoolsStart = 0;
uint32_t s_PopupsStart = 0;
uint32_t s_AngleStart = 0;
