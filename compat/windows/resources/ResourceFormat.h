// The resource table of a module: what the resource compiler links into a module and what the
// module functions of the Win32 stand-in serve resources from.
//
// The table is the descriptor of an ELF note (owner "Velmora", type 1) in an allocated note
// section, so the linker puts it into a PT_NOTE segment: a loaded module's table is found through
// its program headers in memory, and a module file's table through the same headers read from the
// file, without running any of its code. All numbers are little-endian 32-bit words:
//
//   header   magic "VRES", version 1, entry count, table size in bytes
//   entries  32 bytes each: type is-text, type (id or text offset), name is-text, name (id or text
//            offset), language, data offset, data size, 0
//   texts    NUL-terminated UTF-8, referred to by offset from the start of the table
//   data     the resources' bytes, each starting at a multiple of 8 from the start of the table
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace velmora::resources {

inline constexpr char NoteOwner[] = "Velmora";  // with its NUL: 8 bytes
inline constexpr uint32_t NoteType = 1;
// A table that a later one replaced: readers pass over it.
inline constexpr uint32_t RetiredNoteType = 2;
inline constexpr uint32_t Magic = 0x53455256u;  // "VRES"
inline constexpr uint32_t Version = 1;
inline constexpr size_t HeaderSize = 16;
inline constexpr size_t EntrySize = 32;
inline constexpr size_t DataAlignment = 8;

inline uint32_t LoadWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t LoadDouble(const uint8_t* p) { return uint64_t(LoadWord(p)) | uint64_t(LoadWord(p + 4)) << 32; }

// A resource type or name: an integer id or a text.
struct Id {
  bool isText = false;
  uint32_t number = 0;
  std::string_view text;  // UTF-8, without its NUL
};

struct Entry {
  const uint8_t* record = nullptr;  // the entry's 32 bytes inside the table
  Id type;
  Id name;
  uint32_t language = 0;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
};

namespace detail {

// A text at an offset of the table, which must end with a NUL inside it.
inline bool TextAt(const uint8_t* table, size_t size, uint32_t offset, std::string_view& text) {
  if (offset < HeaderSize || offset >= size) return false;
  const void* end = std::memchr(table + offset, 0, size - offset);
  if (!end) return false;
  text = std::string_view(reinterpret_cast<const char*>(table + offset),
                          static_cast<const uint8_t*>(end) - (table + offset));
  return true;
}

inline bool ReadId(const uint8_t* table, size_t size, const uint8_t* field, Id& id) {
  const uint32_t isText = LoadWord(field);
  const uint32_t value = LoadWord(field + 4);
  if (isText > 1) return false;
  id.isText = isText == 1;
  id.number = id.isText ? 0 : value;
  id.text = {};
  return !id.isText || TextAt(table, size, value, id.text);
}

}  // namespace detail

// The entries of one table. False, with nothing added, for a table that is malformed in any way:
// a module file may come from anywhere, and nothing may be read outside the table.
inline bool ParseTable(const uint8_t* table, size_t size, std::vector<Entry>& out) {
  if (!table || size < HeaderSize) return false;
  if (LoadWord(table) != Magic || LoadWord(table + 4) != Version || LoadWord(table + 12) != size) return false;
  const uint32_t count = LoadWord(table + 8);
  if (count > (size - HeaderSize) / EntrySize) return false;
  std::vector<Entry> entries;
  entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* record = table + HeaderSize + size_t(i) * EntrySize;
    Entry entry;
    entry.record = record;
    if (!detail::ReadId(table, size, record, entry.type) || !detail::ReadId(table, size, record + 8, entry.name))
      return false;
    entry.language = LoadWord(record + 16);
    const uint32_t offset = LoadWord(record + 20);
    entry.size = LoadWord(record + 24);
    if (offset > size || entry.size > size - offset) return false;
    entry.data = table + offset;
    entries.push_back(entry);
  }
  out.insert(out.end(), entries.begin(), entries.end());
  return true;
}

// Calls f(table, size) for every resource table among the notes of one note segment.
template <class F>
void ForEachTableInNotes(const uint8_t* notes, size_t size, size_t alignment, F&& f) {
  if (alignment != 8) alignment = 4;  // notes are laid out on 4 bytes unless the segment says 8
  auto padded = [alignment](size_t n) { return (n + alignment - 1) / alignment * alignment; };
  size_t pos = 0;
  while (size - pos >= 12) {
    const uint32_t nameSize = LoadWord(notes + pos);
    const uint32_t descSize = LoadWord(notes + pos + 4);
    const uint32_t type = LoadWord(notes + pos + 8);
    const size_t nameAt = pos + 12;
    if (padded(nameSize) > size - nameAt) return;
    const size_t descAt = nameAt + padded(nameSize);
    if (padded(descSize) > size - descAt) return;
    if (type == NoteType && nameSize == sizeof NoteOwner &&
        std::memcmp(notes + nameAt, NoteOwner, sizeof NoteOwner) == 0)
      f(notes + descAt, size_t(descSize));
    pos = descAt + padded(descSize);
  }
}

// The program headers of an ELF file held in memory, as (type, file offset, size, alignment).
// False when the bytes are not a 64-bit little-endian ELF file with headers inside the file.
template <class F>
bool ForEachProgramHeaderInFile(const uint8_t* file, size_t size, F&& f) {
  if (size < 64 ||
      std::memcmp(file,
                  "\x7f"
                  "ELF",
                  4) != 0 ||
      file[4] != 2 /* 64-bit */ || file[5] != 1 /* LE */)
    return false;
  const uint64_t phoff = LoadDouble(file + 32);
  const uint16_t phentsize = uint16_t(file[54] | file[55] << 8);
  const uint16_t phnum = uint16_t(file[56] | file[57] << 8);
  if (phnum == 0) return true;
  if (phentsize < 56 || phoff > size || uint64_t(phentsize) * phnum > size - phoff) return false;
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint8_t* ph = file + phoff + size_t(i) * phentsize;
    f(LoadWord(ph), LoadDouble(ph + 8), LoadDouble(ph + 32), LoadDouble(ph + 48));
  }
  return true;
}

// Calls f(table, size) for every resource table of an ELF file held in memory; false when the
// bytes are no ELF file.
template <class F>
bool ForEachTableInFile(const uint8_t* file, size_t size, F&& f) {
  constexpr uint32_t PT_NOTE_ = 4;
  return ForEachProgramHeaderInFile(file, size, [&](uint32_t type, uint64_t offset, uint64_t bytes, uint64_t align) {
    if (type != PT_NOTE_ || offset > size || bytes > size - offset) return;
    ForEachTableInNotes(file + offset, size_t(bytes), size_t(align), f);
  });
}

}  // namespace velmora::resources
