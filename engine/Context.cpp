#include "Context.h"

#include "ustl/utf8.h"

#include <iterator>

// ---------------------------------------------------------------------------------------------
// How InitResource initialises a new object of each kind. Results are not looked at: an object
// whose initialisation failed stays in the store and is found in its failed state.

void InitializeResource(Parameter& parameter, const std::string& name, uint32_t type, const std::string& label) {
  parameter.name = name;
  parameter.type = type;
  parameter.label = label;
  parameter.min.f[0] = -100.0f;
  parameter.max.f[0] = 100.0f;
  parameter.flags = 0;
  parameter.choices = "0|1|2|3|4|5|6|7|8|9";
  parameter.choiceCount = 10;
}

void InitializeResource(Texture& texture, unsigned width, unsigned height, unsigned bpc) {
  texture.init(width, height, bpc, true);
}

void InitializeResource(Texture& texture, const std::string& path) { texture.load(path); }

void InitializeResource(RenderTarget& target, unsigned width, unsigned height, unsigned bpc) {
  target.init(width, height, bpc);
}

void InitializeResource(Surface& surface, unsigned width, unsigned height, unsigned bpc) {
  surface.init(width, height, bpc, true);
}

void InitializeResource(Shader& shader, const std::string& name, const std::string& source) {
  shader.init(name, source);
}

// ---------------------------------------------------------------------------------------------

namespace {

// UTF-8 of a shader's wide name, as the file system would spell it; ASCII passes unchanged. What
// cannot be encoded (a lone surrogate, a value past U+10FFFF) becomes "?", so the rest still shows.
std::string NarrowName(const std::wstring& name) {
  std::string out;
  ustl::utf8_encode(std::wstring_view(name), out, "?");
  return out;
}

}  // namespace

Context& Context::Current() {
  static Context instance;
  return instance;
}

Context::~Context() { Release(); }

uint32_t Context::GetNumParams() const {
  auto* factory = static_cast<Parameter::Factory*>(GetFactory(Parameter::Factory::Tag));
  return factory ? static_cast<uint32_t>(factory->resources.size()) : 0;
}

const Parameter& Context::GetParamByIdx(uint32_t index) const {
  auto* factory = static_cast<Parameter::Factory*>(GetFactory(Parameter::Factory::Tag));
  if (!factory || static_cast<int32_t>(index) < 0 || index >= factory->resources.size()) return Parameter::invalid;
  return std::next(factory->resources.begin(), index)->second;
}

void Context::Init() {
  // A store that still holds anything (initialised twice, or sequences made before the first
  // start) is emptied first, so that sequence 0 and the first handles are always fresh.
  Release();
  sequences.clear();

  factories[Parameter::Factory::Tag] = std::make_unique<Parameter::Factory>();
  factories[RenderTarget::Factory::Tag] = std::make_unique<RenderTarget::Factory>();
  factories[Texture::Factory::Tag] = std::make_unique<Texture::Factory>();
  factories[Shader::Factory::Tag] = std::make_unique<Shader::Factory>();
  factories[Surface::Factory::Tag] = std::make_unique<Surface::Factory>();

  currentSequence = 0;
  CreateSequence();
  if (Sequence* sequence = GetCurrentSequence()) {
    sequence->renderTargetId = 0;
    sequence->inputTextureId = 0;
    sequence->time = 0.0;
  }
  ++generation;
  initialized = true;
}

void Context::Release() {
  if (!initialized) return;
  for (auto& sequence : sequences) sequence.reset();
  // Kinds go in type-tag order; the map's own clear() does not promise an order.
  for (auto& [tag, factory] : factories) factory.reset();
  factories.clear();
  sequences.clear();
  initialized = false;
}

uint32_t Context::CreateSequence() {
  auto sequence = std::make_unique<Sequence>(this);
  sequence->Init();
  for (size_t i = 0; i < sequences.size(); ++i) {
    if (!sequences[i]) {
      sequences[i] = std::move(sequence);
      return static_cast<uint32_t>(i);
    }
  }
  sequences.push_back(std::move(sequence));
  return static_cast<uint32_t>(sequences.size() - 1);
}

void Context::ReleaseSequence(uint32_t index) {
  if (index < sequences.size()) sequences[index].reset();
}

Sequence* Context::GetSequence(uint32_t index) const {
  return index < sequences.size() ? sequences[index].get() : nullptr;
}

Factory* Context::GetFactory(uint32_t tag) const {
  auto it = factories.find(tag);
  return it == factories.end() ? nullptr : it->second.get();
}

std::string Context::GetErrors() const {
  std::string errors;
  auto* factory = static_cast<Shader::Factory*>(GetFactory(Shader::Factory::Tag));
  if (!factory) return errors;
  for (const auto& [handle, shader] : factory->resources) {
    if (shader.error.empty()) continue;
    errors += "Shader \"";
    errors += NarrowName(shader.name);
    errors += "\"\n";
    errors += shader.error;
    errors += "\n";
  }
  return errors;
}

uint32_t Context::CreateResource(uint32_t tag) {
  Factory* factory = GetFactory(tag);
  return factory ? factory->Create() : 0;
}

void Context::ReleaseResource(uint32_t handle) {
  Factory* factory = GetFactory(TagOf(handle));
  if (!factory) return;
  factory->Delete(handle);
  // No sequence goes on naming what is gone: the handle comes back for the next object of its
  // kind, perhaps the script's own, which the instance would then render into and give back.
  for (const auto& sequence : sequences) {
    if (!sequence) continue;
    if (sequence->renderTargetId == handle) sequence->renderTargetId = 0;
    if (sequence->inputTextureId == handle) sequence->inputTextureId = 0;
  }
}

template <>
Parameter& Context::GetResource<Parameter>(uint32_t handle) {
  if (Sequence* sequence = GetCurrentSequence()) {
    Parameter& copy = sequence->GetParamById(handle);
    if (copy.id != 0) return copy;
  }
  auto* factory = static_cast<Parameter::Factory*>(GetFactory(Parameter::Factory::Tag));
  Parameter* master = factory ? factory->Find(handle) : nullptr;
  return master ? *master : Parameter::invalid;
}
