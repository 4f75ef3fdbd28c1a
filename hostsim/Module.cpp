// Finding and loading a plug-in module, and what it learns about its own location.
#include "HostSim.h"

#include "ResourceFormat.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

namespace hostsim {

namespace fs = std::filesystem;

namespace {

// The executable a bundle names in its Info.plist, or empty when it names none.
std::string BundleExecutable(const fs::path& bundle) {
  std::ifstream in(bundle / "Contents" / "Info.plist");
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  static const std::regex key(R"(<key>\s*CFBundleExecutable\s*</key>\s*<string>([^<]*)</string>)");
  std::smatch match;
  const std::string s = text.str();
  return std::regex_search(s, match, key) ? match[1].str() : std::string();
}

bool ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A plain module's "PIPL" resource 16000, read from the resource table in the module file without
// loading it; US English first, as a Windows host finds it.
bool ModuleResourceList(const fs::path& file, std::vector<uint8_t>& bytes, std::string& error) {
  namespace rc = velmora::resources;
  constexpr uint32_t PiplId = 16000;
  constexpr uint32_t UsEnglish = 1033;
  const std::string none = file.string() + " carries no plug-in property list: ";
  std::vector<uint8_t> image;
  if (!ReadWhole(file, image)) {
    error = none + "it cannot be read";
    return false;
  }
  std::vector<rc::Entry> entries;
  bool damaged = false;
  const bool module = rc::ForEachTableInFile(image.data(), image.size(), [&](const uint8_t* table, size_t size) {
    damaged = !rc::ParseTable(table, size, entries) || damaged;
  });
  if (!module) {
    error = none + "it is no module";
    return false;
  }
  const rc::Entry* found = nullptr;
  for (const rc::Entry& entry : entries) {
    const bool pipl = entry.type.isText && entry.type.text.size() == 4 &&
                      std::equal(entry.type.text.begin(), entry.type.text.end(), "PIPL",
                                 [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; });
    if (pipl && !entry.name.isText && entry.name.number == PiplId && (!found || entry.language == UsEnglish))
      found = &entry;
  }
  if (!found) {
    error = none + (damaged ? "its resource table is damaged" : "it has no \"PIPL\" resource 16000");
    return false;
  }
  bytes.assign(found->data, found->data + found->size);
  return true;
}

// The bytes of a plug-in's property list, and where they were found. A bundle keeps its list in
// the resource file named after its executable; a plain module keeps it as its "PIPL" resource
// (id 16000, language 1033), which only modules built with a resource table carry.
bool ReadPropertyListBytes(Module::Flavour flavour, const fs::path& location, const std::string& executable,
                           std::vector<uint8_t>& bytes, std::string& where, std::string& error) {
  if (flavour == Module::Flavour::MacBundle) {
    const fs::path file = location / "Contents" / "Resources" / (executable + ".rsrc");
    where = file.string();
    if (!fs::is_regular_file(file) || !ReadWhole(file, bytes)) {
      error = location.string() + " carries no plug-in property list: " + where + " is missing";
      return false;
    }
    return true;
  }
  where = location.string() + " (\"PIPL\" resource 16000)";
  return ModuleResourceList(location, bytes, error);
}

// A function the library itself exports. dlsym also searches the libraries it depends on, but a
// host calls only the module's own export, as GetProcAddress finds it.
void* OwnExport(void* library, const std::string& name) {
  void* symbol = dlsym(library, name.c_str());
  link_map* map = nullptr;
  Dl_info info{};
  if (!symbol || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map || !dladdr(symbol, &info) || !info.dli_fname ||
      !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0)
    return nullptr;
  return symbol;
}

// The bundle reference the host hands a macOS plug-in; null when none can be made.
CFBundleRef BundleReference(const std::string& path) {
  const std::string absolute = fs::absolute(path).lexically_normal().string();
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(absolute.c_str()), CFIndex(absolute.size()), true);
  if (!url) return nullptr;
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  CFRelease(url);
  return bundle;
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path, std::string& error) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  if (!fs::exists(status)) {
    error = "no such file or folder: " + path;
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->location = path;
  std::string executable;
  if (fs::is_directory(status)) {
    // A macOS bundle: Contents/MacOS holds the executable its Info.plist names.
    executable = BundleExecutable(path);
    if (executable.empty()) executable = fs::path(path).filename().replace_extension().string();
    if (executable.empty() || executable.find('/') != std::string::npos) {
      error = path + " is no plug-in bundle: its Info.plist names no usable executable";
      return nullptr;
    }
    const fs::path binary = fs::path(path) / "Contents" / "MacOS" / executable;
    if (!fs::is_regular_file(binary, ec)) {
      error = path + " is no plug-in bundle: " + binary.string() + " is missing";
      return nullptr;
    }
    module->kind = Flavour::MacBundle;
    module->binary = binary.string();
  } else {
    module->binary = path;
  }

  // The list first: a host runs no code of a module that does not say it is an effect.
  std::vector<uint8_t> listBytes;
  if (!ReadPropertyListBytes(module->kind, path, executable, listBytes, module->listLocation, error)) return nullptr;
  const uint32_t codeKey = module->kind == Flavour::MacBundle ? pipl::CodeMacIntel64 : pipl::CodeWin64;
  std::string why;
  if (!ParsePropertyList(listBytes, codeKey, module->list, why)) {
    error = "the plug-in property list " + module->listLocation + " is malformed: " + why;
    return nullptr;
  }

  dlerror();
  module->library = dlopen(module->binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->library) {
    const char* reason = dlerror();
    error = "cannot load " + module->binary + " as a plug-in module: " + (reason ? reason : "unknown error");
    return nullptr;
  }
  const std::string& entry = module->list.entryPoint;
  module->entryPoint = reinterpret_cast<PF_EffectEntryPoint>(OwnExport(module->library, entry));
  if (!module->entryPoint) {
    dlclose(module->library);
    module->library = nullptr;
    error = module->binary + " exports no " + entry + ", the entry point its property list names";
    return nullptr;
  }

  if (module->kind == Flavour::MacBundle) module->bundleRef = BundleReference(path);
  return module;
}

std::unique_ptr<Module> Module::InProcess(PF_EffectEntryPoint entry, const std::string& bundle) {
  std::unique_ptr<Module> module(new Module());
  module->kind = Flavour::MacBundle;
  module->location = bundle;
  module->entryPoint = entry;
  module->bundleRef = BundleReference(bundle);
  return module;
}

Module::~Module() {
  if (bundleRef) CFRelease(bundleRef);
}

PF_Err Module::platformData(A_long selector, void* data, const HostOptions& options) const {
  if (!data) return PF_Err_BAD_CALLBACK_PARAM;
  switch (selector) {
    case PF_PlatData_BUNDLE_REF:
      *static_cast<void**>(data) = options.bundleReference ? bundleRef : nullptr;
      return PF_Err_NONE;
    case PF_PlatData_EXE_FILE_PATH: {
      // The plug-in's buffer holds PF_PLATFORM_PATH_BYTES; a longer path is refused, not cut.
      if (location.size() + 1 > PF_PLATFORM_PATH_BYTES) return PF_Err_BAD_CALLBACK_PARAM;
      std::memcpy(data, location.c_str(), location.size() + 1);
      return PF_Err_NONE;
    }
    default:
      return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace hostsim
