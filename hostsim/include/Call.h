#pragma once

#include "AE_Effect.h"

namespace hostsim {

class Host;
struct Instance;

// One command with its in-data and out-data as the host fills them; tests may change either
// before sending it.
class Call {
public:
  Call(Host& host, PF_Cmd cmd, Instance* instance = nullptr);
  PF_Err send(PF_ParamDef* params[] = nullptr, PF_LayerDef* output = nullptr, void* extra = nullptr);

  PF_Cmd cmd;
  PF_InData in{};
  PF_OutData out{};

private:
  Host& host;
};

}  // namespace hostsim
