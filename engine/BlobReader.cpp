#include "BlobReader.h"

#include "ArchiveScramble.h"
#include "Utils.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <new>

void BlobReader::Descramble(std::vector<uint8_t>& bytes) { ArchiveScramble::Descramble(bytes); }

std::vector<uint8_t> BlobReader::Scramble(const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> scrambled(plain);
  ArchiveScramble::Scramble(scrambled);
  return scrambled;
}

// Reads after module unload must not reach a destroyed reader.
BlobReader::~BlobReader() { detach(); }

void BlobReader::detach() {
  if (zip) {
    zip_discard(zip);
    zip = nullptr;
  }
  if (Utils::ReadWholeTextFileCallback == &BlobReader::ReadWholeTextFile) Utils::ReadWholeTextFileCallback = nullptr;
  if (Utils::ReadWholeFileCallback == &BlobReader::ReadWholeFile) Utils::ReadWholeFileCallback = nullptr;
}

bool BlobReader::open(std::vector<uint8_t> bytes, const std::string& origin) {
  // A second archive must not replace the bytes under a reader that still reads them.
  detach();
  damaged.clear();
  damagedNames.clear();
  why = origin + (bytes.empty() ? " is missing or empty" : " is no effect archive, or a damaged one");
  const size_t size = bytes.size();
  data = std::move(bytes);
  // Eight zero bytes complete the last partial word; the words are those that fit whole.
  data.resize(size + 8, 0);
  ArchiveScramble::DescrambleWords(data.data(), data.size() / 4);

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = size ? zip_source_buffer_create(data.data(), size, 0, &error) : nullptr;
  if (source) {
    zip = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!zip) zip_source_free(source);
  }
  zip_error_fini(&error);
  if (!zip) return false;

  Utils::ReadWholeTextFileCallback = &BlobReader::ReadWholeTextFile;
  Utils::ReadWholeFileCallback = &BlobReader::ReadWholeFile;
  why.clear();
  return true;
}

std::vector<uint8_t> BlobReader::readWholeFile(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  lookup(path, bytes);
  return bytes;
}

BlobReader::Lookup BlobReader::find(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  return lookup(path, bytes);
}

BlobReader::Lookup BlobReader::lookup(const std::wstring& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  if (!zip) return Lookup::NoArchive;
  // Members are found by their whole stored name, letter case ignored; never inside folders.
  std::string name = Utils::LastPathComponent(Utils::NarrowPath(path));
  if (name.empty()) return Lookup::NoMember;
  zip_int64_t index = zip_name_locate(zip, name.c_str(), ZIP_FL_NOCASE);
  if (index < 0) return Lookup::NoMember;
  // A member that is there and cannot be read is a fault of the archive, told once per member.
  auto refused = [&](Lookup kind) {
    // Reads answer scripts, whose functions must not throw: without memory for it the line is left out.
    try {
      const char* stored = zip_get_name(zip, zip_uint64_t(index), 0);
      const std::string member = stored ? stored : name;
      if (damagedNames.insert(member).second)
        damaged += member + " in the effect archive is " +
                   (kind == Lookup::TooLarge ? "larger than 256 MiB" : "damaged") + ".\n";
    } catch (const std::bad_alloc&) {}
    return kind;
  };
  zip_stat_t stat;
  if (zip_stat_index(zip, zip_uint64_t(index), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
    return refused(Lookup::Damaged);
  // The directory's size is only a claim: a member above the bound is refused before anything
  // is allocated for it.
  if (stat.size > MaxMemberBytes) return refused(Lookup::TooLarge);
  zip_file_t* file = zip_fopen_index(zip, zip_uint64_t(index), 0);
  if (!file) return refused(Lookup::Damaged);
  zip_int64_t got = -1;
  bool whole = false;
  try {
    // The buffer grows with the data that come, never past the declared size: a directory entry
    // that claims a large member costs only what the member's data really hold.
    size_t filled = 0;
    got = 0;
    while (filled < stat.size) {
      const size_t want = size_t(std::min<uint64_t>(stat.size, std::max<uint64_t>(uint64_t(filled) * 2, 64 << 10)));
      bytes.resize(want);
      got = zip_fread(file, bytes.data() + filled, want - filled);
      if (got <= 0) break;
      filled += size_t(got);
    }
    bytes.resize(filled);
    // The member must end where its directory entry says: reading on reaches its end, where
    // the reader checks the checksum. More data, or a wrong checksum, is a corrupt member.
    uint8_t more;
    whole = got >= 0 && filled == stat.size && zip_fread(file, &more, 1) == 0;
  } catch (const std::exception&) {
    whole = false;
  }
  zip_fclose(file);
  if (!whole) {
    // Memory given back, not only emptied: the caller gets nothing of a damaged member.
    std::vector<uint8_t>().swap(bytes);
    return refused(Lookup::Damaged);
  }
  return Lookup::Read;
}

std::vector<uint8_t> BlobReader::ReadWholeFile(const std::wstring& path) { return getInstance().readWholeFile(path); }

std::string BlobReader::ReadWholeTextFile(const std::wstring& path) {
  std::vector<uint8_t> bytes = getInstance().readWholeFile(path);
  if (bytes.empty()) return {};
  const char* text = reinterpret_cast<const char*>(bytes.data());
  return std::string(text, strnlen(text, bytes.size()));
}
