// velmora pack, run as the build runs it: a folder of effect files into an archive that the
// plug-in's archive reader opens, and clear refusals that leave no archive behind.
#include "BlobReader.h"
#include "Config.h"
#include "ParamNames.h"
#include "TestSupport.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Passed to `posix_spawn` so the tool inherits this process's environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using velmora::test::Bytes;
using velmora::test::ReadFile;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// `status` stays -1 when the spawn itself fails; otherwise it holds the exit code, or 128 plus the
// signal number.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Runs the tool with the given arguments, its output captured in files of the test's folder.
ToolRun velmora(const fs::path& scratch, const std::vector<std::string>& args) {
  // Both files are truncated on every run, so a run never sees output left by an earlier one.
  const std::string outPath = (scratch / "stdout.txt").string(), errPath = (scratch / "stderr.txt").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // `argv[0]` is the tool's path, the same path given to `posix_spawn`.
  std::vector<std::string> all = {VELMORA_TOOL};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // `data()` gives the non-const `char*` that `posix_spawn` takes; the strings in `all` stay alive
  // until the call returns.
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ToolRun run;
  if (posix_spawn(&pid, VELMORA_TOOL, &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by signal 9, for example, reports 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after `waitpid`, so the child has finished writing them.
  auto text = [](const std::string& path) {
    auto bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  };
  run.out = text(outPath);
  run.err = text(errPath);
  return run;
}

// Tests rely on this returning "" for a name that is not in the open archive.
std::string read(const std::wstring& name) { return Utils::ReadWholeTextFile(name); }

// Each test gets its own temporary folder; `effect` is the folder packed, and `file` relies on
// `WriteFile` creating missing subfolders.
class Pack : public ::testing::Test {
protected:
  TempDir temp;
  fs::path effect = temp.path() / "effect";
  void file(const std::string& relative, const std::string& content) { WriteFile(effect / relative, Bytes(content)); }
};

// Eight files are written but "packed 6 files" is expected: `.DS_Store` and everything under
// `.git` are hidden and left out. Members are looked up by base name alone, so `shaders/blur.frag`
// is found as blur.frag.
TEST_F(Pack, StoresEveryFileAtTheTopLevelWhereThePluginFindsIt) {
  // The length is given explicitly because the bytes contain NULs, where a `const char*`
  // constructor would stop.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  file("fx.js", "function setup() {}");
  file("config.xml", "<MAJOR_VERSION>2</MAJOR_VERSION>\n<ABOUT>Zarvel</ABOUT>\n");
  file("shaders/blur.frag", "void main() { gl_FragColor = vec4(1.0); }");
  file("shaders/bl\xC3\xBCr.frag", "void main() { gl_FragColor = vec4(0.5); }");
  file("images/deeper/Logo.PNG", png);
  file("empty.txt", "");
  file(".DS_Store", "hidden");
  file(".git/HEAD", "ref: refs/heads/main");

  // The bundle's resources folder does not exist yet: the tool creates it.
  const fs::path bundle = temp.path() / "Zarvel.plugin";
  const fs::path blob = bundle / "Contents" / "Resources" / "blob.dat";
  ToolRun run = velmora(temp.path(), {"pack", effect.string(), "-o", blob.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("packed 6 files"), std::string::npos) << run.out;

  // Opened the way the plug-in opens it at global set-up.
  BlobReader::getInstance().init(nullptr, const_cast<char*>(bundle.c_str()));
  ASSERT_TRUE(BlobReader::getInstance().isOpen());
  EXPECT_EQ(read(L"fx.js"), "function setup() {}");
  EXPECT_EQ(read(L"blur.frag"), "void main() { gl_FragColor = vec4(1.0); }");
  EXPECT_EQ(read(L"bl\u00FCr.frag"), "void main() { gl_FragColor = vec4(0.5); }");
  // Stored from `images/deeper/Logo.PNG` but found as logo.png.
  EXPECT_EQ(Utils::ReadWholeFile(L"logo.png"), Bytes(png));
  EXPECT_EQ(Utils::ReadWholeFile(L"empty.txt"), std::vector<uint8_t>{});
  // `Config` reads `config.xml` from the archive, so the ABOUT tag comes back as "Zarvel".
  EXPECT_EQ(Config(nullptr).GetString(L"ABOUT"), "Zarvel");
  for (const wchar_t* absent : {L".DS_Store", L"HEAD", L"deeper"}) EXPECT_EQ(read(absent), "");
  // The tool leaves nothing beside the archive.
  EXPECT_EQ(std::distance(fs::directory_iterator(blob.parent_path()), fs::directory_iterator()), 1);
}

// The output lies inside the folder being packed, so the second run must not pack the first
// archive; "packed 1 file " with its trailing space rules out "1 files". The second run also
// exercises `--output=` and the `--` separator.
TEST_F(Pack, ReplacesAnOlderArchiveAndNeverPacksItself) {
  file("fx.js", "first");
  const fs::path blob = effect / "blob.dat";  // written into the folder it packs
  ASSERT_EQ(velmora(temp.path(), {"pack", effect.string(), "-o", blob.string()}).status, 0);
  file("fx.js", "second");
  ToolRun run = velmora(temp.path(), {"pack", "--output=" + blob.string(), "--", effect.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("packed 1 file "), std::string::npos) << run.out;
  // Opened from the archive's bytes this time, rather than through a bundle.
  ASSERT_TRUE(BlobReader::getInstance().open(ReadFile(blob)));
  EXPECT_EQ(read(L"fx.js"), "second");
  // An empty result shows `blob.dat` is not a member.
  EXPECT_EQ(Utils::ReadWholeFile(L"blob.dat"), std::vector<uint8_t>{});
}

// With `-v`, each member is listed as "  member <- path relative to the folder".
TEST_F(Pack, VerboseListsWhereEachMemberComesFrom) {
  file("fx.js", "x");
  file("shaders/a.frag", "y");
  ToolRun run = velmora(temp.path(), {"pack", "-v", effect.string(), "-o", (temp.path() / "blob.dat").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("  a.frag <- shaders/a.frag\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("  fx.js <- fx.js\n"), std::string::npos) << run.out;
}

// A status of 1 marks a failure while packing and 2 marks a usage error; `message` only needs to
// appear somewhere in stderr.
struct FailureCase {
  const char* name;
  std::function<void(const fs::path& root)> prepare;  // builds <root>/effect and whatever else
  std::vector<std::string> args;                      // "@" stands for the root folder
  int status;
  std::string message;
};

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Content defaults to "x" so that every prepared file is non-empty.
void put(const fs::path& path, const std::string& content = "x") { WriteFile(path, Bytes(content)); }

const FailureCase failureCases[] = {
    {"MissingFolder", [](const fs::path&) {}, {"pack", "@/effect", "-o", "@/out/blob.dat"}, 1, "no such folder: '"},
    {"FolderIsAFile",
     [](const fs::path& r) { put(r / "effect"); },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "is not a folder"},
    {"NamesDifferingInCase",
     [](const fs::path& r) {
       // Collides with fx.js once folders are dropped and letter case is ignored.
       put(r / "effect" / "fx.js");
       put(r / "effect" / "sub" / "FX.js");
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "fx.js and sub/FX.js would be stored under the same name"},
    {"SameNameInTwoFolders",
     [](const fs::path& r) {
       // Two folders holding the same base name collide in the flat archive.
       put(r / "effect" / "a" / "blur.frag");
       put(r / "effect" / "b" / "blur.frag");
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "a/blur.frag and b/blur.frag would be stored under the same name"},
    {"Backslash",
     [](const fs::path& r) { put(r / "effect" / "a\\b.frag"); },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "backslash"},
    {"NotUtf8",
     [](const fs::path& r) { put(r / "effect" / "caf\xE9.frag"); },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "is not UTF-8"},
    {"OnlyHiddenFiles",
     [](const fs::path& r) { put(r / "effect" / ".hidden"); },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "holds no files to pack"},
    {"NotARegularFile",
     [](const fs::path& r) {
       fs::create_directories(r / "effect");
       // A named pipe inside the folder must be refused rather than read.
       mkfifo((r / "effect" / "pipe").c_str(), 0644);
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "is not a regular file"},
    {"OutputFolderCannotBeCreated",
     [](const fs::path& r) {
       put(r / "effect" / "fx.js");
       // "out" is a plain file, so the folder for `out/blob.dat` cannot be made.
       put(r / "out");
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "cannot create the folder"},
    {"OutputIsAFolder",
     [](const fs::path& r) {
       put(r / "effect" / "fx.js");
       // A folder already sits at the output path.
       fs::create_directories(r / "out" / "blob.dat");
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "is a folder"},
    {"OutputIsAPipe",
     [](const fs::path& r) {
       put(r / "effect" / "fx.js");
       fs::create_directories(r / "out");
       // The output path is a named pipe, not a regular file.
       mkfifo((r / "out" / "blob.dat").c_str(), 0644);
     },
     {"pack", "@/effect", "-o", "@/out/blob.dat"},
     1,
     "is not a regular file"},
    {"NoOutput", [](const fs::path& r) { put(r / "effect" / "fx.js"); }, {"pack", "@/effect"}, 2, "no output file"},
    {"OutputWithoutName",
     [](const fs::path& r) { put(r / "effect" / "fx.js"); },
     {"pack", "@/effect", "-o"},
     2,
     "-o needs a file name"},
    {"NoFolder", [](const fs::path&) {}, {"pack", "-o", "@/out/blob.dat"}, 2, "no folder to pack"},
    {"TwoFolders",
     [](const fs::path& r) { put(r / "effect" / "fx.js"); },
     {"pack", "@/effect", "@/effect", "-o", "@/out/blob.dat"},
     2,
     "one folder at a time"},
    {"UnknownOption",
     [](const fs::path& r) { put(r / "effect" / "fx.js"); },
     {"pack", "@/effect", "-o", "@/out/blob.dat", "-z"},
     2,
     "unknown option -z"},
    {"UnknownCommand", [](const fs::path&) {}, {"unpack", "@/effect"}, 2, "unknown command 'unpack'"},
};

class PackFailure : public ::testing::TestWithParam<FailureCase> {};

// Returns sorted entries, or nothing when the folder is absent, so before and after lists compare
// equal regardless of directory order.
std::vector<fs::path> listing(const fs::path& folder) {
  std::vector<fs::path> entries;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

TEST_P(PackFailure, ExplainsItselfAndLeavesNoArchive) {
  TempDir temp;
  GetParam().prepare(temp.path());
  std::vector<std::string> args;
  for (std::string arg : GetParam().args) {
    // `rfind("@", 0) == 0` is a prefix test: "@/effect" becomes "<root>/effect".
    if (arg.rfind("@", 0) == 0) arg = temp.path().string() + arg.substr(1);
    args.push_back(arg);
  }
  // A snapshot taken before the run; comparing it afterwards catches any temporary file the tool
  // left behind.
  const std::vector<fs::path> before = listing(temp.path() / "out");
  ToolRun run = velmora(temp.path(), args);
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // On failure, stdout stays empty and everything goes to stderr.
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::is_regular_file(temp.path() / "out" / "blob.dat"));
  EXPECT_EQ(listing(temp.path() / "out"), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PackFailure, ::testing::ValuesIn(failureCases),
                         velmora::test::NamedBy(&FailureCase::name));

// Past a file-size limit the archive fails to write as on a full disk: the tool says why and
// leaves neither an archive nor its temporary file, where SIGXFSZ would have ended it midway.
TEST(PackFileSizeLimit, FailsTheWriteAndLeavesNothing) {
  TempDir temp;
  WriteFile(temp.path() / "effect" / "fx.js", Bytes("function setup() {}"));
  // Bytes that deflate cannot shrink, so the archive outgrows the limit.
  std::vector<uint8_t> noise(64 * 1024);
  uint32_t state = 12345;
  // A linear congruential generator with fixed seed 12345 gives the same 64 KiB on every run; each
  // byte takes the state's top 8 bits, which vary more than its low bits.
  for (uint8_t& byte : noise) byte = uint8_t((state = state * 1664525u + 1013904223u) >> 24);
  WriteFile(temp.path() / "effect" / "noise.bin", noise);
  fs::create_directories(temp.path() / "out");

  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit limited = before;
  // A soft limit of 16 KiB, or the hard limit if that is lower; the child inherits it, and the
  // roughly 64 KiB of incompressible data cannot fit.
  limited.rlim_cur = std::min<rlim_t>(before.rlim_max, 16 * 1024);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  ToolRun run = velmora(temp.path(),
                        {"pack", (temp.path() / "effect").string(), "-o", (temp.path() / "out" / "blob.dat").string()});
  // Restored before any check, so this process's own later writes are not limited.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);

  EXPECT_EQ(run.status, 1) << run.err;
  // "File too large" is the standard message text for `EFBIG`.
  EXPECT_NE(run.err.find("File too large"), std::string::npos) << run.err;
  // Neither the archive nor a temporary file remains.
  EXPECT_EQ(listing(temp.path() / "out"), std::vector<fs::path>{});
}

// Both help forms exit 0; running with no arguments at all is a usage error, status 2.
TEST(PackHelp, DescribesTheCommands) {
  TempDir temp;
  ToolRun overview = velmora(temp.path(), {"--help"});
  EXPECT_EQ(overview.status, 0);
  EXPECT_NE(overview.out.find("pack "), std::string::npos);
  ToolRun help = velmora(temp.path(), {"pack", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("usage: velmora pack DIR -o FILE"), std::string::npos);
  EXPECT_EQ(velmora(temp.path(), {}).status, 2);
}

}  // namespace
