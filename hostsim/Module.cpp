// Finding and loading a plug-in module, and what it learns about its own location.
#include "HostOptions.h"
#include "Module.h"
#include "ObjectFile.h"
#include "RegularFile.h"

#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <regex>

namespace hostsim {

namespace fs = std::filesystem;

namespace {

// A file of a bundle read whole. Only a regular file is read: a FIFO would keep the host waiting
// and a device might never end. 0, or the error (ENOENT for no file) with `why` in words.
int ReadWhole(const fs::path& path, std::vector<uint8_t>& bytes, std::string& why) {
  const int fd = velmora::OpenRegularFile(path.string(), &why);
  if (fd < 0) return errno;
  const int error = velmora::ReadToEnd(fd, bytes) ? 0 : errno;
  ::close(fd);
  if (error) why = std::error_code(error, std::generic_category()).message();
  return error;
}

// The executable a bundle names in its Info.plist, or empty when it names none or has no list.
// False, with `why`, for a list that is there but cannot be read.
bool BundleExecutable(const fs::path& bundle, std::string& executable, std::string& why) {
  executable.clear();
  const fs::path list = bundle / "Contents" / "Info.plist";
  std::vector<uint8_t> bytes;
  if (const int error = ReadWhole(list, bytes, why)) {
    if (error == ENOENT) return true;
    why = list.string() + ": " + why;
    return false;
  }
  static const std::regex key(R"(<key>\s*CFBundleExecutable\s*</key>\s*<string>([^<]*)</string>)");
  std::smatch match;
  const std::string s(bytes.begin(), bytes.end());
  if (std::regex_search(s, match, key)) executable = match[1].str();
  return true;
}

// Why a module file that the loader refuses, or would map beyond its end, cannot be loaded:
// "it is damaged: ..." for a shared object cut short; empty for a file that is whole, or no
// shared object at all, which the loader refuses with a reason of its own.
std::string Damage(const std::string& file) {
  const int fd = velmora::OpenRegularFile(file);
  if (fd < 0) return {};
  const velmora::ObjectFileCheck check = velmora::CheckObjectFile(fd);
  ::close(fd);
  return check.verdict == velmora::ObjectFileCheck::Damaged ? "it is damaged: " + check.why : std::string();
}

// A path as the Windows functions take it.
std::wstring WidePath(const std::string& path) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  if (size <= 0) return {};
  std::wstring wide(size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size);
  wide.pop_back();
  return wide;
}

// What a failed module function of Windows left as its reason.
std::string Reason(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND: return "it cannot be read";
    case ERROR_BAD_EXE_FORMAT: return "it is no module";
    case ERROR_INVALID_PARAMETER: return "its path is no UTF-8 text";
    default: return "error " + std::to_string(error);
  }
}

std::string CannotLoad(const std::string& file) { return "cannot load " + file + " as a plug-in module: "; }

// What the host says when the loader refused a module file: that it is damaged, whatever the host
// was loading it for, or `failed` and the error's reason.
std::string LoadFailure(const std::string& file, DWORD error, const std::string& failed) {
  const std::string damage = error == ERROR_BAD_EXE_FORMAT ? Damage(file) : std::string();
  return damage.empty() ? failed + Reason(error) : CannotLoad(file) + damage;
}

// A Windows module's "PIPL" resource 16000, US English first, as a Windows host reads it: from
// the module loaded as a data file, which runs none of its code.
bool ModuleResourceList(const std::wstring& file, const std::string& name, std::vector<uint8_t>& bytes,
                        std::string& error) {
  const std::string none = name + " carries no plug-in property list: ";
  HMODULE data = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) {
    error = LoadFailure(name, GetLastError(), none);
    return false;
  }
  HRSRC resource =
      FindResourceExW(data, L"PIPL", MAKEINTRESOURCEW(16000), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!resource) resource = FindResourceW(data, MAKEINTRESOURCEW(16000), L"PIPL");
  const DWORD size = resource ? SizeofResource(data, resource) : 0;
  const auto* locked = static_cast<const uint8_t*>(resource ? LockResource(LoadResource(data, resource)) : nullptr);
  if (locked) bytes.assign(locked, locked + size);
  FreeLibrary(data);
  if (!locked) {
    error = none + "it has no \"PIPL\" resource 16000";
    return false;
  }
  return true;
}

// The bytes of a plug-in's property list, and where they were found. A bundle keeps its list in
// the resource file named after its executable; a Windows module keeps it as its "PIPL" resource
// (id 16000, language 1033).
bool ReadPropertyListBytes(Module::Flavour flavour, const fs::path& location, const std::string& executable,
                           std::vector<uint8_t>& bytes, std::string& where, std::string& error) {
  if (flavour == Module::Flavour::MacBundle) {
    const fs::path file = location / "Contents" / "Resources" / (executable + ".rsrc");
    where = file.string();
    std::string why;
    if (const int failed = ReadWhole(file, bytes, why)) {
      error = location.string() + " carries no plug-in property list: " + where +
              (failed == ENOENT ? " is missing" : ": " + why);
      return false;
    }
    return true;
  }
  where = location.string() + " (\"PIPL\" resource 16000)";
  return ModuleResourceList(WidePath(location.string()), location.string(), bytes, error);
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
  // Nothing else is opened: a FIFO would keep the host waiting, and a device holds no module.
  struct stat info {};
  if (!fs::is_directory(status) && !fs::is_regular_file(status) && ::stat(path.c_str(), &info) == 0) {
    error = path + " is no plug-in: it is " + velmora::FileKind(info.st_mode) +
            ", neither a module file nor a bundle folder";
    return nullptr;
  }
  std::unique_ptr<Module> module(new Module());
  module->location = path;
  std::string executable;
  if (fs::is_directory(status)) {
    // A macOS bundle: Contents/MacOS holds the executable its Info.plist names.
    std::string why;
    if (!BundleExecutable(path, executable, why)) {
      error = path + " is no plug-in bundle: " + why;
      return nullptr;
    }
    if (executable.empty()) executable = fs::path(path).filename().replace_extension().string();
    if (executable.empty() || executable.find('/') != std::string::npos) {
      error = path + " is no plug-in bundle: its Info.plist names no usable executable";
      return nullptr;
    }
    const fs::path binary = fs::path(path) / "Contents" / "MacOS" / executable;
    if (!fs::is_regular_file(binary, ec)) {
      const std::string kind = velmora::NotRegularFile(binary.string());
      error = path + " is no plug-in bundle: " + binary.string() + (kind.empty() ? " is missing" : ": " + kind);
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

  const std::string& entry = module->list.entryPoint;
  if (module->kind == Flavour::MacBundle) {
    // The system's loader refuses a damaged bundle; the dynamic loader would map it and fault.
    if (const std::string damage = Damage(module->binary); !damage.empty()) {
      error = CannotLoad(module->binary) + damage;
      return nullptr;
    }
    dlerror();
    module->library = dlopen(module->binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module->library) {
      const char* reason = dlerror();
      error = CannotLoad(module->binary) + (reason ? reason : "unknown error");
      return nullptr;
    }
    module->entryPoint = reinterpret_cast<PF_EffectEntryPoint>(OwnExport(module->library, entry));
    if (!module->entryPoint) {
      dlclose(module->library);
      module->library = nullptr;
    }
  } else {
    // A path, never a name to search for: the loader looks for a bare file name in the system's
    // folders, not in the working folder.
    const std::string file = fs::path(module->binary).has_parent_path() ? module->binary : "./" + module->binary;
    HMODULE instance = LoadLibraryW(WidePath(file).c_str());
    if (!instance) {
      error = LoadFailure(module->binary, GetLastError(), CannotLoad(module->binary));
      return nullptr;
    }
    // Through the generic function type, as a caller of GetProcAddress casts.
    module->entryPoint =
        reinterpret_cast<PF_EffectEntryPoint>(reinterpret_cast<void (*)()>(GetProcAddress(instance, entry.c_str())));
    if (module->entryPoint)
      module->instance = instance;
    else
      FreeLibrary(instance);
  }
  if (!module->entryPoint) {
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
      if (kind != Flavour::MacBundle) return PF_Err_BAD_CALLBACK_PARAM;
      *static_cast<void**>(data) = options.bundleReference ? bundleRef : nullptr;
      return PF_Err_NONE;
    case PF_PlatData_EXE_FILE_PATH: {
      if (kind != Flavour::MacBundle) return PF_Err_BAD_CALLBACK_PARAM;
      // The plug-in's buffer holds PF_PLATFORM_PATH_BYTES; a longer path is refused, not cut.
      if (location.size() + 1 > PF_PLATFORM_PATH_BYTES) return PF_Err_BAD_CALLBACK_PARAM;
      std::memcpy(data, location.c_str(), location.size() + 1);
      return PF_Err_NONE;
    }
    case PF_PlatData_INSTANCE_HANDLE:
      if (kind != Flavour::WindowsModule) return PF_Err_BAD_CALLBACK_PARAM;
      *static_cast<void**>(data) = instance;
      return PF_Err_NONE;
    default: return PF_Err_BAD_CALLBACK_PARAM;
  }
}

}  // namespace hostsim
