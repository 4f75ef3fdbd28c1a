#pragma once

// Helpers shared by the test areas: temporary folders, effect packages with a real scrambled
// archive, test data paths and a GL context of the test's own. What differs between the flavours
// (where the archive lies, how a GL context is made) has a body per flavour in support/<flavour>/.

#include "ArchiveWriter.h"
#include "IPlugin.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return dir; }

private:
  std::filesystem::path dir;
};

// Changes the working directory for the life of the object.
class WorkingDirectory {
public:
  explicit WorkingDirectory(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous); }

private:
  std::filesystem::path previous;
};

std::vector<uint8_t> Bytes(std::string_view text);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// Where the tests of damaged modules cut a copy of a module file short: to a few bytes, inside
// its program headers, in the middle of the bytes its loadable segments map, one byte short.
enum class Cut { FewBytes, InsideTheHeaders, InsideTheSegments, JustShortOfTheEnd };
const char* CutName(Cut cut);
// The first bytes of a module file, as far as the cut.
std::vector<uint8_t> CutShort(const std::vector<uint8_t>& module, Cut cut);

// Writes <parent>/Zarvel.plugin/Contents/Resources/blob.dat holding the members as a scrambled
// archive, and returns the bundle folder.
std::filesystem::path WriteBundle(const std::filesystem::path& parent, const std::vector<ArchiveMember>& members);

// Whether this build runs under a sanitizer, whose runtime reserves terabytes of address space:
// tests that limit the address space have no room there, and skip.
bool SanitizedBuild();

// Files of the area's data folder and of the project's samples folder.
std::filesystem::path TestData(const std::string& name);
std::filesystem::path Sample(const std::string& name);

// The effect's archive where the flavour's global set-up looks for it: blob.dat in the resources
// folder of a bundle (macOS), or the "BLOB" resource of a module file (Windows).
class EffectPackage {
public:
  // The members as a scrambled archive.
  EffectPackage(const std::filesystem::path& parent, const std::vector<ArchiveMember>& members);
  // The archive's bytes exactly as given; none: the package holds no archive at all.
  EffectPackage(const std::filesystem::path& parent, const std::optional<std::vector<uint8_t>>& archive);
  ~EffectPackage();
  EffectPackage(const EffectPackage&) = delete;
  EffectPackage& operator=(const EffectPackage&) = delete;

  // Global set-up of the plug-in with the package, as the host adapter passes it.
  bool SetUp(IPlugin& plugin) const;

private:
  void* bundle = nullptr;  // what the host hands over: a bundle reference or a module handle
  std::string path;        // a bundle's path when there is no bundle reference
};

// A GL context of the test's own, current while the object lives, made as the flavour makes
// contexts; the context that was current before is current again at the end.
class GLTestContext {
public:
  GLTestContext();
  ~GLTestContext();
  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;
  void* context() const;
  // Makes the context current again on the calling thread.
  void makeCurrent() const;

  struct Platform;

private:
  std::unique_ptr<Platform> platform;
};

// The GL context current on the calling thread, as the flavour's platform names it; null for none.
void* CurrentGLContext();
// What the release of the plug-in's frame lock leaves current on a thread where `caller` was
// current: the caller's context again (macOS), or none (Windows).
void* ContextAfterFrameRelease(const GLTestContext& caller);
// The stand-in's test switch that makes the plug-in's GL context impossible to create.
extern const char* const NoGLContextKnob;

}  // namespace velmora::test
