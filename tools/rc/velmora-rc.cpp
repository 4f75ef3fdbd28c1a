// velmora-rc: the resource compiler. Turns a resource list into assembly source that links the
// resources into a module, where FindResourceW finds them.
//
//   velmora-rc LIST -o OUTPUT.S
//
// OUTPUT.S refers to OUTPUT.S.note, written beside it, which holds the resource table.
#include "ResourceWriter.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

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

}  // namespace

int main(int argc, char** argv) {
  std::string list, output;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string arg = argv[i];
    if ((arg == "-o" || arg == "--output") && i + 1 < argc && output.empty())
      output = argv[++i];
    else if (list.empty() && !arg.empty() && arg[0] != '-')
      list = arg;
    else
      understood = false;
  }
  if (!understood || list.empty() || output.empty()) {
    std::cerr << "usage: velmora-rc LIST -o OUTPUT.S\n";
    return 2;
  }
  try {
    using namespace velmora::resources;
    const std::vector<uint8_t> listBytes = ReadBytes(list);
    std::vector<Resource> resources;
    for (ListedResource& listed : ParseList(std::string(listBytes.begin(), listBytes.end())))
      resources.push_back({listed.type, listed.name, listed.language, ReadBytes(listed.file)});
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
