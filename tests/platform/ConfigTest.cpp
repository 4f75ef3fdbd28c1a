// config.xml read from a real archive (and from the file system when there is none): a flat list
// of top-level elements whose names are the keys.
#include "BlobReader.h"
#include "Config.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::WriteArchive;
using velmora::test::Bytes;

void openArchiveWithConfig(const std::string& xml) {
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive({{"config.xml", Bytes(xml)}})));
}

struct ConfigCase {
  const char* name;
  std::string xml;
  std::vector<std::pair<std::wstring, std::string>> values;
};

std::ostream& operator<<(std::ostream& out, const ConfigCase& c) { return out << c.name; }

const ConfigCase configCases[] = {
    {"EntitiesAreExpanded",
     "<MAJOR_VERSION>1</MAJOR_VERSION>\n<ABOUT>Zarvel &amp; friends &lt;&gt;&quot;&apos;</ABOUT>\n",
     {{L"MAJOR_VERSION", "1"}, {L"ABOUT", "Zarvel & friends <>\"'"}}},
    {"NumericReferencesBecomeUtf8", "<ABOUT>&#65;&#x42;&#233;</ABOUT>", {{L"ABOUT", "AB\xC3\xA9"}}},
    {"BlanksAreKept", "<FLAGS> 12 </FLAGS><FLAGS2>\n\t3\n</FLAGS2>", {{L"FLAGS", " 12 "}, {L"FLAGS2", "\n\t3\n"}}},
    {"NestedKeysAreNotFound",
     "<root><MAJOR_VERSION>1</MAJOR_VERSION><ABOUT>x</ABOUT></root>",
     {{L"MAJOR_VERSION", ""}, {L"ABOUT", ""}, {L"root", ""}}},
    {"KeysAreCaseSensitive", "<flags>3</flags>", {{L"FLAGS", ""}, {L"flags", "3"}, {L"Flags", ""}}},
    {"BomAndDeclarationAreSkipped",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FLAGS>7</FLAGS>",
     {{L"FLAGS", "7"}}},
    {"CommentsDoctypeAndInstructionsAreIgnored",
     "<!-- versions --><!DOCTYPE config><?build fast?>\n<MINOR_VERSION>4</MINOR_VERSION>",
     {{L"MINOR_VERSION", "4"}}},
    {"FirstOfADuplicateKeyWins", "<AGEP_ID>first</AGEP_ID><AGEP_ID>second</AGEP_ID>", {{L"AGEP_ID", "first"}}},
    {"ValueIsTheTextBeforeTheFirstChild", "<ABOUT>before<b>bold</b>after</ABOUT>", {{L"ABOUT", "before"}, {L"b", ""}}},
    {"EmptyElementsAndEmptyFile", "<ABOUT/><FLAGS></FLAGS>", {{L"ABOUT", ""}, {L"FLAGS", ""}, {L"", ""}}},
    {"EmptyText", "", {{L"FLAGS", ""}}},
    // The parser's default flags do not compare closing tags with opening ones.
    {"ClosingTagNamesAreNotChecked", "<FLAGS>1</FLAGS2>", {{L"FLAGS", "1"}}},
    {"PrefixOfAKeyIsAnotherKey", "<FLAGS2>9</FLAGS2>", {{L"FLAGS", ""}, {L"FLAGS2", "9"}, {L"FLAGS22", ""}}},
};

class ConfigValues : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(ConfigValues, AreTheTextsOfTopLevelElements) {
  openArchiveWithConfig(GetParam().xml);
  Config config(nullptr);
  for (const auto& [key, value] : GetParam().values) {
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EXPECT_EQ(config.GetString(key), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigValues, ::testing::ValuesIn(configCases),
                         [](const auto& info) { return std::string(info.param.name); });

class MalformedConfig : public ::testing::TestWithParam<const char*> {};

TEST_P(MalformedConfig, ThrowsTheParserError) {
  openArchiveWithConfig(GetParam());
  EXPECT_THROW(Config config(nullptr), rapidxml::parse_error);
}

INSTANTIATE_TEST_SUITE_P(Files, MalformedConfig,
                         ::testing::Values("<FLAGS>1", "text<FLAGS>1</FLAGS>",
                                           "<FLAGS>1</FLAGS>trailing", "<FLAGS a=1>2</FLAGS>", "<>1</>"));

TEST(ConfigMissing, EveryValueIsEmpty) {
  // An archive without config.xml, and no archive with no config.xml in the working directory.
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive({{"fx.js", Bytes("x")}})));
  EXPECT_EQ(Config(nullptr).GetString(L"MAJOR_VERSION"), "");

  BlobReader::getInstance().open({});
  velmora::test::TempDir temp;
  fs::path before = fs::current_path();
  fs::current_path(temp.path());
  Config config(nullptr);
  fs::current_path(before);
  EXPECT_EQ(config.GetString(L"MAJOR_VERSION"), "");
}

TEST(ConfigFileSystem, WithoutAnArchiveTheWorkingDirectoryHoldsIt) {
  velmora::test::TempDir temp;
  velmora::test::WriteFile(temp.path() / "config.xml", Bytes("<FLAGS>5</FLAGS>"));
  fs::path before = fs::current_path();
  fs::current_path(temp.path());
  Config config(nullptr);
  fs::current_path(before);
  EXPECT_EQ(config.GetString(L"FLAGS"), "5");
}

}  // namespace
