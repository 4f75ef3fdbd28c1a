#pragma once

// Helpers shared by the test areas: temporary folders, effect bundles with a real scrambled
// archive, test data paths and a GL context of the test's own.

#include "ArchiveWriter.h"

#include <OpenGL/OpenGL.h>

#include <cstdint>
#include <filesystem>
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

std::vector<uint8_t> Bytes(std::string_view text);
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// Writes <parent>/Zarvel.plugin/Contents/Resources/blob.dat holding the members as a scrambled
// archive, and returns the bundle folder.
std::filesystem::path WriteBundle(const std::filesystem::path& parent, const std::vector<ArchiveMember>& members);

// Files of the area's data folder and of the project's samples folder.
std::filesystem::path TestData(const std::string& name);
std::filesystem::path Sample(const std::string& name);

// A GL context of the test's own, current while the object lives; the context that was current
// before is restored at the end.
class GLTestContext {
public:
  GLTestContext();
  ~GLTestContext();
  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;
  CGLContextObj context() const { return ctx; }

private:
  CGLContextObj ctx = nullptr;
  CGLContextObj previous = nullptr;
};

}  // namespace velmora::test
