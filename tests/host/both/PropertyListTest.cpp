// The plug-in property list's bytes: the lists the build writes for both flavours, the list
// writer's refusals, and the host's reading of lists that are malformed.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <filesystem>
#include <functional>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
namespace pipl = hostsim::pipl;

using hostsim::FourCC;
using hostsim::ParsePropertyList;
using hostsim::PropertyList;

// Reads four bytes lowest first: 05 00 00 00 gives 5; the caller keeps at + 3 inside b.
uint32_t Load32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Writes v lowest byte first, the inverse of Load32, so a stored word reads back unchanged.
void Store32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The Mac flavour's list is the resource file inside the built bundle.
std::vector<uint8_t> BuiltBundleList() {
  return ReadFile(fs::path(BuiltBundle()) / "Contents" / "Resources" / "Zarvel.rsrc");
}

std::vector<uint8_t> BuiltModuleList() { return ReadFile(VELMORA_AEVELMORA2_PIPL); }

// A list that fails to parse records a non-fatal failure and is still returned, so the test goes
// on and reports what else differs.
PropertyList Parse(const std::vector<uint8_t>& bytes, uint32_t codeKey) {
  PropertyList list;
  std::string error;
  EXPECT_TRUE(ParsePropertyList(bytes, codeKey, list, error)) << error;
  return list;
}

// The offset of a property's header in the built list, found by walking the layout by hand.
size_t OffsetOf(const std::vector<uint8_t>& b, uint32_t key) {
  // Each property header holds its key at +4 and its length at +12, with the data after the
  // header; the walk stops before a header that would run past the end.
  size_t pos = pipl::HeaderSize;
  while (pos + pipl::PropertyHeaderSize <= b.size()) {
    if (Load32(b, pos + 4) == key) return pos;
    // The step rounds the data length up to four: 2 bytes take 4, 7 take 8, 16 stay 16.
    pos += pipl::PropertyHeaderSize + (Load32(b, pos + 12) + 3) / 4 * 4;
  }
  // With no match the failure is recorded and 0 is returned, so a caller goes on at the list's
  // start rather than past its end.
  ADD_FAILURE() << "no property " << hostsim::FourCCText(key);
  return 0;
}

// ---- The lists the build writes ---------------------------------------------------------------

struct BuiltList {
  const char* name;
  // A function rather than the bytes, so the built file is read when the test runs, not when the
  // cases are made.
  std::function<std::vector<uint8_t>()> bytes;
  // The key of the property naming the entry point, which differs between the flavours.
  uint32_t codeKey;
};

void PrintTo(const BuiltList& c, std::ostream* os) { *os << c.name; }

class BuiltLists : public ::testing::TestWithParam<BuiltList> {};

TEST_P(BuiltLists, HoldTwelvePropertiesAlignedOnFourBytesToTheEnd) {
  // Parse runs first, so a list the host refuses fails before the byte checks below.
  const std::vector<uint8_t> bytes = GetParam().bytes();
  const PropertyList list = Parse(bytes, GetParam().codeKey);
  // u16 1, u32 list version 0, u32 count 12.
  ASSERT_GE(bytes.size(), 10u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(Load32(bytes, 2), 0u);
  EXPECT_EQ(Load32(bytes, 6), 12u);
  // Bytes 10 to 17 are the first property's vendor and key, each stored lowest byte first and so
  // reading reversed.
  EXPECT_EQ(std::string(bytes.begin() + 10, bytes.begin() + 18), "MIB8dnik");

  // The order is fixed; only the fourth key, the entry point's, changes with the flavour.
  const std::vector<uint32_t> keys = {pipl::Kind,        pipl::Name,         pipl::Category,  GetParam().codeKey,
                                      pipl::ListVersion, pipl::SpecVersion,  pipl::Version,   pipl::InfoFlags,
                                      pipl::GlobalFlags, pipl::GlobalFlags2, pipl::MatchName, pipl::AEFlags};
  ASSERT_EQ(list.properties.size(), keys.size());
  // Each property must start where the one before it ended after padding, so no bytes lie between
  // properties.
  size_t expectedOffset = pipl::HeaderSize;
  for (size_t i = 0; i < keys.size(); ++i) {
    const hostsim::Property& p = list.properties[i];
    SCOPED_TRACE("property " + std::to_string(i + 1));
    EXPECT_EQ(p.key, keys[i]);
    EXPECT_EQ(p.vendor, pipl::Vendor);
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.offset, expectedOffset);
    // Alignment is counted from the end of the list's header, not from the file's start.
    EXPECT_EQ((p.offset - pipl::HeaderSize) % 4, 0u);
    // A 2-byte value moves the next expected offset by the header size plus 4.
    expectedOffset = p.offset + pipl::PropertyHeaderSize + (p.data.size() + 3) / 4 * 4;
  }
  // Together with the chained offsets, this leaves no trailing bytes after the twelfth property.
  EXPECT_EQ(expectedOffset, bytes.size()) << "the last property ends the list";

  EXPECT_EQ(list.kind, pipl::KindEffect);
  EXPECT_EQ(list.name, "Zarvel");
  EXPECT_EQ(list.category, "Velmora");
  EXPECT_EQ(list.matchName, "VLMZarvel");
  EXPECT_EQ(list.entryPoint, "EntryPointFunc");
  EXPECT_EQ(list.listVersion[0], 2);
  EXPECT_EQ(list.listVersion[1], 0);
  EXPECT_EQ(list.specVersion[0], 13);
  EXPECT_EQ(list.specVersion[1], 2);
  EXPECT_EQ(list.version, 0x00090600u);
  EXPECT_EQ(list.infoFlags, 0);
  EXPECT_EQ(list.outFlags, 0x06008005u);
  EXPECT_EQ(list.outFlags2, 0x00001400u);
  EXPECT_EQ(list.aeFlags, 8u);
}

TEST_P(BuiltLists, PadTextsInsideTheirLengthAndTheInfoFlagsOutsideIt) {
  const std::vector<uint8_t> b = GetParam().bytes();
  // "Zarvel": its length byte, six characters and one zero: 8 bytes.
  const size_t name = OffsetOf(b, pipl::Name);
  // A text's stored length counts its padding: for a Pascal string the length byte, the characters
  // and the zero make 8.
  EXPECT_EQ(Load32(b, name + 12), 8u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + long(name) + 16, b.begin() + long(name) + 24),
            (std::vector<uint8_t>{6, 'Z', 'a', 'r', 'v', 'e', 'l', 0}));
  // "EntryPointFunc": fourteen characters, its NUL and one zero: 16 bytes.
  const size_t code = OffsetOf(b, GetParam().codeKey);
  // The entry point's length of 16 counts its NUL and the padding zero.
  EXPECT_EQ(Load32(b, code + 12), 16u);
  EXPECT_EQ(std::string(b.begin() + long(code) + 16, b.begin() + long(code) + 32),
            std::string("EntryPointFunc\0\0", 16));
  // The info flags hold 2 bytes; two zero bytes follow before the next property.
  const size_t info = OffsetOf(b, pipl::InfoFlags);
  // The info flags' length of 2 leaves their padding outside it, unlike the texts above.
  EXPECT_EQ(Load32(b, info + 12), 2u);
  // Data begins 16 bytes into the property, so offsets 18 and 19 are the two padding bytes after
  // the 2 flag bytes.
  EXPECT_EQ(b[info + 18], 0);
  EXPECT_EQ(b[info + 19], 0);
  // 16 header bytes, 2 data bytes and 2 padding bytes put the next property 20 bytes on.
  EXPECT_EQ(OffsetOf(b, pipl::GlobalFlags), info + 20);
}

INSTANTIATE_TEST_SUITE_P(Flavours, BuiltLists,
                         ::testing::Values(BuiltList{"WindowsModule", BuiltModuleList, pipl::CodeWin64},
                                           BuiltList{"MacBundle", BuiltBundleList, pipl::CodeMacIntel64}),
                         NamedBy(&BuiltList::name));

TEST(PropertyLists, OfBothFlavoursDifferOnlyInTheirCodeKey) {
  std::vector<uint8_t> bundle = BuiltBundleList();
  const std::vector<uint8_t> module = BuiltModuleList();
  ASSERT_EQ(bundle.size(), module.size());
  // The key sits 4 bytes into the property's header; once it is rewritten to the Windows key, any
  // other byte that differs fails the comparison.
  Store32(bundle, OffsetOf(bundle, pipl::CodeMacIntel64) + 4, pipl::CodeWin64);
  EXPECT_EQ(bundle, module);
}

// ---- The list writer ---------------------------------------------------------------------------

struct RefusedConfig {
  const char* name;
  std::string key;
  std::string value;
  std::string message;
};

void PrintTo(const RefusedConfig& c, std::ostream* os) { *os << c.name; }

// The ListWriter fixture supplies the temporary folder and WriteList; the parameter supplies the
// one key to spoil.
class RefusedConfigs : public ListWriter, public ::testing::WithParamInterface<RefusedConfig> {};

// Values the engine or the host's version fields would silently change are refused, and nothing
// is written.
TEST_P(RefusedConfigs, AreNamedAndWriteNothing) {
  const RefusedConfig& c = GetParam();
  // Only the case's key is changed from these, so the refusal can come from that key alone.
  std::vector<std::pair<std::string, std::string>> keys = EffectKeys("1", "2", "0", "3", "0", "0");
  bool replaced = false;
  for (auto& [key, value] : keys) {
    if (key == c.key) {
      value = c.value;
      replaced = true;
    }
  }
  // A key absent from the base set is appended, so a case can also add a key.
  if (!replaced) keys.emplace_back(c.key, c.value);
  // The sentinel removes the key after it was set or added, so "(missing)" works whether or not
  // the base set held it.
  if (c.value == "(missing)") std::erase_if(keys, [&](const auto& kv) { return kv.first == c.key; });

  const fs::path list = dir.path() / "out.pipl";
  std::string output;
  EXPECT_EQ(WriteList(ConfigXml(keys), list, pipl::CodeMacIntel64, output), 1);
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
  // A refusal leaves neither the list nor its temporary file behind.
  EXPECT_FALSE(fs::exists(list));
  EXPECT_FALSE(fs::exists(list.string() + ".tmp"));
}

// The largest values named in the messages are one below each refused value: 16 against 15, 512
// against 511, 4 against 3, 64 against 63. The 256-byte name is one more than a Pascal string's
// length byte can count, and the KeyTwice value closes one NAME element and opens another inside
// the XML.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedConfigs,
    ::testing::Values(
        RefusedConfig{"MinorBeyondItsField", "MINOR_VERSION", "16",
                      "<MINOR_VERSION> 16 is beyond its largest value 15"},
        RefusedConfig{"BuildBeyondItsField", "BUILD_VERSION", "512",
                      "<BUILD_VERSION> 512 is beyond its largest value 511"},
        RefusedConfig{"StageBeyondItsField", "STAGE_VERSION", "4", "<STAGE_VERSION> 4 is beyond its largest value 3"},
        RefusedConfig{"MajorBeyondItsField", "MAJOR_VERSION", "64",
                      "<MAJOR_VERSION> 64 is beyond its largest value 63"},
        RefusedConfig{"FlagsBeyond32Bits", "FLAGS", "4294967296", "is beyond its largest value 4294967295"},
        RefusedConfig{"HexadecimalFlags", "FLAGS", "0x02000000", "<FLAGS> '0x02000000' is no decimal number"},
        RefusedConfig{"NegativeVersion", "MAJOR_VERSION", "-1", "<MAJOR_VERSION> '-1' is no decimal number"},
        RefusedConfig{"MissingName", "NAME", "(missing)", "<NAME> is missing"},
        RefusedConfig{"MissingFlags2", "FLAGS2", "(missing)", "<FLAGS2> is missing"},
        RefusedConfig{"PrefixOfFourLetters", "MATCH_PREFIX", "VLMX", "<MATCH_PREFIX> 'VLMX' is not three letters"},
        RefusedConfig{"PrefixWithADigit", "MATCH_PREFIX", "VL1", "<MATCH_PREFIX> 'VL1' is not three letters"},
        RefusedConfig{"NameTooLongForItsString", "NAME", std::string(256, 'n'), "does not fit a Pascal string"},
        RefusedConfig{"KeyTwice", "NAME", "Zarvel</NAME><NAME>Other", "<NAME> appears twice"}),
    NamedBy(&RefusedConfig::name));

TEST_F(ListWriter, RefusesAConfigThatIsNoXml) {
  std::string output;
  // The NAME element is never closed, so the config does not parse as XML.
  EXPECT_EQ(WriteList("<NAME>Zarvel", dir.path() / "out.pipl", pipl::CodeMacIntel64, output), 1);
  EXPECT_NE(output.find("it is no XML"), std::string::npos) << output;
}

// ---- The host's reading -----------------------------------------------------------------------

// A change to the built list and the reason the host gives for refusing it.
struct Malformed {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> change;
  std::string reason;
};

void PrintTo(const Malformed& c, std::ostream* os) { *os << c.name; }

class MalformedLists : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedLists, AreRefusedWithTheirReason) {
  std::vector<uint8_t> bytes = BuiltBundleList();
  GetParam().change(bytes);
  PropertyList list;
  // The list starts filled, so the test sees that a refusal clears what an earlier parse left.
  list.name = "left from before";
  std::string error;
  EXPECT_FALSE(ParsePropertyList(bytes, pipl::CodeMacIntel64, list, error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  EXPECT_TRUE(list.properties.empty());
  EXPECT_EQ(list.name, "");
}

using ListBytes = std::vector<uint8_t>;

// Builds a change that writes a word at an offset found on the list itself; the captureless
// lambdas in the cases convert to the function pointer at.
std::function<void(ListBytes&)> Word(size_t (*at)(const ListBytes&), uint32_t value) {
  return [at, value](std::vector<uint8_t>& b) { Store32(b, at(b), value); };
}

// The built list is 278 bytes. With a count of 11, the twelfth property, 16 header bytes and 4
// data bytes, is the 20 bytes that follow. Cutting 2 bytes leaves aeFL's 4 data bytes short by 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedLists,
    ::testing::Values(
        Malformed{"Empty", [](auto& b) { b.clear(); }, "fewer than its 10-byte header"},
        Malformed{"HeaderCut", [](auto& b) { b.resize(9); }, "fewer than its 10-byte header"},
        Malformed{"FirstNumberNotOne", [](auto& b) { b[0] = 2; }, "does not start with the number 1"},
        Malformed{"ListVersionNotZero", [](auto& b) { b[2] = 1; }, "its list version is 1"},
        Malformed{"CountBeyondTheBytes", [](auto& b) { Store32(b, 6, 0xFFFFFFFF); }, "more than its 278 bytes can"},
        Malformed{"CountOneShort", [](auto& b) { Store32(b, 6, 11); }, "20 bytes follow the last of its 11 properties"},
        Malformed{"CountOneOver", [](auto& b) { Store32(b, 6, 13); }, "property 13 is cut short"},
        Malformed{"LastPropertyCut", [](auto& b) { b.resize(b.size() - 2); },
                  "property 12 (aeFL) says it holds 4 bytes"},
        Malformed{"TwoByteValueWithoutPadding",
                  [](auto& b) {
                    // The last property holds 2 bytes, and the list ends before their padding.
                    b.resize(b.size() - 2);
                    // After the cut, the last property's length field sits 6 bytes before the end:
                    // the 4-byte field, then the 2 data bytes that remain, with no room for their
                    // padding.
                    Store32(b, b.size() - 6, 2);
                  },
                  "property 12 (aeFL) says it holds 2 bytes and padding, but 2 are left"},
        Malformed{"LengthPastTheEnd", Word([](const ListBytes& b) { return OffsetOf(b, pipl::Name) + 12; }, 0x7FFFFFF0),
                  "property 2 (name) says it holds 2147483632 bytes"},
        Malformed{"PaddingNotZero", [](auto& b) { b[OffsetOf(b, pipl::InfoFlags) + 18] = 1; },
                  "property 8 (eINF) is followed by padding that is not zero"},
        Malformed{"ForeignVendor", Word([](const ListBytes& b) { return OffsetOf(b, pipl::Category); }, FourCC("ADBE")),
                  "property 3 (catg) has the vendor code ADBE, not 8BIM"},
        Malformed{"KeyTwice", Word([](const ListBytes& b) { return OffsetOf(b, pipl::Category) + 4; }, pipl::Name),
                  "property 3 (name) appears twice"},
        Malformed{"NoEffect", Word([](const ListBytes& b) { return OffsetOf(b, pipl::Kind) + 16; }, FourCC("8BFM")),
                  "its kind is 8BFM: it describes no effect"},
        Malformed{"EntryForAnotherSystem",
                  Word([](const ListBytes& b) { return OffsetOf(b, pipl::CodeMacIntel64) + 4; }, pipl::CodeWin64),
                  "it has no mi64 property: it names no entry point for this system"},
        Malformed{"EntryWithBytesAfterItsNul", [](auto& b) { b[OffsetOf(b, pipl::CodeMacIntel64) + 16 + 15] = 'X'; },
                  "property 4 (mi64) has bytes after its text"},
        Malformed{"EntryAllText",
                  [](auto& b) {
                    // The 14 characters of "EntryPointFunc" fill at to at + 13; overwriting its
                    // NUL at 14 and the zero at 15 leaves a text with no terminator.
                    const size_t at = OffsetOf(b, pipl::CodeMacIntel64) + 16;
                    b[at + 14] = 'X';
                    b[at + 15] = 'Y';
                  },
                  "property 4 (mi64) holds a text without its NUL"},
        Malformed{"EntryEmpty", [](auto& b) { b[OffsetOf(b, pipl::CodeMacIntel64) + 16] = 0; },
                  "property 4 (mi64) names no function"},
        Malformed{"PascalLengthBeyondItsData", [](auto& b) { b[OffsetOf(b, pipl::Name) + 16] = 200; },
                  "property 2 (name) says its text has 200 bytes, but holds 7"},
        Malformed{"PascalWithTrailingBytes", [](auto& b) { b[OffsetOf(b, pipl::Name) + 16] = 5; },
                  "property 2 (name) has bytes after its text"},
        Malformed{"WordOfTwoBytes", Word([](const ListBytes& b) { return OffsetOf(b, pipl::AEFlags) + 12; }, 2),
                  "property 12 (aeFL) holds 2 bytes, not 4"},
        Malformed{"InfoFlagsOfFourBytes", Word([](const ListBytes& b) { return OffsetOf(b, pipl::InfoFlags) + 12; }, 4),
                  "property 8 (eINF) holds 4 bytes, not 2"},
        Malformed{"ListVersionUnknown", [](auto& b) { b[OffsetOf(b, pipl::ListVersion) + 16] = 3; },
                  "its effect-list version 3.0 is not one this host reads"},
        Malformed{"NoMatchName",
                  Word([](const ListBytes& b) { return OffsetOf(b, pipl::MatchName) + 4; }, FourCC("xtra")),
                  "it has no eMNA property"}),
    NamedBy(&Malformed::name));

// Renaming aeFL's key keeps all twelve properties in the list, but no aeFL is left, so aeFlags
// stays 0.
TEST(PropertyLists, SkipPropertiesAHostDoesNotKnow) {
  std::vector<uint8_t> bytes = BuiltBundleList();
  const uint32_t unknown = FourCC("xtra");
  Store32(bytes, OffsetOf(bytes, pipl::AEFlags) + 4, unknown);
  const PropertyList list = Parse(bytes, pipl::CodeMacIntel64);
  ASSERT_EQ(list.properties.size(), 12u);
  EXPECT_EQ(list.properties[11].key, unknown);
  EXPECT_EQ(list.aeFlags, 0u);
}

TEST(PropertyLists, WriterRefusesAnEntryItCannotStore) {
  hostsim::EffectProperties effect{"Zarvel", "Velmora", "VLMZarvel"};
  // The bytes start non-empty, so the test can see whether a refused write touches them.
  std::vector<uint8_t> bytes{1, 2, 3};
  std::string error;
  effect.entryPoint = "";
  EXPECT_FALSE(hostsim::WritePropertyList(effect, bytes, error));
  // An 11-byte entry with a NUL inside could not be read back as the same text, and is refused
  // like the empty one.
  effect.entryPoint = std::string("Entry\0Point", 11);
  EXPECT_FALSE(hostsim::WritePropertyList(effect, bytes, error));
  // Neither refusal changes the output bytes.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
  effect.entryPoint = "EntryPointFunc";
  effect.category = std::string(255, 'c');  // the longest a Pascal string holds
  ASSERT_TRUE(hostsim::WritePropertyList(effect, bytes, error)) << error;
  // The list is read back with the Windows code key, which the list just written must therefore
  // carry.
  EXPECT_EQ(Parse(bytes, pipl::CodeWin64).category, effect.category);
}

}  // namespace
}  // namespace velmora::test
