#pragma once

#include "Parameter.h"

#include <cstdint>
#include <map>
#include <vector>

// A set of parameter copies, indexed by handle. Sequences hold one; the Context implements the
// same interface over its master parameters so that a sequence can clone them.
class ParametersHolder {
public:
  virtual uint32_t GetNumParams() const;
  virtual const Parameter& GetParamByIdx(uint32_t index) const;

  Parameter& GetParamById(uint32_t id);
  void CloneFrom(const ParametersHolder& source);

protected:
  ParametersHolder() = default;
  ~ParametersHolder() = default;
  ParametersHolder(const ParametersHolder&) = delete;
  ParametersHolder& operator=(const ParametersHolder&) = delete;

  std::vector<Parameter> params;
  std::map<uint32_t, Parameter*> byId;
};
