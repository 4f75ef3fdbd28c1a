// velmora-pipl: writes an effect's plug-in property list from its config.xml, the one place where
// the effect's name, category, match name, version and flags are set. The engine reads the same
// file at run time, so what the list says and what GLOBAL_SETUP reports come from the same values.
//
//   velmora-pipl CONFIG --code 8664|mi64 -o OUTPUT
//
// --code names the system whose entry the list names: 8664 for the Windows x86-64 module, mi64
// for the macOS x86-64 bundle.
#include "EffectInfo.h"
#include "PropertyList.h"

#include <rapidxml/rapidxml.hpp>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using hostsim::EffectProperties;

// The top-level elements of config.xml, as the engine reads them: the first element of a name is
// the one that counts, so a second one is refused here rather than silently ignored there.
std::map<std::string, std::string> ReadConfig(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read it");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  rapidxml::xml_document<char> document;
  try {
    document.parse<0>(text.data());
  } catch (const rapidxml::parse_error& error) {
    throw std::runtime_error(std::string("it is no XML: ") + error.what());
  }
  std::map<std::string, std::string> keys;
  for (rapidxml::xml_node<char>* node = document.first_node(); node; node = node->next_sibling()) {
    const std::string key(node->name(), node->name_size());
    if (!keys.emplace(key, std::string(node->value(), node->value_size())).second)
      throw std::runtime_error("<" + key + "> appears twice");
  }
  return keys;
}

std::string Text(const std::map<std::string, std::string>& keys, const std::string& key) {
  auto found = keys.find(key);
  if (found == keys.end() || found->second.empty()) throw std::runtime_error("<" + key + "> is missing");
  return found->second;
}

// A decimal number of at most max. The engine reads digits after any leading blanks and wraps
// what does not fit, and the host's version fields keep only their low bits: a value that either
// would change is refused, so the list and the running effect always say the same.
uint32_t Number(const std::map<std::string, std::string>& keys, const std::string& key, uint32_t max) {
  const std::string text = Text(keys, key);
  const size_t first = text.find_first_not_of(" \t\r\n");
  const size_t last = text.find_last_not_of(" \t\r\n");
  uint64_t value = 0;
  bool digits = first != std::string::npos;
  for (size_t i = first; digits && i <= last; ++i) {
    digits = text[i] >= '0' && text[i] <= '9';
    if (digits) value = value * 10 + uint64_t(text[i] - '0');
    if (value > max)
      throw std::runtime_error("<" + key + "> " + text + " is beyond its largest value " + std::to_string(max));
  }
  if (!digits) throw std::runtime_error("<" + key + "> '" + text + "' is no decimal number");
  return uint32_t(value);
}

EffectProperties Describe(const std::map<std::string, std::string>& keys) {
  EffectProperties effect;
  effect.name = Text(keys, "NAME");
  effect.category = Text(keys, "CATEGORY");
  // The match name is a three-letter prefix followed by the effect's name.
  const std::string prefix = Text(keys, "MATCH_PREFIX");
  bool letters = prefix.size() == 3;
  for (char c : prefix) letters = letters && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
  if (!letters) throw std::runtime_error("<MATCH_PREFIX> '" + prefix + "' is not three letters");
  effect.matchName = prefix + effect.name;

  // The host keeps 6 bits of the version, 4 of the minor number, 2 of the stage and 9 of the build.
  const uint32_t major = Number(keys, "MAJOR_VERSION", 63);
  const uint32_t minor = Number(keys, "MINOR_VERSION", PF_VERS_SUBVERS_BITS);
  const uint32_t build = Number(keys, "BUILD_VERSION", PF_VERS_BUILD_BITS);
  const uint32_t stage = Number(keys, "STAGE_VERSION", PF_VERS_STAGE_BITS);
  effect.version = HostVersion(major, minor, stage, build);
  effect.outFlags = Number(keys, "FLAGS", UINT32_MAX) | AlwaysOutFlags;
  effect.outFlags2 = Number(keys, "FLAGS2", UINT32_MAX);
  return effect;
}

// Written under a temporary name and renamed, so a failed run leaves no half-written output.
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write '" + path + "'");
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot write '" + path + "'");
}

const char* const Usage = "usage: velmora-pipl CONFIG --code 8664|mi64 -o OUTPUT\n";

const char* const Help =
    "\n"
    "Writes an effect's plug-in property list, what a host reads before it loads the module, from\n"
    "the effect's config.xml: its name (NAME), category (CATEGORY), match name (MATCH_PREFIX,\n"
    "three letters, followed by NAME), version (MAJOR_VERSION 0-63, MINOR_VERSION 0-15,\n"
    "BUILD_VERSION 0-511, STAGE_VERSION 0-3: develop, alpha, beta, release) and flags (FLAGS and\n"
    "FLAGS2, decimal). Each of these keys must be there, once. The plug-in reads the same file at\n"
    "run time, so the list and what the plug-in reports agree.\n"
    "\n"
    "  --code 8664|mi64   the entry the list names: 8664 for a Windows x86-64 module (its\n"
    "                     \"PIPL\" resource 16000), mi64 for a macOS x86-64 bundle (its\n"
    "                     Contents/Resources/EXECUTABLE.rsrc)\n"
    "  -o, --output FILE  where to write the list; replaced only once complete\n"
    "  -h, --help         print this help and exit\n";

}  // namespace

int main(int argc, char** argv) {
  std::string config, output, code;
  bool understood = true;
  for (int i = 1; i < argc && understood; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << Usage << Help;
      return 0;
    }
    if ((arg == "-o" || arg == "--output") && i + 1 < argc && output.empty())
      output = argv[++i];
    else if (arg == "--code" && i + 1 < argc && code.empty())
      code = argv[++i];
    else if (config.empty() && !arg.empty() && arg[0] != '-')
      config = arg;
    else
      understood = false;
  }
  if (!understood || config.empty() || output.empty() || (code != "8664" && code != "mi64")) {
    std::cerr << Usage << "Try 'velmora-pipl --help'.\n";
    return 2;
  }
  try {
    EffectProperties effect = Describe(ReadConfig(config));
    effect.codeKey = code == "8664" ? hostsim::pipl::CodeWin64 : hostsim::pipl::CodeMacIntel64;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!hostsim::WritePropertyList(effect, bytes, error)) throw std::runtime_error(error);
    WriteBytes(output, bytes);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "velmora-pipl: " << config << ": " << error.what() << "\n";
    return 1;
  }
}
