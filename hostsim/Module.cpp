// Finding and loading a plug-in module, and what it learns about its own location.
#include "HostSim.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
  if (fs::is_directory(status)) {
    // A macOS bundle: Contents/MacOS holds the executable its Info.plist names.
    std::string executable = BundleExecutable(path);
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

  dlerror();
  module->library = dlopen(module->binary.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->library) {
    const char* why = dlerror();
    error = "cannot load " + module->binary + " as a plug-in module: " + (why ? why : "unknown error");
    return nullptr;
  }
  module->entryPoint = reinterpret_cast<PF_EffectEntryPoint>(dlsym(module->library, "EntryPointFunc"));
  if (!module->entryPoint) {
    dlclose(module->library);
    module->library = nullptr;
    error = module->binary + " exports no EntryPointFunc: it is no effect plug-in";
    return nullptr;
  }

  if (module->kind == Flavour::MacBundle) {
    const std::string absolute = fs::absolute(path).lexically_normal().string();
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(absolute.c_str()), CFIndex(absolute.size()), true);
    if (url) {
      module->bundleRef = CFBundleCreate(kCFAllocatorDefault, url);
      CFRelease(url);
    }
  }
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
