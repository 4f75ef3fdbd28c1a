// The Core Foundation stand-in: strings and their encodings, URLs and bundles.
#include <CoreFoundation/CoreFoundation.h>

#include "ParamNames.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Builds a CFString from UTF-8 bytes with false for the external-representation flag; the tests
// expect null for malformed input.
CFStringRef utf8(const std::string& bytes) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(bytes.data()),
                                 CFIndex(bytes.size()), kCFStringEncodingUTF8, false);
}

// Writes each scalar as four little-endian bytes, the layout kCFStringEncodingUTF32LE reads.
std::vector<UInt8> utf32(const std::u32string& text) {
  std::vector<UInt8> bytes;
  for (char32_t c : text)
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(UInt8(c >> shift));
  return bytes;
}

// The buffer is sized by the maximum-size call, so "<failed>" means the conversion was refused,
// not that room ran out.
std::string fileSystem(CFStringRef string) {
  std::vector<char> buffer(size_t(CFStringGetMaximumSizeOfFileSystemRepresentation(string)));
  if (!CFStringGetFileSystemRepresentation(string, buffer.data(), CFIndex(buffer.size()))) return "<failed>";
  return buffer.data();
}

// The 1024-byte buffer makes longer paths fail; the 1101-byte path in the URL test relies on this.
std::string fileSystem(CFURLRef url, bool resolve) {
  UInt8 buffer[1024];
  if (!CFURLGetFileSystemRepresentation(url, resolve, buffer, sizeof buffer)) return "<failed>";
  return reinterpret_cast<const char*>(buffer);
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
  CFIndex utf16Length;
};

std::ostream& operator<<(std::ostream& out, const Utf8Case& c) { return out << c.name; }

// utf16Length is what CFStringGetLength must report: one unit for two- and three-byte sequences,
// two for a four-byte one, 0 for invalid rows that yield no string.
const Utf8Case utf8Cases[] = {
    {"Empty", "", true, 0},
    {"Ascii", "abc", true, 3},
    {"TwoBytes", "\xC3\xA9", true, 1},
    {"ThreeBytes", "\xE2\x82\xAC", true, 1},
    {"FourBytesCountTwoUnits", "\xF0\x9F\x98\x80", true, 2},
    {"StrayContinuation", "\x80", false, 0},
    {"InvalidLead", "\xFF", false, 0},
    {"Overlong", "\xC0\x80", false, 0},
    {"Surrogate", "\xED\xA0\x80", false, 0},
    {"Truncated", "\xE2\x82", false, 0},
    {"AboveUnicode", "\xF4\x90\x80\x80", false, 0},
};

class Utf8String : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8String, IsRefusedWhenMalformedAndRoundTripsOtherwise) {
  CFStringRef string = utf8(GetParam().bytes);
  if (!GetParam().valid) {
    EXPECT_EQ(string, nullptr);
    return;
  }
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(CFStringGetLength(string), GetParam().utf16Length);
  EXPECT_EQ(fileSystem(string), GetParam().bytes);
  CFRelease(string);
}

INSTANTIATE_TEST_SUITE_P(Encodings, Utf8String, ::testing::ValuesIn(utf8Cases),
                         velmora::test::NamedBy(&Utf8Case::name));

TEST(CFString, Utf32LittleEndianNeedsWholeScalarValues) {
  std::vector<UInt8> good = utf32(U"a\u00e9\U0001F600");
  CFStringRef string =
      CFStringCreateWithBytes(kCFAllocatorDefault, good.data(), CFIndex(good.size()), kCFStringEncodingUTF32LE, false);
  ASSERT_NE(string, nullptr);
  EXPECT_EQ(fileSystem(string), "a\xC3\xA9\xF0\x9F\x98\x80");
  CFRelease(string);

  // Each bad input must be refused: three bytes are not whole four-byte scalars, and the other two
  // are a surrogate and a value above the Unicode range.
  for (const std::vector<UInt8>& bad : {std::vector<UInt8>{'a', 0, 0}, utf32(U"\xD800"), utf32(U"\x110000")}) {
    EXPECT_EQ(
        CFStringCreateWithBytes(kCFAllocatorDefault, bad.data(), CFIndex(bad.size()), kCFStringEncodingUTF32LE, false),
        nullptr);
  }
  // The valid UTF-32 bytes are refused once they are labelled with another encoding, and a null
  // representation gives no string.
  EXPECT_EQ(
      CFStringCreateWithBytes(kCFAllocatorDefault, good.data(), CFIndex(good.size()), 0x0600 /* Latin-1 */, false),
      nullptr);
  EXPECT_EQ(CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, nullptr), nullptr);
}

// "a", the emoji and "b" are 4 UTF-16 units but 3 scalars. The call returns units converted, and
// used counts output bytes: the whole string is 4 units and 12 bytes.
TEST(CFString, GetBytesCountsRangesInUtf16Units) {
  CFStringRef string = utf8(
      "a\xF0\x9F\x98\x80"
      "b");
  ASSERT_EQ(CFStringGetLength(string), 4);
  CFIndex used = -1;
  // Without a buffer: only the size.
  EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(0, 4), kCFStringEncodingUTF32LE, 0, false, nullptr, 0, &used), 4);
  EXPECT_EQ(used, 12);
  // The emoji alone is units 1 and 2.
  UInt8 buffer[12] = {};
  EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(1, 2), kCFStringEncodingUTF32LE, 0, false, buffer, 12, &used), 2);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(std::vector<UInt8>(buffer, buffer + 4), utf32(U"\U0001F600"));
  // A buffer too small takes what fits.
  EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(0, 4), kCFStringEncodingUTF32LE, 0, false, buffer, 5, &used), 1);
  EXPECT_EQ(used, 4);
  // Asked for UTF-8 output, the call converts nothing and returns 0.
  EXPECT_EQ(CFStringGetBytes(string, CFRangeMake(0, 4), kCFStringEncodingUTF8, 0, false, buffer, 12, &used), 0);
  CFRelease(string);
}

TEST(CFString, FileSystemRepresentationNeedsRoomForTheTerminator) {
  // The string is 5 bytes of UTF-8, so with the terminator it needs 6: a buffer of 5 fails and 6
  // succeeds.
  CFStringRef string = utf8("\xC3\xA9t\xC3\xA9");
  char buffer[8];
  EXPECT_FALSE(CFStringGetFileSystemRepresentation(string, buffer, 5));
  EXPECT_TRUE(CFStringGetFileSystemRepresentation(string, buffer, 6));
  EXPECT_STREQ(buffer, "\xC3\xA9t\xC3\xA9");
  EXPECT_GE(CFStringGetMaximumSizeOfFileSystemRepresentation(string), 6);
  CFRelease(string);
}

CFURLRef url(const std::string& path) {
  return CFURLCreateFromFileSystemRepresentation(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()),
                                                 CFIndex(path.size()), true);
}

// Resolving a relative URL prefixes the working directory; without resolving, the path is returned
// as given.
TEST(CFURL, RelativePathsResolveAgainstTheWorkingDirectory) {
  const std::string cwd = std::filesystem::current_path().string();
  CFURLRef absolute = url("/Library/Zarvel.plugin");
  CFURLRef relative = url("plug-ins/Zarvel.plugin");
  EXPECT_EQ(fileSystem(absolute, true), "/Library/Zarvel.plugin");
  EXPECT_EQ(fileSystem(relative, false), "plug-ins/Zarvel.plugin");
  EXPECT_EQ(fileSystem(relative, true), cwd + "/plug-ins/Zarvel.plugin");
  CFRelease(absolute);
  CFRelease(relative);

  CFURLRef longPath = url("/" + std::string(1100, 'a'));
  EXPECT_EQ(fileSystem(longPath, true), "<failed>");
  CFRelease(longPath);
}

// The resources URL is "Contents/Resources" relative to the bundle. Resolving it joins the bundle
// path, itself resolved against the working directory when relative. A null URL or a null bundle
// gives null.
TEST(CFBundle, ResourcesFolderIsRelativeToTheBundle) {
  const std::string cwd = std::filesystem::current_path().string();
  struct Case {
    std::string bundle, resolved;
  } cases[] = {
      {"/Library/Application Support/Zarvel.plugin", "/Library/Application Support/Zarvel.plugin/Contents/Resources"},
      {"plug-ins/Z\xC3\xA4rvel.plugin", cwd + "/plug-ins/Z\xC3\xA4rvel.plugin/Contents/Resources"},
  };
  for (const Case& c : cases) {
    CFURLRef bundleURL = url(c.bundle);
    CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, bundleURL);
    ASSERT_NE(bundle, nullptr);
    CFURLRef resources = CFBundleCopyResourcesDirectoryURL(bundle);
    ASSERT_NE(resources, nullptr);
    EXPECT_EQ(fileSystem(resources, false), "Contents/Resources");
    EXPECT_EQ(fileSystem(resources, true), c.resolved);
    CFRelease(resources);
    CFRelease(bundle);
    CFRelease(bundleURL);
  }
  EXPECT_EQ(CFBundleCreate(kCFAllocatorDefault, nullptr), nullptr);
  EXPECT_EQ(CFBundleCopyResourcesDirectoryURL(nullptr), nullptr);
}

// Releasing null aborts rather than being ignored; the empty pattern accepts any message at death.
TEST(CFReleaseDeathTest, ReleasingNullAborts) { EXPECT_DEATH(CFRelease(nullptr), ""); }

}  // namespace
