#include "TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path WriteBundle(const fs::path& parent, const std::vector<ArchiveMember>& members) {
  fs::path bundle = parent / "Zarvel.plugin";
  WriteFile(bundle / "Contents" / "Resources" / "blob.dat", WriteArchive(members));
  return bundle;
}

bool SanitizedBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

static fs::path fromEnvironment(const char* variable, const std::string& name) {
  const char* base = std::getenv(variable);
  if (!base) throw std::runtime_error(std::string(variable) + " is not set; run the tests through ctest");
  return fs::path(base) / name;
}

fs::path TestData(const std::string& name) { return fromEnvironment("VELMORA_TEST_DATA", name); }
fs::path Sample(const std::string& name) { return fromEnvironment("VELMORA_SAMPLES", name); }

}  // namespace velmora::test
