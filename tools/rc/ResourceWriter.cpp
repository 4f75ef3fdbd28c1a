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
void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  out.resize(out.size() + 4);
  StoreWord(out, out.size() - 4, value);
}
void Align(std::vector<uint8_t>& out, size_t alignment) { out.resize((out.size() + alignment - 1) / alignment * alignment, 0); }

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
  return a.text.size() == b.text.size() &&
         std::equal(a.text.begin(), a.text.end(), b.text.begin(), [](char x, char y) {
           auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
           return up(x) == up(y);
         });
}

std::string Describe(const ResourceId& id) { return id.isText ? id.text : std::to_string(id.number); }

ResourceId ParseId(const std::string& word, bool type) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    if (word.size() > 5 || std::stoul(word) > 0xFFFF) throw std::invalid_argument("id " + word + " is above 65535");
    return ResourceId::Number(uint32_t(std::stoul(word)));
  }
  if (type && word == "RCDATA") return ResourceId::Number(RcData);
  if (type && word == "MANIFEST") return ResourceId::Number(Manifest);
  return ResourceId::Text(word);
}

}  // namespace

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

  std::vector<uint8_t> table(HeaderSize + resources.size() * EntrySize, 0);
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
  StoreWord(table, 0, Magic);
  StoreWord(table, 4, Version);
  StoreWord(table, 8, uint32_t(resources.size()));
  StoreWord(table, 12, uint32_t(table.size()));
  return table;
}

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
  for (char c : notePath) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "/* Module resources, made by velmora-rc. */\n"
         "\t.section .note.velmora.resources,\"a\",@note\n"
         "\t.balign 4\n"
         "\t.incbin \"" +
         quoted +
         "\"\n"
         "\t.section .note.GNU-stack,\"\",@progbits\n";
}

std::vector<uint8_t> ResourceOnlyModule(const std::vector<uint8_t>& table) {
  const std::vector<uint8_t> note = BuildNote(table);
  constexpr size_t HeaderBytes = 64, ProgramHeaderBytes = 56;
  std::vector<uint8_t> file(HeaderBytes + ProgramHeaderBytes, 0);
  auto store16 = [&](size_t at, uint16_t v) {
    file[at] = uint8_t(v);
    file[at + 1] = uint8_t(v >> 8);
  };
  auto store64 = [&](size_t at, uint64_t v) {
    StoreWord(file, at, uint32_t(v));
    StoreWord(file, at + 4, uint32_t(v >> 32));
  };
  std::memcpy(file.data(), "\x7f" "ELF", 4);
  file[4] = 2;  // 64-bit
  file[5] = 1;  // little-endian
  file[6] = 1;  // ELF version
  store16(16, 3);   // shared object
  store16(18, 62);  // x86-64
  StoreWord(file, 20, 1);
  store64(32, HeaderBytes);  // program headers right after the ELF header
  store16(52, HeaderBytes);
  store16(54, ProgramHeaderBytes);
  store16(56, 1);
  const size_t ph = HeaderBytes;
  StoreWord(file, ph, 4);  // PT_NOTE
  StoreWord(file, ph + 4, 4);  // readable
  store64(ph + 8, file.size());
  store64(ph + 32, note.size());
  store64(ph + 40, note.size());
  store64(ph + 48, 4);
  file.insert(file.end(), note.begin(), note.end());
  return file;
}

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
    file.erase(0, file.find_first_not_of(" \t"));
    try {
      if (file.empty()) throw std::invalid_argument("expected TYPE NAME LANGUAGE FILE");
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
