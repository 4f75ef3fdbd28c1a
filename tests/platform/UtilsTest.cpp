// Paths and whole-file reads: real files in a temporary folder, the path conversions of the
// flavour's platform, and the hooks that hand every read to the archive.
#include "ParamNames.h"
#include "TestSupport.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::test::Bytes;
using velmora::test::TempDir;
using velmora::test::WriteFile;

// Runs the path through its narrow string and WidePath, so tests reach Utils with the same wide
// form any caller would build from a UTF-8 path.
std::wstring wide(const fs::path& path) { return Utils::WidePath(path.string()); }

struct JoinCase {
  std::wstring a, b, joined;
};

// CreatePath always puts one "/" between the parts, whatever they hold: "dir" + "/blob.dat" gives
// "dir//blob.dat", "" + "b" gives "/b" and "a" + "" gives "a/".
TEST(CreatePath, JoinsWithOneSlashAndNormalisesNothing) {
  const JoinCase cases[] = {
      {L"a", L"b", L"a/b"}, {L"dir", L"/blob.dat", L"dir//blob.dat"}, {L"dir/", L"b", L"dir//b"}, {L"", L"b", L"/b"},
      {L"a", L"", L"a/"},   {L"/x/é", L"😀.frag", L"/x/é/😀.frag"},
  };
  for (const JoinCase& c : cases) EXPECT_EQ(Utils::CreatePath(c.a, c.b), c.joined);
}

struct PathCase {
  const char* name;
  std::wstring wide;
  std::string narrow;
};

// Gives each row a printable form by its name, so a failing case is reported as "Ascii" or
// "FourByteUtf8" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const PathCase& c) { return out << c.name; }

// Every row is checked in both directions, so a pair added here must be a lossless mapping between
// the wide and the narrow form.
const PathCase pathCases[] = {
    {"Empty", L"", ""},
    {"Ascii", L"/tmp/fx.js", "/tmp/fx.js"},
    {"TwoByteUtf8", L"caf\u00e9", "caf\xC3\xA9"},
    {"ThreeByteUtf8", L"\u20ac", "\xE2\x82\xAC"},
    {"FourByteUtf8", L"\U0001F600.frag", "\xF0\x9F\x98\x80.frag"},
};

class PathConversion : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathConversion, GoesBothWays) {
  EXPECT_EQ(Utils::NarrowPath(GetParam().wide), GetParam().narrow);
  EXPECT_EQ(Utils::WidePath(GetParam().narrow), GetParam().wide);
}

INSTANTIATE_TEST_SUITE_P(Paths, PathConversion, ::testing::ValuesIn(pathCases),
                         velmora::test::NamedBy(&PathCase::name));

// An empty result is the failure signal. An embedded NUL, a lone surrogate, a value above the
// Unicode range, and malformed, overlong or surrogate-encoding UTF-8 all give "" instead of a
// partial path.
TEST(PathConversion, PathsWithoutARepresentationBecomeEmpty) {
  EXPECT_EQ(Utils::NarrowPath(std::wstring(L"a\0b", 3)), "");  // would name the file "a"
  EXPECT_EQ(Utils::NarrowPath(std::wstring(1, wchar_t(0xD800))), "");
  EXPECT_EQ(Utils::NarrowPath(std::wstring(1, wchar_t(0x110000))), "");
  EXPECT_EQ(Utils::WidePath("\xFF"), L"");
  EXPECT_EQ(Utils::WidePath("\xC0\x80"), L"");
  EXPECT_EQ(Utils::WidePath("\xED\xA0\x80"), L"");
}

// Fixture whose file() writes content under a name inside its TempDir and returns the full path
// for the reads under test.
class FileRead : public ::testing::Test {
protected:
  TempDir temp;
  fs::path file(const std::string& name, const std::string& content) {
    fs::path path = temp.path() / name;
    WriteFile(path, Bytes(content));
    return path;
  }
};

// The content is built with an explicit length of 19 so that the NUL and "tail" survive. The text
// read stops at the NUL after 14 characters, while the byte read returns all 19 bytes.
TEST_F(FileRead, TextEndsAtTheFirstNulWhileBytesAreWhole) {
  const std::string content("void main() {}\0tail", 19);
  fs::path path = file("nul.frag", content);
  EXPECT_EQ(Utils::ReadWholeTextFile(wide(path)), "void main() {}");
  EXPECT_EQ(Utils::ReadWholeFile(wide(path)), Bytes(content));
}

// The file is created from UTF-8 bytes and then found through a wide name joined with CreatePath.
// NarrowPath must therefore give back the same bytes the file system stored.
TEST_F(FileRead, NonAsciiNamesAreFound) {
  fs::path path = file("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80.js", "setup");
  EXPECT_EQ(Utils::ReadWholeTextFile(Utils::CreatePath(wide(temp.path()), L"caf\u00e9 \u20ac \U0001F600.js")), "setup");
}

// Each unreadable kind must give "" and an empty vector rather than an error or a hang: a missing
// file, an empty file, a directory, a file over 4 GiB, a FIFO, and a device reached through a
// symlink.
TEST_F(FileRead, WhatCannotBeReadIsEmpty) {
  file("empty.xml", "");
  fs::create_directory(temp.path() / "folder.frag");
  // Neither a FIFO with no writer nor a device is waited on: a blocked read ends the test by its
  // alarm instead.
  ASSERT_EQ(mkfifo((temp.path() / "pipe.js").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", temp.path() / "zero.bin");
  alarm(20);
  // A sparse file whose size does not fit the readers' 32-bit size.
  fs::path huge = temp.path() / "huge.bin";
  WriteFile(huge, {});
  std::error_code error;
  // 2^32 + 16 is 4294967312 bytes; cut to 32 bits, that size would wrap to 16.
  fs::resize_file(huge, (uint64_t(1) << 32) + 16, error);
  ASSERT_FALSE(error) << error.message();

  for (const char* name : {"missing.js", "empty.xml", "folder.frag", "huge.bin", "pipe.js", "zero.bin"}) {
    SCOPED_TRACE(name);
    std::wstring path = wide(temp.path() / name);
    EXPECT_EQ(Utils::ReadWholeTextFile(path), "");
    EXPECT_TRUE(Utils::ReadWholeFile(path).empty());
  }
  // Cancels the pending alarm once every read has returned, so it cannot end a later test.
  alarm(0);
  // A path that is only a NUL has no narrow form, so it also reads as empty.
  EXPECT_EQ(Utils::ReadWholeTextFile(std::wstring(L"\0", 1)), "");
}

TEST_F(FileRead, RelativePathsAreRelativeToTheWorkingDirectory) {
  file("fx.js", "relative");
  fs::path before = fs::current_path();
  // The working directory belongs to the whole process, so it is restored right after the read and
  // before any assertion.
  fs::current_path(temp.path());
  std::string text = Utils::ReadWholeTextFile(L"fx.js");
  fs::current_path(before);
  EXPECT_EQ(text, "relative");
}

// Hooks are plain function pointers; the tests record their calls in statics.
std::vector<std::wstring> s_seen;
std::string textHook(const std::wstring& path) {
  s_seen.push_back(path);
  return "from hook";
}
std::vector<uint8_t> bytesHook(const std::wstring& path) {
  s_seen.push_back(path);
  return {};
}
// Prefixes its record with "processed " so the expectations can tell ProcessPath calls from hook
// calls. It sends the read to a sibling file named with ".real".
std::wstring redirect(const std::wstring& path) {
  s_seen.push_back(L"processed " + path);
  return path + L".real";
}

// The default ProcessPath is PassThrough, which returns its argument. With redirect installed,
// each read opens "fx.js.real", so both readers return "redirected" and s_seen gets one processed
// entry per read.
TEST_F(FileRead, PathsPassThroughProcessPathOnTheWayToTheFileSystem) {
  EXPECT_EQ(Utils::ProcessPath, &Utils::PassThrough);
  EXPECT_EQ(Utils::PassThrough(L"a/b"), L"a/b");
  fs::path real = file("fx.js.real", "redirected");
  Utils::ProcessPath = &redirect;
  std::wstring asked = wide(temp.path() / "fx.js");
  EXPECT_EQ(Utils::ReadWholeTextFile(asked), "redirected");
  EXPECT_EQ(Utils::ReadWholeFile(asked), Bytes("redirected"));
  EXPECT_EQ(s_seen, (std::vector<std::wstring>{L"processed " + asked, L"processed " + asked}));
}

// With both callbacks set, the reads return the callbacks' results ("from hook" and an empty
// vector) even though fx.js exists on disk.
TEST_F(FileRead, OnceTheHooksAreSetTheFileSystemIsNotConsulted) {
  fs::path path = file("fx.js", "on disk");
  Utils::ProcessPath = &redirect;
  Utils::ReadWholeTextFileCallback = &textHook;
  Utils::ReadWholeFileCallback = &bytesHook;
  EXPECT_EQ(Utils::ReadWholeTextFile(wide(path)), "from hook");
  EXPECT_TRUE(Utils::ReadWholeFile(wide(path)).empty());
  // The hooks see the path as asked; ProcessPath is never called.
  EXPECT_EQ(s_seen, (std::vector<std::wstring>{wide(path), wide(path)}));
}

// Log takes printf-style arguments; capturing both streams checks that it writes to neither.
TEST(Log, AcceptsAnyArgumentsAndWritesNothing) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Utils::Log("%s %d %f", "shader error", 3, 1.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
