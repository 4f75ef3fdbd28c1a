#pragma once

// The writing side of module resources: a resource table, the ELF note that carries it, the
// assembly source that links the note into a module, and a module file that holds nothing else.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::resources {

// A resource type or name: an integer id (0 to 65535) or a text (UTF-8, not empty, no NUL).
struct ResourceId {
  bool isText = false;
  uint32_t number = 0;
  std::string text;

  static ResourceId Number(uint32_t n) { return {false, n, {}}; }
  static ResourceId Text(std::string t) { return {true, 0, std::move(t)}; }
  bool operator==(const ResourceId&) const = default;
};

struct Resource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  std::vector<uint8_t> data;
};

// The resource types Windows names with numbers, by their resource-script keywords.
inline constexpr uint32_t RcData = 10;
inline constexpr uint32_t Manifest = 24;

// The table of the resources, in their order. Throws std::invalid_argument for an id out of range,
// a text that is empty, holds a NUL or is no UTF-8, two resources with one type, name and language,
// or a table past 4 GiB.
std::vector<uint8_t> BuildTable(const std::vector<Resource>& resources);
// The whole ELF note (header, owner, table) that a module carries.
std::vector<uint8_t> BuildNote(const std::vector<uint8_t>& table);
// Assembly source that places the note file into an allocated note section of the object it
// assembles to, so the linker maps it with the module.
std::string AssemblySource(const std::string& notePath);
// A module file of resources only: an ELF header and one note segment. It is read with
// LoadLibraryExW(..., LOAD_LIBRARY_AS_DATAFILE) and never run.
std::vector<uint8_t> ResourceOnlyModule(const std::vector<uint8_t>& table);

// The resources a module file carries, in the order of its tables. Throws std::invalid_argument
// for bytes that are no module or a table that is damaged.
std::vector<Resource> ModuleResources(const std::vector<uint8_t>& module);
// The module file with the table as its only resources: the tables it carried are retired where
// they lie, and the new one goes into a segment of its own after everything else, so that the
// module's code and data keep their places. Throws std::invalid_argument for bytes that are no
// 64-bit little-endian ELF module, or one whose program headers are themselves mapped.
std::vector<uint8_t> ModuleWithResources(const std::vector<uint8_t>& module, const std::vector<uint8_t>& table);

// One resource list of the resource compiler: a line per resource, "TYPE NAME LANGUAGE FILE",
// blank lines and lines starting with '#' ignored. TYPE and NAME are numbers or texts (RCDATA
// and MANIFEST are the numbered types), LANGUAGE a number, FILE the rest of the line.
struct ListedResource {
  ResourceId type;
  ResourceId name;
  uint16_t language = 0;
  std::string file;
};
// Throws std::invalid_argument with the line number for a line that does not parse.
std::vector<ListedResource> ParseList(const std::string& text);

}  // namespace velmora::resources
