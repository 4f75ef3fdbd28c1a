#pragma once

#include "IPlugin.h"

#include <cstdint>
#include <memory>
#include <unordered_map>

class Config;
class OpenGLContext;
class Sequence;

// The engine's record of one effect instance; the host keeps its address.
struct InstanceBlock {
  uint32_t sequenceIndex = 0;
  // The Context's start count when the sequence was made; a restart of the script engine since
  // then means the sequence is gone and the instance gets a fresh one when next selected.
  uint32_t generation = 0;
};

class AEVelmora2 final : public IPlugin {
public:
  AEVelmora2();
  ~AEVelmora2();

  bool globalSetup(void* bundle, const unsigned short* path) override;
  bool resetup() override;
  void release() override;
  void* initSequenceData() override;
  void releaseSequenceData(void* block) override;
  void setSequenceData(void* block) override;
  bool begin(bool) override;
  void preRender(unsigned width, unsigned height, unsigned& outWidth, unsigned& outHeight) override;
  void render(double time, unsigned width, unsigned height, unsigned bpc, float pixelAspect) override;
  void end() override;
  void preUIUpdate() override;
  unsigned getNumParams() const override;
  const Parameter& getParamDesc(unsigned index) const override;
  const Parameter& getParam(unsigned index) const override;
  void setParam(unsigned index, Parameter::Value& value) override;
  void grabIntoTexture(unsigned index, void* pixels, unsigned width, unsigned height, unsigned bpc,
                       long rowBytes) override;
  void* grabResultBegin() override;
  void grabResultEnd(void* pixels) override;
  unsigned getVersion() override;
  unsigned getFlags() override;
  unsigned getFlags2() override;
  std::string getString(PluginString which) override;
  unsigned getNumFeedbackFrames() override;
  std::string getErrorText() override;
  bool isInputRequested() override;
  bool lockFrame() override;
  void releaseFrame() override;
  void* flatten(void*) override;
  void unflatten(void*) override;
  void showOptions(void* window) override;
  void setCompositionSize(unsigned width, unsigned height, float pixelAspect) override;
  void setInputOrigin(int x, int y) override;

  // Render calls since the last flip of the GL context, shared by all instances.
  static uint32_t s_count;

private:
  // Makes the Context's current sequence the one of sequenceData; false without an instance.
  bool selectInstance() const;
  // The sequence's render target and input texture, given back under the frame lock.
  void releaseFrameStorage(Sequence* sequence);
  // Runs one of the script's entry points; a failure becomes the frame's error.
  void call(const char* text, const char* entry);
  // A line of the frame's errors; when memory ran short on the way, the shortage is told instead,
  // as the cause of what failed.
  void failFrame(const std::string& line);
  // Memory that ran short since the frame began fails it.
  void tellShortage();
  // The instance's render target holds storage of the frame render() was last asked for.
  static bool holdsFrame(Sequence& sequence);
  // Why one of the effect's own files read as nothing, as a line of the error text.
  std::string unreadable(const std::wstring& file);

  InstanceBlock* sequenceData = nullptr;
  // Every instance block made and not yet released. The host hands the blocks back through its
  // handles: one it does not name here is stale or foreign and never read or freed, and blocks
  // whose set-down never came (a handle the host could not size) go with the plug-in.
  std::unordered_map<InstanceBlock*, std::unique_ptr<InstanceBlock>> blocks;
  std::unique_ptr<Config> config;
  std::unique_ptr<OpenGLContext> glContext;
  uint8_t globalSetupDone = 0;
  uint8_t scriptLoaded = 0;
  // What keeps the effect from working as its author meant, each text ending in a line feed, as
  // getErrorText tells them: the archive and configuration (global set-up), the script's own
  // set-up (resetup), and the frame under way (its inputs, its size, its script calls; begun
  // anew by preRender and begin).
  std::string setupErrors;
  std::string scriptErrors;
  std::string frameErrors;
  // Lines of the fx.js that resetup ran, to tell its lines from those built around it.
  int scriptLines = 0;
};
