#pragma once

#include "Parameter.h"

#include <cstdint>
#include <string>

// Selector of IPlugin::getString.
enum PluginString : unsigned {
  ABOUT = 0,
  AGEP_ID = 2,
};

// The most pixels of a frame the engine takes into a texture (8192 x 8192 in any shape); a larger
// one is not uploaded.
constexpr uint64_t MaxTexturePixels = uint64_t(1) << 26;

// The interface through which the host adapter drives the effect engine.
class IPlugin {
public:
  virtual bool globalSetup(void* bundle, const unsigned short* path) = 0;
  virtual bool resetup() = 0;
  virtual void release() = 0;
  virtual void* initSequenceData() = 0;
  virtual void releaseSequenceData(void* block) = 0;
  virtual void setSequenceData(void* block) = 0;
  virtual bool begin(bool) = 0;
  virtual void preRender(unsigned width, unsigned height, unsigned& outWidth, unsigned& outHeight) = 0;
  virtual void render(double time, unsigned width, unsigned height, unsigned bpc, float pixelAspect) = 0;
  virtual void end() = 0;
  virtual void preUIUpdate() = 0;
  virtual unsigned getNumParams() const = 0;
  virtual const Parameter& getParamDesc(unsigned index) const = 0;
  virtual const Parameter& getParam(unsigned index) const = 0;
  virtual void setParam(unsigned index, Parameter::Value& value) = 0;
  virtual void grabIntoTexture(unsigned index, void* pixels, unsigned width, unsigned height, unsigned bpc,
                               long rowBytes) = 0;
  virtual void* grabResultBegin() = 0;
  virtual void grabResultEnd(void* pixels) = 0;
  virtual unsigned getVersion() = 0;
  virtual unsigned getFlags() = 0;
  virtual unsigned getFlags2() = 0;
  virtual std::string getString(PluginString which) = 0;
  virtual unsigned getNumFeedbackFrames() = 0;
  virtual std::string getErrorText() = 0;
  virtual bool isInputRequested() = 0;
  virtual bool lockFrame() = 0;
  virtual void releaseFrame() = 0;
  virtual void* flatten(void*) = 0;
  virtual void unflatten(void*) = 0;
  virtual void showOptions(void* window) = 0;
  virtual void setCompositionSize(unsigned width, unsigned height, float pixelAspect) = 0;
  virtual void setInputOrigin(int x, int y) = 0;

protected:
  ~IPlugin() = default;
};

// The one plug-in object; the argument is ignored.
IPlugin* GetPlugin(unsigned which);
