#pragma once

#include "EntityFactory.h"
#include "Factory.h"
#include "Parameter.h"
#include "ParametersHolder.h"
#include "RenderTarget.h"
#include "Sequence.h"
#include "Shader.h"
#include "Surface.h"
#include "Texture.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Parameter::Factory : public EntityFactory<Parameter, 0x01000000u> {};
class Shader::Factory : public EntityFactory<Shader, 0x02000000u> {};
class RenderTarget::Factory : public EntityFactory<RenderTarget, 0x03000000u> {};
class Texture::Factory : public EntityFactory<Texture, 0x04000000u> {};
class Surface::Factory : public EntityFactory<Surface, 0x06000000u> {};

// How InitResource initialises a new object of each kind.
void InitializeResource(Parameter& parameter, const std::string& name, uint32_t type, const std::string& label);
void InitializeResource(Texture& texture, unsigned width, unsigned height, unsigned bpc);
void InitializeResource(Texture& texture, const std::string& path);
void InitializeResource(RenderTarget& target, unsigned width, unsigned height, unsigned bpc);
void InitializeResource(Surface& surface, unsigned width, unsigned height, unsigned bpc);
void InitializeResource(Shader& shader, const std::string& name, const std::string& source);

// The process-wide store of everything the effect script creates, and of the per-instance sequences.
class Context : public ParametersHolder {
public:
  static constexpr uint32_t TagMask = 0xFF000000u;
  static constexpr uint32_t TagOf(uint32_t handle) { return handle & TagMask; }
  // A currentSequence that names no sequence: per-instance lookups fall back to the masters.
  static constexpr uint32_t NoSequence = 0xFFFFFFFFu;

  static Context& Current();

  uint32_t GetNumParams() const override;
  const Parameter& GetParamByIdx(uint32_t index) const override;
  virtual ~Context();

  void Init();
  void Release();
  uint32_t CreateSequence();
  void ReleaseSequence(uint32_t index);
  std::string GetErrors() const;

  // The live sequence at that index, or null.
  Sequence* GetSequence(uint32_t index) const;
  Sequence* GetCurrentSequence() const { return GetSequence(currentSequence); }
  // The factory under a type tag, or null; never inserts.
  Factory* GetFactory(uint32_t tag) const;

  template <class T>
  T& GetResource(uint32_t handle) {
    auto* factory = static_cast<typename T::Factory*>(GetFactory(T::Factory::Tag));
    T* object = factory ? factory->Find(handle) : nullptr;
    return object ? *object : T::invalid;
  }

  template <class T, class... Args>
  uint32_t InitResource(Args&&... args) {
    uint32_t handle = CreateResource(T::Factory::Tag);
    if (!handle) return 0;
    auto* factory = static_cast<typename T::Factory*>(GetFactory(T::Factory::Tag));
    InitializeResource(*factory->Find(handle), std::forward<Args>(args)...);
    return handle;
  }

  uint32_t CreateResource(uint32_t tag);
  void ReleaseResource(uint32_t handle);

  std::map<uint32_t, std::unique_ptr<Factory>> factories;
  std::vector<std::unique_ptr<Sequence>> sequences;
  uint32_t currentSequence = 0;
  std::wstring basePath;
  uint32_t compWidth = 0;
  uint32_t compHeight = 0;
  float pixelAspect = 1.0f;
  bool initialized = false;
  // Counts the starts of the store; sequence indices handed out under another count name nothing.
  uint32_t generation = 0;

private:
  Context() = default;
};

// Parameters are looked up in the current instance first, then among the masters.
template <>
Parameter& Context::GetResource<Parameter>(uint32_t handle);
