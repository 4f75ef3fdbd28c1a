#include "ObjectFile.h"

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace velmora {

namespace {

// Exactly `size` bytes at `offset`, or false.
bool ReadAt(int fd, void* into, size_t size, uint64_t offset) {
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
    offset += uint64_t(n);
  }
  return true;
}

// The end of a part of the file; a part that no file could hold ends at the largest offset.
uint64_t EndOf(uint64_t offset, uint64_t size) {
  return size > std::numeric_limits<uint64_t>::max() - offset ? std::numeric_limits<uint64_t>::max() : offset + size;
}

ObjectFileCheck Damaged(std::string why) { return {ObjectFileCheck::Damaged, std::move(why)}; }

ObjectFileCheck CutShort(uint64_t described, uint64_t size) {
  return Damaged("its headers describe " + std::to_string(described) + " bytes and it has " + std::to_string(size));
}

}  // namespace

ObjectFileCheck CheckObjectFile(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  const uint64_t size = uint64_t(info.st_size);
  unsigned char magic[SELFMAG];
  if (size < SELFMAG || !ReadAt(fd, magic, SELFMAG, 0) || std::memcmp(magic, ELFMAG, SELFMAG) != 0) return {};
  if (size < sizeof(Elf64_Ehdr)) return CutShort(sizeof(Elf64_Ehdr), size);
  Elf64_Ehdr header;
  if (!ReadAt(fd, &header, sizeof header, 0)) return {};
  constexpr unsigned char ByteOrder = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ByteOrder) return {};

  uint64_t described = sizeof(Elf64_Ehdr);
  auto part = [&](uint64_t offset, uint64_t bytes) { described = std::max(described, EndOf(offset, bytes)); };

  // Program headers and the segments they place: what the loader reads and maps.
  if (header.e_phnum > 0) {
    if (header.e_phentsize != sizeof(Elf64_Phdr))
      return Damaged("its program headers are " + std::to_string(header.e_phentsize) + " bytes each, not " +
                     std::to_string(sizeof(Elf64_Phdr)));
    part(header.e_phoff, uint64_t(header.e_phnum) * sizeof(Elf64_Phdr));
    if (described > size) return CutShort(described, size);
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!ReadAt(fd, segments.data(), segments.size() * sizeof(Elf64_Phdr), header.e_phoff))
      return CutShort(described, size);
    for (const Elf64_Phdr& segment : segments)
      if (segment.p_filesz > 0) part(segment.p_offset, segment.p_filesz);
  }

  // Section headers and the sections' bytes: no loader maps them, but a file whose last part is
  // cut off is no whole copy either. With more sections than its 16 bits hold, the header says 0
  // and the first section header holds the count.
  if (header.e_shoff != 0) {
    if (header.e_shentsize != sizeof(Elf64_Shdr))
      return Damaged("its section headers are " + std::to_string(header.e_shentsize) + " bytes each, not " +
                     std::to_string(sizeof(Elf64_Shdr)));
    uint64_t count = header.e_shnum;
    if (count == 0) {
      Elf64_Shdr first;
      part(header.e_shoff, sizeof first);
      if (described > size || !ReadAt(fd, &first, sizeof first, header.e_shoff)) return CutShort(described, size);
      count = first.sh_size;
    }
    constexpr uint64_t MostSections = std::numeric_limits<uint64_t>::max() / sizeof(Elf64_Shdr);
    part(header.e_shoff, count > MostSections ? std::numeric_limits<uint64_t>::max() : count * sizeof(Elf64_Shdr));
    if (described > size) return CutShort(described, size);
    std::vector<Elf64_Shdr> sections(count);
    if (!ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), header.e_shoff))
      return CutShort(described, size);
    for (const Elf64_Shdr& section : sections)
      if (section.sh_type != SHT_NOBITS && section.sh_size > 0) part(section.sh_offset, section.sh_size);
  }

  if (described > size) return CutShort(described, size);
  return {ObjectFileCheck::Whole, {}};
}

}  // namespace velmora
