// velmora-rc: the resource compiler. Turns a resource list into assembly source that links the
// resources into a module, where FindResourceW finds them; or puts them into a copy of a module
// that is built already, in place of those it carries under the same type, name and language.
//
//   velmora-rc LIST -o OUTPUT.S
//   velmora-rc LIST --module MODULE -o OUTPUT
//
// OUTPUT.S refers to OUTPUT.S.note, written beside it, which holds the resource table.
#include "ResourceWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>

namespace {

using namespace velmora::resources;

const char* const Usage =
    "usage: velmora-rc LIST -o OUTPUT.S\n"
    "       velmora-rc LIST --module MODULE -o OUTPUT\n";

const char* const Help =
    "\n"
    "Links resources into a module, where FindResourceW finds them. LIST has a line per resource,\n"
    "TYPE NAME LANGUAGE FILE; blank lines and lines starting with # are skipped. TYPE and NAME\n"
    "are numbers from 0 to 65535 or texts (RCDATA and MANIFEST name the numbered types 10 and\n"
    "24), LANGUAGE a number (1033 is US English), FILE the rest of the line. For instance:\n"
    "\n"
    "  RCDATA BLOB 1033 build/effect/blob.dat\n"
    "  PIPL 16000 1033 build/effect/effect.pipl\n"
    "\n"
    "Without --module, OUTPUT.S is assembly source that puts the resources into the module it\n"
    "is assembled and linked into; the table it holds is written beside it, as OUTPUT.S.note.\n"
    "\n"
    "With --module, OUTPUT is a copy of the built MODULE whose resources are its own with each\n"
    "listed one in place of the one of the same type, name and language (or added, when it\n"
    "has none); its code and data stay as they are. So a module gets another effect archive\n"
    "(RCDATA BLOB 1033) and property list (PIPL 16000 1033) without being built again.\n"
    "\n"
    "  -o, --output FILE    where to write; replaced only once complete\n"
    "  --module MODULE      the built module to copy\n"
    "  -h, --help           print this help and exit\n";

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + path + "'");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Written under a temporary name and renamed, so a failed run leaves no half-written output.
void WriteBytes(const std::string& path, const void* data, size_t size) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write '" + path + "'");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write '" + path + "'");
}

// The module's resources with the listed ones in place of those of the same type, name and
// language; the others keep their order, and new ones follow them.
std::vector<Resource> Replaced(std::vector<Resource> resources, std::vector<Resource> listed) {
  for (Resource& replacement : listed) {
    auto same = [&](const Resource& resource) {
      return resource.type == replacement.type && resource.name == replacement.name &&
             resource.language == replacement.language;
    };
    // A module's table holds each type, name and language once.
    if (auto found = std::find_if(resources.begin(), resources.end(), same); found != resources.end())
      found->data = std::move(replacement.data);
    else
      resources.push_back(std::move(replacement));
  }
  return resources;
}

}  // namespace

int main(int argc, char** argv) {
  std::string list, output, module;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << Usage << Help;
      return 0;
    }
    if ((arg == "-o" || arg == "--output") && i + 1 < argc && output.empty())
      output = argv[++i];
    else if (arg == "--module" && i + 1 < argc && module.empty())
      module = argv[++i];
    else if (list.empty() && !arg.empty() && arg[0] != '-')
      list = arg;
    else
      understood = false;
  }
  if (!understood || list.empty() || output.empty()) {
    std::cerr << Usage << "Try 'velmora-rc --help'.\n";
    return 2;
  }
  try {
    const std::vector<uint8_t> listBytes = ReadBytes(list);
    std::vector<Resource> resources;
    for (ListedResource& listed : ParseList(std::string(listBytes.begin(), listBytes.end())))
      resources.push_back({listed.type, listed.name, listed.language, ReadBytes(listed.file)});
    if (!module.empty()) {
      const std::vector<uint8_t> built = ReadBytes(module);
      BuildTable(resources);  // what is wrong with the list is told as the list's
      std::vector<uint8_t> copy;
      try {
        copy = ModuleWithResources(built, BuildTable(Replaced(ModuleResources(built), std::move(resources))));
      } catch (const std::invalid_argument& error) {
        std::cerr << "velmora-rc: " << module << ": " << error.what() << "\n";
        return 1;
      }
      WriteBytes(output, copy.data(), copy.size());
      return 0;
    }
    const std::vector<uint8_t> note = BuildNote(BuildTable(resources));
    const std::string notePath = output + ".note";
    WriteBytes(notePath, note.data(), note.size());
    const std::string source = AssemblySource(notePath);
    WriteBytes(output, source.data(), source.size());
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "velmora-rc: " << list << ": " << error.what() << "\n";
    return 1;
  }
}
