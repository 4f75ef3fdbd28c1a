#pragma once

#include "ArchiveScramble.h"
#include "ustl/singleton.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

typedef struct zip zip_t;

// The effect archive: a zip scrambled as a whole, opened in memory once, answering every file
// read of the engine by file name.
class BlobReader : public ustl::static_singleton<BlobReader> {
public:
  // The fixed seed of the scrambling key; the packer and both flavours share it.
  static constexpr uint32_t Seed = ArchiveScramble::Seed;
  // The largest member the reader inflates: the biggest image file the engine decodes fits.
  static constexpr uint64_t MaxMemberBytes = uint64_t(256) << 20;

  virtual ~BlobReader();

  // Platform body: finds the archive bytes and hands them to open().
  void init(void* bundle, void* path);
  // Descrambles the bytes, opens them as a zip and installs the read hooks of Utils. An archive
  // opened before is ended first; when the new bytes are no zip, the file system is in charge.
  // origin names where the bytes came from, for failure().
  bool open(std::vector<uint8_t> bytes, const std::string& origin = "the effect archive");
  bool isOpen() const { return zip != nullptr; }
  // Why no archive is open, naming its source ("... is missing or empty"); empty while one is.
  const std::string& failure() const { return why; }
  // What a read of the member a path names finds.
  enum class Lookup { Read, NoArchive, NoMember, TooLarge, Damaged };
  Lookup find(const std::wstring& path);
  // The members that read as nothing because they are damaged or beyond the bound, a line each
  // ("x.frag in the effect archive is damaged.\n"), in the order they were first asked for.
  const std::string& damage() const { return damaged; }
  // The descrambled archive followed by the 8 bytes of padding, as the zip reader sees it.
  const std::vector<uint8_t>& archiveBytes() const { return data; }

  std::vector<uint8_t> readWholeFile(const std::wstring& path);
  static std::vector<uint8_t> ReadWholeFile(const std::wstring& path);
  static std::string ReadWholeTextFile(const std::wstring& path);

  // Both directions walk the same key sequence over 32-bit little-endian words; a trailing
  // partial word is treated as zero-padded, so Descramble(Scramble(b)) == b for any length.
  static void Descramble(std::vector<uint8_t>& bytes);
  static std::vector<uint8_t> Scramble(const std::vector<uint8_t>& plain);

private:
  friend class ustl::static_singleton<BlobReader>;
  BlobReader() = default;
  // Ends the open reader and takes back the read hooks of Utils.
  void detach();
  Lookup lookup(const std::wstring& path, std::vector<uint8_t>& bytes);

  std::vector<uint8_t> data;
  zip_t* zip = nullptr;
  std::string why = "no effect archive was opened";
  std::string damaged;
  std::set<std::string> damagedNames;
};
