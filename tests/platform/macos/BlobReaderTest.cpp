// The effect archive: scrambling, opening in memory, member look-up and the read hooks, from
// archives written by our packer and by Info-ZIP, and from bundles on disk.
#include "BlobReader.h"
#include "LargestBlock.h"
#include "ParamNames.h"
#include "TestSupport.h"
#include "Utils.h"

#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::ArchiveMember;
using velmora::WriteArchive;
using velmora::test::Bytes;
using velmora::test::TempDir;
using velmora::test::WriteBundle;
using velmora::test::WriteFile;

// Turns member bytes into a std::string, so a mismatch prints as text.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// True once BlobReader's own readers are Utils' callbacks. That is how an open archive takes over
// every whole-file read.
bool hooksInstalled() {
  return Utils::ReadWholeTextFileCallback == &BlobReader::ReadWholeTextFile &&
         Utils::ReadWholeFileCallback == &BlobReader::ReadWholeFile;
}
// Both callbacks null: reads go to the file system again.
bool hooksClear() { return !Utils::ReadWholeTextFileCallback && !Utils::ReadWholeFileCallback; }

// Lengths 0 to 9 cover no word, a partial word, exactly one word, and words plus a tail. For each,
// Scramble keeps the length and changes these non-empty inputs, and Descramble restores them in
// place.
TEST(Scramble, RoundTripsEveryLengthAroundAWord) {
  for (size_t length = 0; length <= 9; ++length) {
    SCOPED_TRACE(length);
    std::vector<uint8_t> plain(length);
    for (size_t i = 0; i < length; ++i) plain[i] = uint8_t(0xA5 ^ (i * 37));
    std::vector<uint8_t> scrambled = BlobReader::Scramble(plain);
    ASSERT_EQ(scrambled.size(), length);
    if (length) {
      EXPECT_NE(scrambled, plain);
    }
    BlobReader::Descramble(scrambled);
    EXPECT_EQ(scrambled, plain);
  }
}

TEST(Scramble, KeyStartsAtTheSeedAndAdvancesWithThePlainWords) {
  // Hand-worked: the first word is XORed with the seed 0x5A52564C. After a plain 0 the key is
  // (seed + 0) * 0 = 0; after a plain 1 it is (seed + 1) * 1 = 0x5A52564D.
  struct Case {
    std::vector<uint8_t> plain, scrambled;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, {0x4C, 0x56, 0x52, 0x5A, 0, 0, 0, 0}},
      {{1, 0, 0, 0, 0, 0, 0, 0}, {0x4D, 0x56, 0x52, 0x5A, 0x4D, 0x56, 0x52, 0x5A}},
      {{1, 0, 0, 0, 0}, {0x4D, 0x56, 0x52, 0x5A, 0x4D}},
  };
  // A trailing partial word is XORed with the low bytes of the current key. In the third case,
  // after a plain 1 the key is 0x5A52564D, so the lone fifth byte 0 becomes 0x4D.
  for (const Case& c : cases) EXPECT_EQ(BlobReader::Scramble(c.plain), c.scrambled);
}

TEST(BlobReaderOpen, FiveBytesAreDescrambledAsThreeWordsAndAreNoZip) {
  BlobReader& reader = BlobReader::getInstance();
  // Five bytes cannot be an archive: open fails, the reader reports closed and no hooks are
  // installed, yet archiveBytes still shows the descrambled buffer.
  EXPECT_FALSE(reader.open({0, 0, 0, 0, 0}));
  EXPECT_FALSE(reader.isOpen());
  EXPECT_TRUE(hooksClear());

  // Five file bytes and eight zeros: words 0 to 2 are descrambled, byte 12 is left alone.
  const uint32_t seed = BlobReader::Seed;
  // Descrambling a zero word gives the current key itself, and the next key is (key + plain) *
  // plain with 32-bit wrap-around. The words therefore run seed, (seed + seed) * seed, and so on.
  const uint32_t key1 = (seed + seed) * seed;
  const uint32_t key2 = (key1 + key1) * key1;
  const uint32_t words[3] = {seed, key1, key2};
  std::vector<uint8_t> expected;
  for (uint32_t w : words)
    for (int shift = 0; shift < 32; shift += 8) expected.push_back(uint8_t(w >> shift));
  // Thirteen bytes in all: three descrambled words and the one byte no whole word covers.
  expected.push_back(0);
  EXPECT_EQ(reader.archiveBytes(), expected);
}

struct LookupCase {
  const char* request;
  const char* found;  // null: not found
};

std::ostream& operator<<(std::ostream& out, const LookupCase& c) { return out << c.request; }

// The members cover a mixed-case name, a name with a folder, a member with an embedded NUL and an
// empty member.
const std::vector<ArchiveMember> effectMembers = {
    {"fx.js", Bytes("function setup() {}")},
    {"Config.XML", Bytes("<ABOUT>Zarvel</ABOUT>")},
    {"shaders/inner.frag", Bytes("void main() {}")},
    {"nul.bin", Bytes(std::string("before\0after", 12))},
    {"empty.txt", {}},
};

// Only the request's last component is compared, case-insensitively, with whole stored names. So
// "/some/folder/fx.js" finds fx.js, but "inner.frag" and even "shaders/inner.frag" miss the stored
// "shaders/inner.frag". A trailing slash or an empty request finds nothing.
const LookupCase lookupCases[] = {
    {"fx.js", "function setup() {}"},
    {"FX.JS", "function setup() {}"},
    {"/some/folder/fx.js", "function setup() {}"},
    {"config.xml", "<ABOUT>Zarvel</ABOUT>"},
    {"shaders/inner.frag", nullptr},
    {"inner.frag", nullptr},
    {"shaders", nullptr},
    {"fx.js/", nullptr},
    {"", nullptr},
    {"missing.frag", nullptr},
    {"empty.txt", ""},
};

class MemberLookup : public ::testing::TestWithParam<LookupCase> {};

// Each case opens the archive afresh and then reads through Utils, so the installed hooks are
// exercised. The text read and the byte read must agree.
TEST_P(MemberLookup, MatchesTheWholeStoredNameOfTheLastComponentIgnoringCase) {
  BlobReader& reader = BlobReader::getInstance();
  ASSERT_TRUE(reader.open(WriteArchive(effectMembers)));
  ASSERT_TRUE(hooksInstalled());
  std::wstring request = Utils::WidePath(GetParam().request);
  std::vector<uint8_t> bytes = Utils::ReadWholeFile(request);
  if (GetParam().found) {
    EXPECT_EQ(text(bytes), GetParam().found);
    EXPECT_EQ(Utils::ReadWholeTextFile(request), GetParam().found);
  } else {
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(Utils::ReadWholeTextFile(request), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Requests, MemberLookup, ::testing::ValuesIn(lookupCases),
                         velmora::test::NamedBy(&LookupCase::request));

// Follows the file-system rule: the text read stops at "before", while the bytes keep all 12, NUL
// included.
TEST(BlobReaderOpen, AMemberWithANulIsTextUpToItAndWholeAsBytes) {
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive(effectMembers)));
  EXPECT_EQ(Utils::ReadWholeTextFile(L"nul.bin"), "before");
  EXPECT_EQ(text(Utils::ReadWholeFile(L"nul.bin")), std::string("before\0after", 12));
}

TEST(BlobReaderOpen, ReadsStoredAndDeflatedMembersOfAnInfoZipArchive) {
  // data/infozip.zip: STORED.TXT stored, fx.js deflated (891 bytes), folder/inner.txt; written
  // with "zip -X -0" and "zip -X -9".
  ASSERT_TRUE(BlobReader::getInstance().open(
      BlobReader::Scramble(velmora::test::ReadFile(velmora::test::TestData("infozip.zip")))));
  EXPECT_EQ(Utils::ReadWholeTextFile(L"stored.txt"), "stored member\n");
  std::string script = Utils::ReadWholeTextFile(L"fx.js");
  EXPECT_EQ(script.size(), 891u);
  EXPECT_EQ(script.substr(0, 13), "// line 1 of ");
  EXPECT_EQ(script.substr(script.size() - 20), "function setup() {}\n");
  // inner.txt is stored with its folder, so neither its last component nor its full path matches
  // the whole stored name.
  EXPECT_EQ(Utils::ReadWholeTextFile(L"inner.txt"), "");
  EXPECT_EQ(Utils::ReadWholeTextFile(L"folder/inner.txt"), "");
}

// After the second open, only the second archive's members are found, and the hooks stay installed
// across the swap.
TEST(BlobReaderOpen, ASecondOpenEndsTheFirstReaderBeforeReplacingTheData) {
  BlobReader& reader = BlobReader::getInstance();
  ASSERT_TRUE(reader.open(WriteArchive({{"first.js", Bytes("one")}})));
  ASSERT_EQ(Utils::ReadWholeTextFile(L"first.js"), "one");
  ASSERT_TRUE(reader.open(WriteArchive({{"second.js", Bytes("two")}})));
  EXPECT_EQ(Utils::ReadWholeTextFile(L"second.js"), "two");
  EXPECT_EQ(Utils::ReadWholeTextFile(L"first.js"), "");
  EXPECT_TRUE(hooksInstalled());
}

TEST(BlobReaderOpen, ABlobThatIsNoZipLeavesTheFileSystemInCharge) {
  TempDir temp;
  WriteFile(temp.path() / "fx.js", Bytes("on disk"));
  std::wstring path = Utils::WidePath((temp.path() / "fx.js").string());
  BlobReader& reader = BlobReader::getInstance();
  ASSERT_TRUE(reader.open(WriteArchive({{"fx.js", Bytes("archived")}})));
  ASSERT_EQ(Utils::ReadWholeTextFile(path), "archived");

  // Each blob must be refused: an empty one, a zip signature followed by junk, a real archive left
  // unscrambled (WriteArchive's false), and 4096 zeros.
  const std::vector<std::vector<uint8_t>> notZips = {
      {},
      Bytes("PK\3\4 but not really a zip archive"),
      WriteArchive({{"fx.js", Bytes("unscrambled")}}, false),
      std::vector<uint8_t>(4096, 0),
  };
  // A failed open also closes the archive opened before it. The hooks are cleared, reads fall
  // through to the file on disk, and the reader itself returns nothing.
  for (const auto& blob : notZips) {
    EXPECT_FALSE(reader.open(blob));
    EXPECT_FALSE(reader.isOpen());
    EXPECT_TRUE(hooksClear());
    EXPECT_EQ(Utils::ReadWholeTextFile(path), "on disk");
    EXPECT_EQ(reader.readWholeFile(L"fx.js"), std::vector<uint8_t>{});
  }
}

// Writes value into a 32-bit little-endian field of the first member's central directory entry
// and local header, in an unscrambled archive.
std::vector<uint8_t> withField(std::vector<uint8_t> zip, size_t centralOffset, size_t localOffset, uint32_t value) {
  const std::pair<std::string, size_t> headers[] = {{"PK\1\2", centralOffset}, {"PK\3\4", localOffset}};
  for (const auto& [signature, offset] : headers) {
    // Patches only the first occurrence of each signature; the bound keeps all four written bytes
    // inside the buffer.
    for (size_t at = 0; at + offset + 4 <= zip.size(); ++at) {
      if (std::memcmp(zip.data() + at, signature.data(), 4) != 0) continue;
      for (int i = 0; i < 4; ++i) zip[at + offset + size_t(i)] = uint8_t(value >> (8 * i));
      break;
    }
  }
  return zip;
}

struct CorruptCase {
  const char* name;
  size_t centralOffset, localOffset;  // the field: 24 and 22 the size, 16 and 14 the checksum
  uint32_t value;
};

std::ostream& operator<<(std::ostream& out, const CorruptCase& c) { return out << c.name; }

class CorruptMember : public ::testing::TestWithParam<CorruptCase> {};

// A member's size in the directory is a claim: one beyond the bound is refused before anything is
// allocated for it, one within it costs only the data that are there, and one that is not where the data ends, or a
// wrong checksum, is a corrupt member that reads as missing. The other members read as ever.
TEST_P(CorruptMember, ReadsAsMissing) {
  const CorruptCase& c = GetParam();
  const std::string script(600, 'x');
  // Built unscrambled so withField can find the plain signatures, then scrambled only when handed
  // to open.
  const std::vector<uint8_t> zip = WriteArchive({{"fx.js", Bytes(script)}, {"config.xml", Bytes("<A>1</A>")}}, false);
  const std::vector<uint8_t> archive = withField(zip, c.centralOffset, c.localOffset, c.value);
  // Shows the patch landed; had no signature matched, the archive would equal zip.
  ASSERT_NE(archive, zip);
  BlobReader& reader = BlobReader::getInstance();
  ASSERT_TRUE(reader.open(BlobReader::Scramble(archive)));
  // Checked against 1 MiB (1 << 20) after the reads, so a claimed size near 4 GiB or at 256 MiB
  // must not be allocated before the data are checked.
  velmora::test::LargestBlock largest;
  EXPECT_EQ(Utils::ReadWholeFile(L"fx.js"), std::vector<uint8_t>{});
  EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "");
  EXPECT_TRUE(largest.atMost(size_t(1) << 20)) << largest.bytes();
  EXPECT_EQ(Utils::ReadWholeTextFile(L"config.xml"), "<A>1</A>");
}

// The sizes, with the bound at 268435456: 0xFFFFFFF0 is 4294967280, far beyond it; the bound plus
// one, 268435457, is refused; the bound itself passes the size check but the data run out after
// 600 bytes; 7 ends before the data do.
INSTANTIATE_TEST_SUITE_P(Members, CorruptMember,
                         ::testing::Values(CorruptCase{"SizeOfFourGigabytes", 24, 22, 0xFFFFFFF0u},
                                           CorruptCase{"SizeBeyondTheBound", 24, 22,
                                                       uint32_t(BlobReader::MaxMemberBytes + 1)},
                                           CorruptCase{"SizeAtTheBound", 24, 22, uint32_t(BlobReader::MaxMemberBytes)},
                                           CorruptCase{"SizeSmallerThanTheData", 24, 22, 7},
                                           CorruptCase{"WrongChecksum", 16, 14, 0x12345678u}),
                         velmora::test::NamedBy(&CorruptCase::name));

TEST(BlobReaderOpen, MembersUpToTheBoundAreRead) {
  // 1 MiB of zeros deflates to about a kilobyte; the reader inflates what the directory declares.
  const std::vector<uint8_t> zeros(size_t(1) << 20, 0);
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive({{"zeros.bin", zeros}, {"fx.js", Bytes("x")}})));
  EXPECT_EQ(Utils::ReadWholeFile(L"zeros.bin"), zeros);
  EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "x");
  // Pins the bound at 256 MiB, which the CorruptMember sizes are derived from.
  EXPECT_EQ(BlobReader::MaxMemberBytes, uint64_t(256) << 20);
}

// How the plug-in names its bundle: the host's bundle reference, or the bundle's path.
enum class Naming { BundleReference, Path };

std::ostream& operator<<(std::ostream& out, Naming n) {
  return out << (n == Naming::Path ? "Path" : "BundleReference");
}

// Hands init either a CFBundleRef built from the folder or the folder's path as a char*. In the
// first case the bundle and URL are released as soon as init returns.
void initFrom(const fs::path& bundleFolder, Naming naming) {
  const std::string path = bundleFolder.string();
  if (naming == Naming::Path) {
    BlobReader::getInstance().init(nullptr, const_cast<char*>(path.c_str()));
    return;
  }
  CFURLRef url = CFURLCreateFromFileSystemRepresentation(
      kCFAllocatorDefault, reinterpret_cast<const UInt8*>(path.data()), CFIndex(path.size()), true);
  CFBundleRef bundle = CFBundleCreate(kCFAllocatorDefault, url);
  BlobReader::getInstance().init(bundle, nullptr);
  CFRelease(bundle);
  CFRelease(url);
}

// Each test runs with the temporary folder as the working directory and an fx.js holding "from the
// file system", so a relative read shows which source answered. TearDown restores the old
// directory.
class BlobReaderInit : public ::testing::TestWithParam<Naming> {
protected:
  TempDir temp;
  fs::path before = fs::current_path();
  void SetUp() override {
    // Without an archive, relative names are looked up in the working directory.
    fs::current_path(temp.path());
    WriteFile(temp.path() / "fx.js", Bytes("from the file system"));
  }
  void TearDown() override { fs::current_path(before); }
};

TEST_P(BlobReaderInit, OpensBlobDatInTheBundlesResourcesFolder) {
  // The bundle folder's name holds a space and non-ASCII bytes, so both naming routes must carry
  // the UTF-8 path intact.
  fs::path bundle = WriteBundle(temp.path() / "Plug-ins \xC3\xA9", {{"fx.js", Bytes("from the archive")}});
  initFrom(bundle, GetParam());
  EXPECT_TRUE(BlobReader::getInstance().isOpen());
  EXPECT_TRUE(hooksInstalled());
  EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "from the archive");
}

// Whether blob.dat is missing, empty or not an archive, the reader stays closed and the file
// system answers.
TEST_P(BlobReaderInit, WithoutAnArchiveTheFileSystemAnswers) {
  const fs::path bundle = temp.path() / "Zarvel.plugin";
  struct Case {
    const char* name;
    std::vector<uint8_t> blob;  // empty name: no blob.dat at all
    bool write;
  } cases[] = {
      {"missing", {}, false},
      {"empty", {}, true},
      {"not a zip", Bytes("just some bytes, scrambled or not"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case rebuilds the bundle from scratch, so no blob.dat from the previous case is left
    // behind.
    fs::remove_all(bundle);
    fs::create_directories(bundle / "Contents" / "Resources");
    if (c.write) WriteFile(bundle / "Contents" / "Resources" / "blob.dat", c.blob);
    initFrom(bundle, GetParam());
    EXPECT_FALSE(BlobReader::getInstance().isOpen());
    EXPECT_TRUE(hooksClear());
    EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "from the file system");
  }
}

TEST_P(BlobReaderInit, ASecondInitReadsTheNewArchiveFromDisk) {
  // The first archive holds a member named blob.dat. The second init must still read
  // Contents/Resources/blob.dat from disk, not through the hooks of the archive already open.
  fs::path first = WriteBundle(temp.path() / "first", {{"fx.js", Bytes("first")}, {"blob.dat", Bytes("member")}});
  fs::path second = WriteBundle(temp.path() / "second", {{"fx.js", Bytes("second")}});
  initFrom(first, GetParam());
  ASSERT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "first");
  // Not the member "blob.dat" of the open archive: the file in the second bundle.
  initFrom(second, GetParam());
  EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "second");
  // And a bundle without an archive hands reads back to the file system.
  initFrom(temp.path() / "nowhere.plugin", GetParam());
  EXPECT_TRUE(hooksClear());
  EXPECT_EQ(Utils::ReadWholeTextFile(L"fx.js"), "from the file system");
}

INSTANTIATE_TEST_SUITE_P(Naming, BlobReaderInit, ::testing::Values(Naming::BundleReference, Naming::Path),
                         [](const auto& info) { return info.param == Naming::Path ? "Path" : "BundleReference"; });

// With neither a bundle nor a path, init leaves the reader closed and both hooks null.
TEST(BlobReaderInitNothing, NoBundleAndNoPathMeanNoArchive) {
  BlobReader::getInstance().init(nullptr, nullptr);
  EXPECT_FALSE(BlobReader::getInstance().isOpen());
  EXPECT_TRUE(hooksClear());
}

}  // namespace
