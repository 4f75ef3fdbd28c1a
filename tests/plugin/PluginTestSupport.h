#pragma once

// Drives the engine through IPlugin as the host adapter does, from an effect package holding a
// real scrambled archive. Each test case runs in a process of its own, so every test starts with
// a plug-in object that has not been set up.

#include "AEVelmora2.h"
#include "Context.h"
#include "FrameLockGuard.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

inline ArchiveMember Member(std::string name, std::string_view text) { return {std::move(name), Bytes(text)}; }

inline const char* const DefaultConfig =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<MAJOR_VERSION>2</MAJOR_VERSION>\n<MINOR_VERSION>1</MINOR_VERSION>\n<BUILD_VERSION>7</BUILD_VERSION>\n"
    "<STAGE_VERSION>3</STAGE_VERSION>\n<FLAGS> 12 </FLAGS>\n<FLAGS2>33554432</FLAGS2>\n"
    "<ABOUT>Tests &amp; more</ABOUT>\n<AGEP_ID>Zarvel Test</AGEP_ID>\n";

// Samples the input texture unchanged.
inline const char* const PassShader =
    "uniform sampler2D sInput0;\n"
    "void main() { gl_FragColor = texture2D(sInput0, gl_TexCoord[0].xy); }\n";

inline const char* const BrokenShader = "void main() { gl_FragColor = nope; }\n";

// Takes and gives back the frame lock on a thread of its own; it could not while another thread
// still held it.
inline bool LockFromAnotherThread(IPlugin& plugin) {
  bool locked = false;
  std::thread other([&] {
    locked = plugin.lockFrame();
    if (locked) plugin.releaseFrame();
  });
  other.join();
  return locked;
}

class PluginTest : public ::testing::Test {
protected:
  IPlugin& plugin = *GetPlugin(0);
  TempDir dir;
  std::optional<EffectPackage> package;

  // Instance blocks belong to the host, which releases every one it made.
  void TearDown() override {
    for (void* block : instances) plugin.releaseSequenceData(block);
  }
  void* NewInstance() { return instances.emplace_back(plugin.initSequenceData()); }
  void ReleaseInstance(void* block) {
    std::erase(instances, block);
    plugin.releaseSequenceData(block);
  }

  bool SetUpBundle(const std::vector<ArchiveMember>& members) {
    package.emplace(dir.path(), members);
    return package->SetUp(plugin);
  }
  // A package whose archive bytes are given as they are; none: a package without an archive.
  bool SetUpArchiveBytes(const std::optional<std::vector<uint8_t>>& archive) {
    package.emplace(dir.path(), archive);
    return package->SetUp(plugin);
  }
  // An archive with the script, the default config and any further members.
  bool SetUpScript(const std::string& script, std::vector<ArchiveMember> more = {}) {
    more.push_back(Member("fx.js", script));
    more.push_back(Member("config.xml", DefaultConfig));
    return SetUpBundle(more);
  }

  static Context& context() { return Context::Current(); }

  // The parameter the host would see under that name (the selected instance's copy), or the sentinel.
  const Parameter& Param(const std::string& name) {
    for (unsigned i = 0; i < plugin.getNumParams(); ++i) {
      const Parameter& p = plugin.getParamDesc(i);
      if (p.name == name) return p;
    }
    return Parameter::invalid;
  }
  unsigned Index(const std::string& name) {
    for (unsigned i = 0; i < plugin.getNumParams(); ++i)
      if (plugin.getParamDesc(i).name == name) return i;
    return ~0u;
  }
  float Value(const std::string& name, int lane = 0) { return Param(name).value.f[lane]; }

private:
  std::vector<void*> instances;
};

}  // namespace velmora::test
