/*
 * Builds a resource table from typed, named, per-language blobs, wraps it in an ELF note, and puts
 * that note into one of three outputs: assembly that includes it from a file, a module holding
 * nothing else, or a copy of an existing x86-64 shared object that gains a new loadable segment.
 * BuildTable runs first, and the note and module builders take its bytes unchanged.
 * ModuleResources reads tables back out of a module into owned values. ParseList turns a text list
 * into ids, languages and file names. Every multi-byte field is written little-endian through the
 * Store helpers, which never grow the vector.
 */
#include "ResourceWriter.h"

#include "ResourceFormat.h"
#include "ustl/utf8.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace velmora::resources {

namespace {

void StoreWord(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(value >> (8 * i));
}
void StoreHalf(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = uint8_t(value);
  out[at + 1] = uint8_t(value >> 8);
}
void StoreDouble(std::vector<uint8_t>& out, size_t at, uint64_t value) {
  StoreWord(out, at, uint32_t(value));
  StoreWord(out, at + 4, uint32_t(value >> 32));
}
void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  StoreWord(out, out.size() - 4, value);
}
// Pads with zeros up to the next multiple, e.g. size 13 with alignment 4 becomes (13 + 3) / 4 * 4
// = 16.
void Align(std::vector<uint8_t>& out, size_t alignment) {
  out.resize((out.size() + alignment - 1) / alignment * alignment, 0);
}

// Texts are stored NUL-terminated, so a NUL inside one would cut it short.
void Check(const ResourceId& id, const char* what) {
  if (id.isText) {
    if (id.text.empty() || id.text.find('\0') != std::string::npos || !ustl::utf8_valid(id.text))
      throw std::invalid_argument(std::string(what) + " text must be non-empty UTF-8 without NUL");
  } else if (id.number > 0xFFFF) {
    throw std::invalid_argument(std::string(what) + " id " + std::to_string(id.number) + " is above 65535");
  }
}

// Letter case of ASCII ignored, as the loader compares texts.
bool SameId(const ResourceId& a, const ResourceId& b) {
  if (a.isText != b.isText) return false;
  if (!a.isText) return a.number == b.number;
  // Bytes match after folding a-z to A-Z only; any other byte, UTF-8 included, must match exactly.
  return a.text.size() == b.text.size() && std::equal(a.text.begin(), a.text.end(), b.text.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
           return up(x) == up(y);
         });
}

std::string Describe(const ResourceId& id) { return id.isText ? id.text : std::to_string(id.number); }

// The length test runs first so a long digit string is refused as too large instead of making
// std::stoul throw out_of_range. RCDATA and MANIFEST become numbers only as types; as names they
// stay texts. An empty word becomes an empty text, which Check refuses.
ResourceId ParseId(const std::string& word, bool type) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (word.size() > 5 || std::stoul(word) > 0xFFFF) throw std::invalid_argument("id " + word + " is above 65535");
    return ResourceId::Number(uint32_t(std::stoul(word)));
  }
  if (type && word == "RCDATA") return ResourceId::Number(RcData);
  if (type && word == "MANIFEST") return ResourceId::Number(Manifest);
  return ResourceId::Text(word);
}

constexpr size_t ElfHeaderBytes = 64;
constexpr size_t ProgramHeaderBytes = 56;
constexpr uint32_t PtLoad = 1, PtNote = 4, PtPhdr = 6;
constexpr uint32_t PfRead = 4;
// With vaddr and memsz each at most 2^47, their sum and its rounding cannot overflow 64 bits.
constexpr uint64_t MaxAlignment = uint64_t(1) << 30;
constexpr uint64_t MaxAddress = uint64_t(1) << 47;

uint64_t RoundUp(uint64_t n, uint64_t alignment) { return (n + alignment - 1) / alignment * alignment; }

struct ProgramHeader {
  uint32_t type, flags;
  uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

void AppendProgramHeader(std::vector<uint8_t>& out, const ProgramHeader& h) {
  const size_t at = out.size();
  out.resize(at + ProgramHeaderBytes, 0);
  StoreWord(out, at, h.type);
  StoreWord(out, at + 4, h.flags);
  StoreDouble(out, at + 8, h.offset);
  StoreDouble(out, at + 16, h.vaddr);
  StoreDouble(out, at + 24, h.paddr);
  StoreDouble(out, at + 32, h.filesz);
  StoreDouble(out, at + 40, h.memsz);
  StoreDouble(out, at + 48, h.align);
}

// The program headers of a shared object, read from its file.
std::vector<ProgramHeader> ProgramHeaders(const std::vector<uint8_t>& file) {
  // The walk's empty callback is used only for its result; the type at byte 16 must then be 3
  // (shared object) and the entry size at byte 54 must be 56 before the table at the offset in
  // byte 32, counted by byte 56, is read.
  const bool elf = ForEachProgramHeaderInFile(file.data(), file.size(), [](uint32_t, uint64_t, uint64_t, uint64_t) {});
  if (!elf || (file[16] | file[17] << 8) != 3 || (file[54] | file[55] << 8) != ProgramHeaderBytes)
    throw std::invalid_argument("it is no 64-bit little-endian ELF module");
  const uint64_t at = LoadDouble(file.data() + 32);
  const size_t count = size_t(file[56] | file[57] << 8);
  std::vector<ProgramHeader> headers;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = file.data() + at + i * ProgramHeaderBytes;
    headers.push_back({LoadWord(p), LoadWord(p + 4), LoadDouble(p + 8), LoadDouble(p + 16), LoadDouble(p + 24),
                       LoadDouble(p + 32), LoadDouble(p + 40), LoadDouble(p + 48)});
  }
  return headers;
}

}  // namespace

// Duplicates are found by comparing each resource with all before it, so the cost grows with the
// square of the count.
std::vector<uint8_t> BuildTable(const std::vector<Resource>& resources) {
  for (size_t i = 0; i < resources.size(); ++i) {
    Check(resources[i].type, "type");
    Check(resources[i].name, "name");
    for (size_t j = 0; j < i; ++j)
      if (SameId(resources[i].type, resources[j].type) && SameId(resources[i].name, resources[j].name) &&
          resources[i].language == resources[j].language)
        throw std::invalid_argument("resource " + Describe(resources[i].type) + " " + Describe(resources[i].name) +
                                    " language " + std::to_string(resources[i].language) + " is given twice");
  }

  // Records are reserved first because the text and data offsets stored in them are known only
  // once those are appended after the records.
  std::vector<uint8_t> table(HeaderSize + resources.size() * EntrySize, 0);
  // A text id is stored as its offset from the table start; the flag word beside it tells a reader
  // which kind it is.
  auto addText = [&](const ResourceId& id) -> uint32_t {
    if (!id.isText) return id.number;
    const size_t at = table.size();
    table.insert(table.end(), id.text.begin(), id.text.end());
    table.push_back(0);
    return uint32_t(at);
  };
  for (size_t i = 0; i < resources.size(); ++i) {
    const size_t record = HeaderSize + i * EntrySize;
    StoreWord(table, record, resources[i].type.isText ? 1 : 0);
    StoreWord(table, record + 4, addText(resources[i].type));
    StoreWord(table, record + 8, resources[i].name.isText ? 1 : 0);
    StoreWord(table, record + 12, addText(resources[i].name));
    StoreWord(table, record + 16, resources[i].language);
  }
  // Data follows all texts, each start aligned to DataAlignment; the check keeps every offset and
  // the total within the 32-bit fields.
  for (size_t i = 0; i < resources.size(); ++i) {
    Align(table, DataAlignment);
    const size_t record = HeaderSize + i * EntrySize;
    if (table.size() + resources[i].data.size() > std::numeric_limits<uint32_t>::max())
      throw std::invalid_argument("the resources do not fit into 4 GiB");
    StoreWord(table, record + 20, uint32_t(table.size()));
    StoreWord(table, record + 24, uint32_t(resources[i].data.size()));
    table.insert(table.end(), resources[i].data.begin(), resources[i].data.end());
  }
  Align(table, 4);
  // The header is written last because the total size at byte 12 is known only after the final
  // padding.
  StoreWord(table, 0, Magic);
  StoreWord(table, 4, Version);
  StoreWord(table, 8, uint32_t(resources.size()));
  StoreWord(table, 12, uint32_t(table.size()));
  return table;
}

// The descriptor follows the owner name directly, so the table starts 12 + sizeof NoteOwner bytes
// into the note.
std::vector<uint8_t> BuildNote(const std::vector<uint8_t>& table) {
  std::vector<uint8_t> note;
  AppendWord(note, sizeof NoteOwner);
  AppendWord(note, uint32_t(table.size()));
  AppendWord(note, NoteType);
  note.insert(note.end(), NoteOwner, NoteOwner + sizeof NoteOwner);
  note.insert(note.end(), table.begin(), table.end());
  Align(note, 4);
  return note;
}

std::string AssemblySource(const std::string& notePath) {
  std::string quoted;
  // Escaping lets the assembler read the path unchanged inside its quoted .incbin operand.
  for (char c : notePath) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  // The empty .note.GNU-stack section marks the object as not needing an executable stack.
  return "/* Module resources, made by velmora-rc. */\n"
         "\t.section .note.velmora.resources,\"a\",@note\n"
         "\t.balign 4\n"
         "\t.incbin \"" +
         quoted +
         "\"\n"
         "\t.section .note.GNU-stack,\"\",@progbits\n";
}

// The result has one PT_NOTE header and no loadable segment or section headers; its note starts at
// 64 + 56 = 120, already a multiple of 4.
std::vector<uint8_t> ResourceOnlyModule(const std::vector<uint8_t>& table) {
  const std::vector<uint8_t> note = BuildNote(table);
  std::vector<uint8_t> file(ElfHeaderBytes, 0);
  std::memcpy(file.data(),
              "\x7f"
              "ELF",
              4);
  file[4] = 2;              // 64-bit
  file[5] = 1;              // little-endian
  file[6] = 1;              // ELF version
  StoreHalf(file, 16, 3);   // shared object
  StoreHalf(file, 18, 62);  // x86-64
  StoreWord(file, 20, 1);
  StoreDouble(file, 32, ElfHeaderBytes);  // program headers right after the ELF header
  StoreHalf(file, 52, ElfHeaderBytes);
  StoreHalf(file, 54, ProgramHeaderBytes);
  StoreHalf(file, 56, 1);
  const uint64_t noteAt = ElfHeaderBytes + ProgramHeaderBytes;
  AppendProgramHeader(file, {PtNote, PfRead, noteAt, 0, 0, note.size(), note.size(), 4});
  file.insert(file.end(), note.begin(), note.end());
  return file;
}

std::vector<Resource> ModuleResources(const std::vector<uint8_t>& module) {
  std::vector<Entry> entries;
  bool damaged = false;
  // ParseTable is evaluated before damaged, so every table is still parsed after one fails, and
  // any failure marks the module damaged.
  const bool elf = ForEachTableInFile(module.data(), module.size(), [&](const uint8_t* table, size_t size) {
    damaged = !ParseTable(table, size, entries) || damaged;
  });
  if (!elf) throw std::invalid_argument("it is no module");
  if (damaged) throw std::invalid_argument("its resource table is damaged");
  // Ids and data are copied, so the returned resources do not point into module.
  auto id = [](const Id& entry) {
    return entry.isText ? ResourceId::Text(std::string(entry.text)) : ResourceId::Number(entry.number);
  };
  std::vector<Resource> resources;
  for (const Entry& entry : entries)
    resources.push_back({id(entry.type), id(entry.name), uint16_t(entry.language),
                         std::vector<uint8_t>(entry.data, entry.data + entry.size)});
  return resources;
}

// Only appends to a copy of module, so every existing offset, sections included, stays valid; the
// writes into old bytes are e_phoff, e_phnum and the type words of older resource notes.
std::vector<uint8_t> ModuleWithResources(const std::vector<uint8_t>& module, const std::vector<uint8_t>& table) {
  std::vector<ProgramHeader> headers = ProgramHeaders(module);
  std::vector<uint8_t> out = module;
  uint64_t alignment = 1, end = 0;
  size_t lastLoad = headers.size();
  for (size_t i = 0; i < headers.size(); ++i) {
    const ProgramHeader& h = headers[i];
    // The loader reads mapped program headers where PT_PHDR says: a moved table would not be seen.
    if (h.type == PtPhdr) throw std::invalid_argument("its program headers are mapped with it and cannot move");
    if (h.type == PtLoad) {
      // Zero passes the power-of-two test but leaves alignment at 1 through std::max.
      if (h.align > MaxAlignment || (h.align & (h.align - 1)) != 0 || h.vaddr > MaxAddress || h.memsz > MaxAddress)
        throw std::invalid_argument("a loadable segment has an alignment or place no module has");
      alignment = std::max(alignment, h.align);
      end = std::max(end, h.vaddr + h.memsz);
      lastLoad = i;
    }
    // Only notes lying wholly inside the file are searched; each old table keeps its bytes but no
    // longer carries NoteType.
    if (h.type == PtNote && h.offset <= out.size() && h.filesz <= out.size() - h.offset) {
      ForEachTableInNotes(out.data() + h.offset, size_t(h.filesz), size_t(h.align), [&](const uint8_t* desc, size_t) {
        // The note's type word lies before its owner's 8 bytes.
        StoreWord(out, size_t(desc - out.data()) - sizeof NoteOwner - 4, RetiredNoteType);
      });
    }
  }
  if (lastLoad == headers.size()) throw std::invalid_argument("it has no loadable segment");
  // The final count, headers.size() + 2, must stay below 0xFFFF, which ELF reserves in e_phnum.
  if (headers.size() + 2 >= 0xFFFF) throw std::invalid_argument("it has too many program headers");

  // One new segment after every other, in the file and in memory: the note, then the program
  // headers that name it, so that the loader finds them mapped where they say.
  const std::vector<uint8_t> note = BuildNote(table);
  // Offset and address are both multiples of alignment, so they agree modulo it as a loadable
  // segment needs. Example: file size 0x3210, end 0x5123, alignment 0x1000, a 0x30-byte note and 5
  // old headers give offset 0x4000, address 0x6000, headersAt 0x4030 and size 0x30 + 7 * 56 =
  // 0x1B8.
  const uint64_t offset = RoundUp(out.size(), alignment);
  const uint64_t address = RoundUp(end, alignment);
  const uint64_t headersAt = RoundUp(offset + note.size(), 8);
  const uint64_t size = headersAt + (headers.size() + 2) * ProgramHeaderBytes - offset;
  // Placed after the last old PT_LOAD; its address lies above all of theirs, so the loadable
  // entries keep ascending addresses.
  headers.insert(headers.begin() + long(lastLoad) + 1,
                 {PtLoad, PfRead, offset, address, address, size, size, alignment});
  headers.push_back({PtNote, PfRead, offset, address, address, note.size(), note.size(), 4});

  // The old program header table stays in the file but is no longer referenced once e_phoff
  // changes.
  out.resize(offset, 0);
  out.insert(out.end(), note.begin(), note.end());
  out.resize(headersAt, 0);
  for (const ProgramHeader& h : headers) AppendProgramHeader(out, h);
  StoreDouble(out, 32, headersAt);
  StoreHalf(out, 56, uint16_t(headers.size()));
  return out;
}

// Lines blank or starting with '#' after blanks are skipped; others read TYPE NAME LANGUAGE FILE,
// e.g. "RCDATA 101 1033 data/icon.bin" gives type RcData, name 101, language 1033, file
// data/icon.bin.
std::vector<ListedResource> ParseList(const std::string& text) {
  std::vector<ListedResource> listed;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::istringstream words(line);
    std::string type, name, language;
    words >> type >> name >> language;
    std::string file;
    std::getline(words, file);
    // FILE is the rest of the line, so it may hold spaces; trailing blanks are kept.
    file.erase(0, file.find_first_not_of(" \t"));
    try {
      if (file.empty()) throw std::invalid_argument("expected TYPE NAME LANGUAGE FILE");
      // At most five digits are allowed before std::stoul runs, so it cannot throw out_of_range.
      if (language.empty() || language.size() > 5 ||
          !std::all_of(language.begin(), language.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
          std::stoul(language) > 0xFFFF)
        throw std::invalid_argument("language '" + language + "' is not a number from 0 to 65535");
      ListedResource resource{ParseId(type, true), ParseId(name, false), uint16_t(std::stoul(language)), file};
      Check(resource.type, "type");
      Check(resource.name, "name");
      listed.push_back(std::move(resource));
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument("line " + std::to_string(number) + ": " + error.what());
    }
  }
  return listed;
}

}  // namespace velmora::resources
