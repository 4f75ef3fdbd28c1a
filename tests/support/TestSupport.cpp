/*
 * File and folder helpers for tests: temporary folders, reading and writing files, truncating ELF
 * module files, writing plug-in bundles, and finding data folders through environment variables
 * set by ctest.
 */
#include "TestSupport.h"

#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp creates the folder and replaces the X's in the string's own buffer with the unique
  // name.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing; a failed removal leaves the folder
  // behind.
  fs::remove_all(dir, ignored);
}

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  // The stream state also catches a file that could not be opened.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

const char* CutName(Cut cut) {
  switch (cut) {
    case Cut::FewBytes: return "FewBytes";
    case Cut::InsideTheHeaders: return "InsideTheHeaders";
    case Cut::InsideTheSegments: return "InsideTheSegments";
    case Cut::JustShortOfTheEnd: return "JustShortOfTheEnd";
  }
  return "?";
}

namespace {

size_t CutLength(const std::vector<uint8_t>& module, Cut cut) {
  Elf64_Ehdr header;
  // The header is read as 64-bit ELF; only the size is checked, not the magic.
  if (module.size() < sizeof header) throw std::invalid_argument("no ELF file to cut");
  std::memcpy(&header, module.data(), sizeof header);
  // The second test subtracts rather than adds so that a huge e_phoff cannot overflow.
  if (header.e_phoff > module.size() || header.e_phnum * sizeof(Elf64_Phdr) > module.size() - header.e_phoff)
    throw std::invalid_argument("no program headers to cut inside");
  switch (cut) {
    case Cut::FewBytes: return 10;
    // The division applies to the table size only: e_phoff 64 and 10 headers of 56 bytes give 64 +
    // 280 = 344.
    case Cut::InsideTheHeaders: return size_t(header.e_phoff) + header.e_phnum * sizeof(Elf64_Phdr) / 2;
    case Cut::InsideTheSegments: {
      uint64_t end = 0;
      for (size_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        std::memcpy(&segment, module.data() + header.e_phoff + i * sizeof segment, sizeof segment);
        // end becomes the farthest file offset any PT_LOAD segment covers; with none it stays 0
        // and the cut is empty.
        if (segment.p_type == PT_LOAD) end = std::max(end, segment.p_offset + segment.p_filesz);
      }
      return size_t(end / 2);
    }
    // The size check above guarantees at least one byte here.
    case Cut::JustShortOfTheEnd: return module.size() - 1;
  }
  return 0;
}

}  // namespace

std::vector<uint8_t> CutShort(const std::vector<uint8_t>& module, Cut cut) {
  return std::vector<uint8_t>(module.begin(), module.begin() + long(CutLength(module, cut)));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path WriteBundle(const fs::path& parent, const std::vector<ArchiveMember>& members) {
  // The same bundle layout the macOS EffectPackage and its global set-up use.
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
  // Both data paths need their variable, so running a test binary outside ctest fails here.
  if (!base) throw std::runtime_error(std::string(variable) + " is not set; run the tests through ctest");
  return fs::path(base) / name;
}

fs::path TestData(const std::string& name) { return fromEnvironment("VELMORA_TEST_DATA", name); }
fs::path Sample(const std::string& name) { return fromEnvironment("VELMORA_SAMPLES", name); }

}  // namespace velmora::test
