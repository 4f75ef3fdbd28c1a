// Modules and their resources through the stand-in's module functions: real shared objects made by
// the resource compiler, loaded to run and loaded as data files, and module files made in memory.
#include "ParamNames.h"
#include "ResourceFormat.h"
#include "ResourceWriter.h"
#include "TestSupport.h"
#include "Utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

using namespace velmora::resources;
using velmora::test::Bytes;
using velmora::test::Cut;
using velmora::test::CutName;
using velmora::test::CutShort;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

std::wstring Wide(const std::string& path) { return Utils::WidePath(path); }

// The bytes of a resource, or "<none>".
std::string Text(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC resource = FindResourceW(module, name, type);
  if (!resource) return "<none>";
  const DWORD size = SizeofResource(module, resource);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
  return bytes ? std::string(bytes, size) : "<unloadable>";
}

TEST(Modules, LoadRunAndExportByName) {
  unsetenv("VELMORA_TEST_MODULE_RAN");
  HMODULE module = LoadLibraryW(Wide(VELMORA_MODULE_PLAIN).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(std::getenv("VELMORA_TEST_MODULE_RAN"), "velmora_test_module_plain");
  // The instance handle is where the module's ELF header is mapped.
  EXPECT_EQ(std::string(static_cast<const char*>(static_cast<void*>(module)), 4),
            "\x7f"
            "ELF");
  EXPECT_EQ(GetModuleHandleW(L"VELMORA_TEST_MODULE_PLAIN.AEX"), module);
  EXPECT_EQ(LoadLibraryW(Wide(VELMORA_MODULE_PLAIN).c_str()), module);

  // Through the generic function type, as a caller of GetProcAddress casts.
  auto name = reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "ModuleName")));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name(), "velmora_test_module_plain");
  EXPECT_EQ(GetProcAddress(module, "NotExported"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // A function of a library the module uses is none of its exports.
  EXPECT_EQ(GetProcAddress(module, "setenv"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);  // no ordinals

  // Loaded twice, freed twice: the module stays until the last free.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"velmora_test_module_plain.aex"), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(GetModuleHandleW(L"velmora_test_module_plain.aex"), nullptr);
  EXPECT_FALSE(FreeLibrary(module));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST(Modules, MissingFilesAndFilesThatAreNoModules) {
  TempDir temp;
  EXPECT_EQ(LoadLibraryW(Wide((temp.path() / "none.aex").string()).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  WriteFile(temp.path() / "text.aex", Bytes("not a module"));
  EXPECT_EQ(LoadLibraryW(Wide((temp.path() / "text.aex").string()).c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(LoadLibraryExW(Wide((temp.path() / "text.aex").string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE),
            nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
}

// A module file cut short is a damaged image, whether it is loaded to run or as data: refused
// before the loader maps it, which would fault on the first page past its end.
class CutModules : public ::testing::TestWithParam<Cut> {};

TEST_P(CutModules, AreDamagedImages) {
  TempDir temp;
  const auto path = temp.path() / "cut.aex";
  WriteFile(path, CutShort(ReadFile(VELMORA_MODULE_NOTZIP), GetParam()));
  unsetenv("VELMORA_TEST_MODULE_RAN");
  for (DWORD flags : {DWORD(0), DWORD(LOAD_LIBRARY_AS_DATAFILE)}) {
    SCOPED_TRACE(flags);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryExW(Wide(path.string()).c_str(), nullptr, flags), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
  }
  EXPECT_EQ(std::getenv("VELMORA_TEST_MODULE_RAN"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Modules, CutModules,
                         ::testing::Values(Cut::FewBytes, Cut::InsideTheHeaders, Cut::InsideTheSegments,
                                           Cut::JustShortOfTheEnd),
                         [](const auto& info) { return std::string(CutName(info.param)); });

// A FIFO, a device or a folder is no image, and is never waited on: a FIFO with no writer would
// block its reader for ever, so a blocked load ends the test by its alarm instead.
TEST(Modules, FilesThatAreNotRegularAreNoImages) {
  TempDir temp;
  const auto fifo = temp.path() / "pipe.aex";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  alarm(20);
  for (const std::string& path : {fifo.string(), std::string("/dev/zero"), temp.path().string()}) {
    for (DWORD flags : {DWORD(0), DWORD(LOAD_LIBRARY_AS_DATAFILE)}) {
      SCOPED_TRACE(path + " " + std::to_string(flags));
      EXPECT_EQ(LoadLibraryExW(Wide(path).c_str(), nullptr, flags), nullptr);
      EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    }
  }
  alarm(0);
}

// The resources of the module with several, found in a module that runs and in the same file
// loaded as data, which runs none of its code.
class Resources : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    unsetenv("VELMORA_TEST_MODULE_RAN");
    const std::wstring path = Wide(VELMORA_MODULE_NOTZIP);
    module = GetParam() ? LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE) : LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
  }
  void TearDown() override { FreeLibrary(module); }
  HMODULE module = nullptr;
};

TEST_P(Resources, AreFoundByTypeNameAndLanguage) {
  EXPECT_EQ(std::getenv("VELMORA_TEST_MODULE_RAN") != nullptr, !GetParam());
  EXPECT_EQ(Text(module, RT_RCDATA, L"BLOB"), "this is no archive, scrambled or not\n");
  EXPECT_EQ(Text(module, MAKEINTRESOURCEW(10), L"blob"), Text(module, RT_RCDATA, L"BLOB"));
  EXPECT_EQ(Text(module, L"#10", L"Blob"), Text(module, RT_RCDATA, L"BLOB"));
  EXPECT_EQ(Text(module, L"PIPL", MAKEINTRESOURCEW(16000)), "PIPL bytes of the test module");
  EXPECT_EQ(Text(module, L"pipl", L"#16000"), "PIPL bytes of the test module");
  // US English before other languages; any language when it is the only one.
  EXPECT_EQ(Text(module, L"TEXT", L"GREETING"), "Good day");
  EXPECT_EQ(Text(module, L"TEXT", L"FAREWELL"), "Auf Wiedersehen");

  HRSRC german = FindResourceExW(module, L"TEXT", L"GREETING", 1031);
  ASSERT_NE(german, nullptr);
  EXPECT_EQ(
      std::string(static_cast<const char*>(LockResource(LoadResource(module, german))), SizeofResource(module, german)),
      "Guten Tag");
  EXPECT_EQ(FindResourceExW(module, L"TEXT", L"GREETING", 1036), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_LANG_NOT_FOUND));

  EXPECT_EQ(FindResourceW(module, L"BLOB", L"NOTYPE"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
  EXPECT_EQ(FindResourceW(module, L"NONE", RT_RCDATA), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(16001), L"PIPL"), nullptr);
}

TEST_P(Resources, HandlesOfOtherModulesOrNoneAreRefused) {
  HRSRC blob = FindResourceW(module, L"BLOB", RT_RCDATA);
  ASSERT_NE(blob, nullptr);
  HMODULE plain = LoadLibraryW(Wide(VELMORA_MODULE_PLAIN).c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(FindResourceW(plain, L"BLOB", RT_RCDATA), nullptr);
  // A resource handle belongs to its module: elsewhere it is no resource.
  EXPECT_EQ(SizeofResource(plain, blob), 0u);
  EXPECT_EQ(LoadResource(plain, blob), nullptr);
  EXPECT_EQ(SizeofResource(module, reinterpret_cast<HRSRC>(reinterpret_cast<char*>(blob) + 4)), 0u);
  EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(0x1001), L"BLOB", RT_RCDATA), nullptr);
  FreeLibrary(plain);
}

INSTANTIATE_TEST_SUITE_P(Loading, Resources, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "AsDataFile" : "ToRun"; });

TEST(ResourceOnlyModules, HoldTheirResourcesAndRefuseDamage) {
  TempDir temp;
  const std::vector<uint8_t> table =
      BuildTable({{ResourceId::Number(RcData), ResourceId::Text("BLOB"), 1033, Bytes("archive")},
                  {ResourceId::Text("PIPL"), ResourceId::Number(16000), 1033, {}}});
  const std::vector<uint8_t> file = ResourceOnlyModule(table);
  auto load = [&](const std::vector<uint8_t>& bytes) {
    const auto path = temp.path() / "module.aex";
    WriteFile(path, bytes);
    return LoadLibraryExW(Wide(path.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  };

  HMODULE module = load(file);
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(Text(module, RT_RCDATA, L"BLOB"), "archive");
  HRSRC empty = FindResourceW(module, MAKEINTRESOURCEW(16000), L"PIPL");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SizeofResource(module, empty), 0u);
  // A data file is read once: changing the file afterwards changes nothing. It has no code.
  WriteFile(temp.path() / "module.aex", Bytes("overwritten"));
  EXPECT_EQ(Text(module, RT_RCDATA, L"BLOB"), "archive");
  EXPECT_EQ(GetProcAddress(module, "ModuleName"), nullptr);
  FreeLibrary(module);

  // Every cut of the file, and a table whose entry points past its end, is refused or found empty:
  // nothing is read outside the file.
  for (size_t size = 0; size < file.size(); size += 7) {
    HMODULE cut = load(std::vector<uint8_t>(file.begin(), file.begin() + long(size)));
    if (cut) {
      EXPECT_EQ(Text(cut, RT_RCDATA, L"BLOB"), "<none>") << size;
      FreeLibrary(cut);
    }
  }
  std::vector<uint8_t> damaged = file;
  const size_t table_at = file.size() - table.size();
  damaged[table_at + HeaderSize + 24] = 0xFF;  // first entry's size
  HMODULE bad = load(damaged);
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(FindResourceW(bad, L"BLOB", RT_RCDATA), nullptr);
  FreeLibrary(bad);
}

// A copy of a module with other resources: the code still loads and runs, and the copy carries
// the new resources alone, whether it is loaded to run or as data, and when replaced once more.
TEST(ReplacedResources, LeaveTheCodeRunningWithTheNewResourcesAlone) {
  TempDir temp;
  const std::vector<uint8_t> original = ReadFile(VELMORA_MODULE_NOTZIP);
  std::vector<Resource> resources = ModuleResources(original);
  ASSERT_EQ(resources.size(), 5u);
  EXPECT_EQ(resources[0].name.text, "BLOB");
  EXPECT_EQ(resources[4].name.text, "FAREWELL");
  resources[0].data = Bytes("a new archive");
  resources.pop_back();
  const std::vector<uint8_t> once = ModuleWithResources(original, BuildTable(resources));
  const std::vector<uint8_t> twice = ModuleWithResources(
      once, BuildTable({{ResourceId::Number(RcData), ResourceId::Text("BLOB"), 1033, Bytes("third")}}));
  EXPECT_EQ(ModuleResources(twice).size(), 1u);

  struct Copy {
    const char* name;
    const std::vector<uint8_t>& bytes;
    const char* blob;
    const char* greeting;
  };
  for (const Copy& copy :
       {Copy{"once.aex", once, "a new archive", "Good day"}, Copy{"twice.aex", twice, "third", "<none>"}}) {
    SCOPED_TRACE(copy.name);
    const std::wstring path = Wide((temp.path() / copy.name).string());
    WriteFile(temp.path() / copy.name, copy.bytes);
    for (bool asData : {false, true}) {
      unsetenv("VELMORA_TEST_MODULE_RAN");
      HMODULE module =
          asData ? LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE) : LoadLibraryW(path.c_str());
      ASSERT_NE(module, nullptr);
      EXPECT_EQ(Text(module, RT_RCDATA, L"BLOB"), copy.blob);
      EXPECT_EQ(Text(module, L"TEXT", L"GREETING"), copy.greeting);
      EXPECT_EQ(Text(module, L"TEXT", L"FAREWELL"), "<none>");
      if (!asData) {
        auto name =
            reinterpret_cast<const char* (*)()>(reinterpret_cast<void (*)()>(GetProcAddress(module, "ModuleName")));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name(), "velmora_test_module_notzip");
      }
      EXPECT_TRUE(FreeLibrary(module));
    }
  }
}

TEST(ReplacedResources, NeedAModuleWithCodeToPlaceThemAfter) {
  const std::vector<uint8_t> table =
      BuildTable({{ResourceId::Number(RcData), ResourceId::Text("BLOB"), 1033, Bytes("x")}});
  EXPECT_THROW(ModuleWithResources(Bytes("no module"), table), std::invalid_argument);
  EXPECT_THROW(ModuleResources(Bytes("no module")), std::invalid_argument);
  // A module of resources alone has no segment to follow.
  EXPECT_THROW(ModuleWithResources(ResourceOnlyModule(table), table), std::invalid_argument);
  std::vector<uint8_t> damaged = ResourceOnlyModule(table);
  damaged[damaged.size() - table.size() + HeaderSize + 24] = 0xFF;
  EXPECT_THROW(ModuleResources(damaged), std::invalid_argument);
}

TEST(ResourceCompiler, RefusesWhatCannotBeATable) {
  EXPECT_THROW(BuildTable({{ResourceId::Number(70000), ResourceId::Text("A"), 0, {}}}), std::invalid_argument);
  EXPECT_THROW(BuildTable({{ResourceId::Text(""), ResourceId::Text("A"), 0, {}}}), std::invalid_argument);
  EXPECT_THROW(BuildTable({{ResourceId::Text("\xFF"), ResourceId::Text("A"), 0, {}}}), std::invalid_argument);
  EXPECT_THROW(BuildTable({{ResourceId::Number(10), ResourceId::Text("blob"), 0, {}},
                           {ResourceId::Number(10), ResourceId::Text("BLOB"), 0, {}}}),
               std::invalid_argument);
  EXPECT_NO_THROW(BuildTable({{ResourceId::Number(10), ResourceId::Text("BLOB"), 0, {}},
                              {ResourceId::Number(10), ResourceId::Text("BLOB"), 1033, {}}}));
}

struct ListCase {
  const char* name;
  const char* list;
  const char* error;  // null: parses
};

class ResourceLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(ResourceLists, ParseOrSayWhichLine) {
  if (!GetParam().error) {
    EXPECT_NO_THROW(ParseList(GetParam().list));
    return;
  }
  try {
    ParseList(GetParam().list);
    ADD_FAILURE() << "parsed";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lists, ResourceLists,
    ::testing::Values(
        ListCase{"Good", "# comment\n\nRCDATA BLOB 1033 /tmp/a b.dat\r\nPIPL 16000 1033 pipl.bin\n", nullptr},
        ListCase{"NoFile", "RCDATA BLOB 1033\n", "line 1: expected TYPE NAME LANGUAGE FILE"},
        ListCase{"BadLanguage", "\nRCDATA BLOB en file\n", "line 2: language 'en' is not a number from 0 to 65535"},
        ListCase{"BigId", "PIPL 65536 1033 file\n", "line 1: id 65536 is above 65535"}),
    velmora::test::NamedBy(&ListCase::name));

TEST(ResourceCompiler, WritesAssemblyAndSaysWhatIsWrong) {
  TempDir temp;
  WriteFile(temp.path() / "blob.dat", Bytes("bytes"));
  WriteFile(temp.path() / "good.list", Bytes("RCDATA BLOB 1033 " + (temp.path() / "blob.dat").string() + "\n"));
  WriteFile(temp.path() / "bad.list", Bytes("RCDATA BLOB 1033 " + (temp.path() / "missing.dat").string() + "\n"));
  const std::string rc = VELMORA_RC;
  const std::string dir = temp.path().string();
  EXPECT_EQ(std::system((rc + " " + dir + "/good.list -o " + dir + "/out.S").c_str()), 0);
  const std::vector<uint8_t> source = ReadFile(temp.path() / "out.S");
  EXPECT_NE(std::string(source.begin(), source.end()).find(".incbin \"" + dir + "/out.S.note\""), std::string::npos);
  EXPECT_EQ(ReadFile(temp.path() / "out.S.note"),
            BuildNote(BuildTable({{ResourceId::Number(RcData), ResourceId::Text("BLOB"), 1033, Bytes("bytes")}})));
  EXPECT_NE(std::system((rc + " " + dir + "/bad.list -o " + dir + "/bad.S 2>/dev/null").c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "bad.S"));
}

// The German text of a resource, or "<none>".
std::string GermanText(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC resource = FindResourceExW(module, type, name, 1031);
  if (!resource) return "<none>";
  return std::string(static_cast<const char*>(LockResource(LoadResource(module, resource))),
                     SizeofResource(module, resource));
}

// A built module given other resources from the command line: each listed one in place of the
// one of its type, name and language, or added; the others, and the module's code, as they were.
TEST(ResourceCompiler, PutsTheListedResourcesIntoACopyOfABuiltModule) {
  TempDir temp;
  const std::string dir = temp.path().string();
  WriteFile(temp.path() / "blob.dat", Bytes("another archive"));
  WriteFile(temp.path() / "gruss.txt", Bytes("Servus"));
  WriteFile(temp.path() / "new.txt", Bytes("added"));
  WriteFile(temp.path() / "resources.list", Bytes("RCDATA BLOB 1033 " + dir + "/blob.dat\nTEXT GREETING 1031 " + dir +
                                                  "/gruss.txt\nTEXT NEW 1033 " + dir + "/new.txt\n"));
  const std::string rc = VELMORA_RC;
  ASSERT_EQ(
      std::system(
          (rc + " " + dir + "/resources.list --module " + VELMORA_MODULE_NOTZIP + " -o " + dir + "/copy.aex").c_str()),
      0);

  unsetenv("VELMORA_TEST_MODULE_RAN");
  HMODULE module = LoadLibraryW(Wide(dir + "/copy.aex").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_STREQ(std::getenv("VELMORA_TEST_MODULE_RAN"), "velmora_test_module_notzip");
  EXPECT_EQ(Text(module, RT_RCDATA, L"BLOB"), "another archive");
  EXPECT_EQ(GermanText(module, L"TEXT", L"GREETING"), "Servus");
  EXPECT_EQ(Text(module, L"TEXT", L"NEW"), "added");
  EXPECT_EQ(Text(module, L"TEXT", L"GREETING"), "Good day");
  EXPECT_EQ(Text(module, L"TEXT", L"FAREWELL"), "Auf Wiedersehen");
  EXPECT_EQ(Text(module, L"PIPL", MAKEINTRESOURCEW(16000)), "PIPL bytes of the test module");
  EXPECT_TRUE(FreeLibrary(module));

  // A file that is no module is named, and nothing is written.
  EXPECT_NE(std::system((rc + " " + dir + "/resources.list --module " + dir + "/blob.dat -o " + dir + "/bad.aex 2>" +
                         dir + "/error.txt")
                            .c_str()),
            0);
  const std::vector<uint8_t> error = ReadFile(temp.path() / "error.txt");
  EXPECT_EQ(std::string(error.begin(), error.end()), "velmora-rc: " + dir + "/blob.dat: it is no module\n");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "bad.aex"));
}

}  // namespace

namespace {

TEST(PluginModules, ExportTheEntryPointAloneAndSetUpFromTheirOwnResource) {
  HMODULE module = LoadLibraryW(Wide(VELMORA_MODULE_PLUGIN).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NotExported"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "GetPlugin"), nullptr);
  using Entry = int (*)(int, void*, void*, void*, void*, void*);
  auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(module, "EntryPointFunc")));
  ASSERT_NE(entry, nullptr);
  // Its "PIPL" is a property list: version 1, list version 0, twelve properties.
  EXPECT_EQ(Text(module, L"PIPL", MAKEINTRESOURCEW(16000)).substr(0, 10), std::string("\x01\0\0\0\0\0\x0c\0\0\0", 10));
  // The engine inside the module reads effect/config.xml from the module's "BLOB".
  EXPECT_EQ(entry(1, nullptr, nullptr, nullptr, nullptr, module), 3);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  // Unloading runs the module's static destructors, which free the engine's objects.
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
