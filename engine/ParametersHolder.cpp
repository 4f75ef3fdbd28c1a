#include "ParametersHolder.h"

uint32_t ParametersHolder::GetNumParams() const { return static_cast<uint32_t>(params.size()); }

const Parameter& ParametersHolder::GetParamByIdx(uint32_t index) const {
  return index < params.size() ? params[index] : Parameter::invalid;
}

Parameter& ParametersHolder::GetParamById(uint32_t id) {
  auto it = byId.find(id);
  return it == byId.end() ? Parameter::invalid : *it->second;
}

void ParametersHolder::CloneFrom(const ParametersHolder& source) {
  // Built aside first: the source's records must stay readable while we copy them.
  std::vector<Parameter> copies;
  const uint32_t count = source.GetNumParams();
  copies.reserve(count);
  for (uint32_t i = 0; i < count; ++i) copies.push_back(source.GetParamByIdx(i));

  params = std::move(copies);
  byId.clear();
  // The vector is not touched again until the next clone, so the pointers stay valid.
  for (Parameter& parameter : params) byId[parameter.id] = &parameter;
}
