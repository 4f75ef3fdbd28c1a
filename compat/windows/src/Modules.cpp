// kernel32: modules and their resources. A module is an ELF shared object; its instance handle is
// the address its ELF header is mapped at. A module loaded as a data file is read into memory and
// never run; its handle is that memory's address with the lowest bit set.
#include "Internal.h"

#include "ObjectFile.h"
#include "RegularFile.h"
#include "ResourceFormat.h"
#include "ustl/utf8.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cwchar>
#include <map>

using namespace win32;
namespace rc = velmora::resources;

namespace {

struct LoadedModule {
  void* library = nullptr;  // dlopen handle
  unsigned references = 0;
};

struct DataFile {
  std::vector<uint8_t> bytes;
};

struct ModuleTable {
  std::mutex lock;
  std::map<uintptr_t, LoadedModule> loaded;                  // by instance handle
  std::map<uintptr_t, std::unique_ptr<DataFile>> dataFiles;  // by handle (lowest bit set)
};
ModuleTable& Modules() {
  static auto* table = new ModuleTable();
  return *table;
}

bool IsDataFileHandle(HMODULE module) { return (reinterpret_cast<uintptr_t>(module) & 1u) != 0; }

// Where an object's ELF header is mapped: its first loadable segment starts at file offset 0.
uintptr_t BaseOf(const dl_phdr_info* info) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD) return uintptr_t(info->dlpi_addr + ph.p_vaddr - ph.p_offset);
  }
  return uintptr_t(info->dlpi_addr);
}

// One loaded object: its handle, its file name and its note segments in memory.
struct ObjectView {
  uintptr_t base = 0;
  uintptr_t bias = 0;
  std::string name;
  struct Notes {
    const uint8_t* at;
    size_t size;
    size_t alignment;
  };
  std::vector<Notes> notes;
};

// Calls f(view) for each loaded object, the program first, until f returns true.
template <class F>
bool FindObject(F&& f) {
  struct Search {
    F* f;
    bool found;
  } search{&f, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        auto* s = static_cast<Search*>(data);
        ObjectView view;
        view.base = BaseOf(info);
        view.bias = uintptr_t(info->dlpi_addr);
        view.name = info->dlpi_name ? info->dlpi_name : "";
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& ph = info->dlpi_phdr[i];
          if (ph.p_type == PT_NOTE)
            view.notes.push_back({reinterpret_cast<const uint8_t*>(info->dlpi_addr + ph.p_vaddr), size_t(ph.p_memsz),
                                  size_t(ph.p_align)});
        }
        if ((*s->f)(view)) {
          s->found = true;
          return 1;
        }
        return 0;
      },
      &search);
  return search.found;
}

// The program's own handle: the first object the loader lists.
uintptr_t ProgramBase() {
  uintptr_t base = 0;
  FindObject([&](const ObjectView& view) {
    base = view.base;
    return true;
  });
  return base;
}

// The resource entries of a module, in the order its tables list them. False for a handle that
// names no loaded module and no data file.
bool ResourcesOf(HMODULE module, std::vector<rc::Entry>& entries) {
  entries.clear();
  if (IsDataFileHandle(module)) {
    ModuleTable& table = Modules();
    std::lock_guard guard(table.lock);
    auto it = table.dataFiles.find(reinterpret_cast<uintptr_t>(module));
    if (it == table.dataFiles.end()) return false;
    const std::vector<uint8_t>& bytes = it->second->bytes;
    rc::ForEachTableInFile(bytes.data(), bytes.size(),
                           [&](const uint8_t* t, size_t size) { rc::ParseTable(t, size, entries); });
    return true;
  }
  const uintptr_t base = module ? reinterpret_cast<uintptr_t>(module) : ProgramBase();
  return FindObject([&](const ObjectView& view) {
    if (view.base != base) return false;
    for (const auto& notes : view.notes)
      rc::ForEachTableInNotes(notes.at, notes.size, notes.alignment,
                              [&](const uint8_t* t, size_t size) { rc::ParseTable(t, size, entries); });
    return true;
  });
}

// Whether a type or name argument matches an entry's id: integer ids (also written "#123") by
// value, texts without regard to letter case.
bool Matches(LPCWSTR wanted, const rc::Id& id) {
  if (IS_INTRESOURCE(wanted)) return !id.isText && id.number == uint32_t(reinterpret_cast<uintptr_t>(wanted));
  std::wstring_view text = wanted;
  if (!text.empty() && text[0] == L'#') {
    uint32_t number = 0;
    if (text.size() < 2 || text.size() > 6) return false;
    for (wchar_t c : text.substr(1)) {
      if (c < L'0' || c > L'9') return false;
      number = number * 10 + uint32_t(c - L'0');
    }
    return number <= 0xFFFF && !id.isText && id.number == number;
  }
  if (!id.isText) return false;
  // An entry text that is not UTF-8 (a damaged file) simply never matches.
  std::wstring decoded;
  if (!ustl::utf8_decode(id.text, decoded)) return false;
  return SameTextIgnoringCase(text, decoded);
}

const rc::Entry* EntryOf(HMODULE module, HRSRC resource, std::vector<rc::Entry>& entries) {
  if (!resource || !ResourcesOf(module, entries)) return nullptr;
  for (const rc::Entry& entry : entries)
    if (entry.record == reinterpret_cast<const uint8_t*>(resource)) return &entry;
  return nullptr;
}

HRSRC Find(HMODULE module, LPCWSTR type, LPCWSTR name, const WORD* language) {
  if (!type || !name) return Fail<HRSRC>(ERROR_INVALID_PARAMETER, nullptr);
  std::vector<rc::Entry> entries;
  if (!ResourcesOf(module, entries)) return Fail<HRSRC>(ERROR_MOD_NOT_FOUND, nullptr);
  bool typeFound = false, nameFound = false;
  const rc::Entry* best = nullptr;
  int bestRank = 0;
  for (const rc::Entry& entry : entries) {
    if (!Matches(type, entry.type)) continue;
    typeFound = true;
    if (!Matches(name, entry.name)) continue;
    nameFound = true;
    // Exact language when one is asked for; otherwise neutral, then US English, then any.
    int rank = language                                                         ? (entry.language == *language ? 3 : 0)
               : entry.language == MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)    ? 3
               : entry.language == MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) ? 2
                                                                                : 1;
    if (rank > bestRank) {
      best = &entry;
      bestRank = rank;
    }
  }
  if (best) return reinterpret_cast<HRSRC>(const_cast<uint8_t*>(best->record));
  return Fail<HRSRC>(!typeFound   ? ERROR_RESOURCE_TYPE_NOT_FOUND
                     : !nameFound ? ERROR_RESOURCE_NAME_NOT_FOUND
                                  : ERROR_RESOURCE_LANG_NOT_FOUND,
                     nullptr);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A module file opened to be read or loaded: a regular file, never waited on, and an image the
// loader can map whole (a file cut short is a damaged image, as Windows reports it). Its
// descriptor, or -1 with the error set: `unreadable` when the file cannot be opened.
int OpenImage(const std::string& path, DWORD unreadable) {
  const int fd = velmora::OpenRegularFile(path);
  // A folder, a FIFO or a device is there but is no image.
  if (fd < 0) return Fail(errno == EISDIR || errno == ENODEV ? DWORD(ERROR_BAD_EXE_FORMAT) : unreadable, -1);
  if (velmora::CheckObjectFile(fd).verdict == velmora::ObjectFileCheck::Damaged) {
    ::close(fd);
    return Fail(ERROR_BAD_EXE_FORMAT, -1);
  }
  return fd;
}

}  // namespace

extern "C" {

HMODULE WINAPI LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD flags) {
  std::string path;
  if (!ToFileSystemPath(fileName, path)) return Fail<HMODULE>(ERROR_INVALID_PARAMETER, nullptr);
  ModuleTable& table = Modules();

  if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE)) {
    auto file = std::make_unique<DataFile>();
    const int fd = OpenImage(path, ERROR_FILE_NOT_FOUND);
    if (fd < 0) return nullptr;
    const bool ok = velmora::ReadToEnd(fd, file->bytes);
    ::close(fd);
    if (!ok) return Fail<HMODULE>(ERROR_FILE_NOT_FOUND, nullptr);
    if (!rc::ForEachTableInFile(file->bytes.data(), file->bytes.size(), [](const uint8_t*, size_t) {}))
      return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    // A vector's storage is aligned for any type, so its lowest bit is free to mark the handle.
    if (file->bytes.empty()) return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
    const uintptr_t handle = reinterpret_cast<uintptr_t>(file->bytes.data()) | 1u;
    std::lock_guard guard(table.lock);
    table.dataFiles[handle] = std::move(file);
    return reinterpret_cast<HMODULE>(handle);
  }

  const int fd = OpenImage(path, ERROR_MOD_NOT_FOUND);
  if (fd < 0) return nullptr;
  ::close(fd);
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    struct stat info {};
    return Fail<HMODULE>(stat(path.c_str(), &info) == 0 ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND, nullptr);
  }
  link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) {
    dlclose(library);
    return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
  }
  // The loader's record of the object gives its bias and name; its program headers give the base.
  const std::string loadedName = map->l_name ? map->l_name : "";
  uintptr_t base = 0;
  FindObject([&](const ObjectView& view) {
    if (view.name != loadedName || view.bias != uintptr_t(map->l_addr)) return false;
    base = view.base;
    return true;
  });
  if (!base) {
    dlclose(library);
    return Fail<HMODULE>(ERROR_BAD_EXE_FORMAT, nullptr);
  }
  std::lock_guard guard(table.lock);
  LoadedModule& module = table.loaded[base];
  if (module.references++ > 0)
    dlclose(library);  // the first handle already holds the loader's reference
  else
    module.library = library;
  return reinterpret_cast<HMODULE>(base);
}

BOOL WINAPI FreeLibrary(HMODULE module) {
  ModuleTable& table = Modules();
  void* library = nullptr;
  {
    std::lock_guard guard(table.lock);
    const uintptr_t handle = reinterpret_cast<uintptr_t>(module);
    if (IsDataFileHandle(module)) return table.dataFiles.erase(handle) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
    auto it = table.loaded.find(handle);
    if (it == table.loaded.end()) return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (--it->second.references > 0) return TRUE;
    library = it->second.library;
    table.loaded.erase(it);
  }
  // Unloading runs the module's static destructors, which may call back into this library.
  dlclose(library);
  return TRUE;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
  // Exports are found by name only: these modules carry no table of ordinals.
  if (!procName || IS_INTRESOURCE(procName)) return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  if (IsDataFileHandle(module)) return Fail<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
  const uintptr_t base = module ? reinterpret_cast<uintptr_t>(module) : ProgramBase();
  std::string name;
  if (!FindObject([&](const ObjectView& view) {
        if (view.base != base) return false;
        name = view.name;
        return true;
      }))
    return Fail<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
  const bool program = base == ProgramBase();
  // A handle of the loader for an object that is already loaded; it only counts a reference.
  void* library = dlopen(program || name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!library) return Fail<FARPROC>(ERROR_MOD_NOT_FOUND, nullptr);
  void* symbol = dlsym(library, procName);
  dlclose(library);
  // dlsym goes on into the libraries the module uses; a module's exports are its own functions.
  Dl_info info{};
  if (!symbol || !dladdr(symbol, &info) || reinterpret_cast<uintptr_t>(info.dli_fbase) != base)
    return Fail<FARPROC>(ERROR_PROC_NOT_FOUND, nullptr);
  return reinterpret_cast<FARPROC>(symbol);
}

HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName) {
  if (!moduleName) return reinterpret_cast<HMODULE>(ProgramBase());
  uintptr_t base = 0;
  FindObject([&](const ObjectView& view) {
    std::wstring wide;
    if (view.name.empty() || !ustl::utf8_decode(BaseName(view.name), wide)) return false;
    if (!SameTextIgnoringCase(wide, moduleName)) return false;
    base = view.base;
    return true;
  });
  return base ? reinterpret_cast<HMODULE>(base) : Fail<HMODULE>(ERROR_MOD_NOT_FOUND, nullptr);
}

HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return Find(module, type, name, nullptr); }

HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
  return Find(module, type, name, &language);
}

DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource) {
  std::vector<rc::Entry> entries;
  const rc::Entry* entry = EntryOf(module, resource, entries);
  return entry ? entry->size : Fail<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND, 0);
}

HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource) {
  std::vector<rc::Entry> entries;
  const rc::Entry* entry = EntryOf(module, resource, entries);
  return entry ? const_cast<uint8_t*>(entry->data) : Fail<HGLOBAL>(ERROR_RESOURCE_DATA_NOT_FOUND, nullptr);
}

// Resource memory needs no locking: the handle is already the address of the bytes.
LPVOID WINAPI LockResource(HGLOBAL data) { return data; }

}  // extern "C"
