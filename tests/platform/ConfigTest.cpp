// config.xml read from a real archive (and from the file system when there is none): a flat list
// of top-level elements whose names are the keys.
#include "BlobReader.h"
#include "Config.h"
#include "ParamNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using velmora::WriteArchive;
using velmora::test::Bytes;

// Wraps the given text as the only entry, config.xml, of a freshly written archive and opens it in
// the BlobReader singleton, so the next Config constructed reads that text; a failed open ends
// only this helper, since ASSERT returns from the function it is in.
void openArchiveWithConfig(const std::string& xml) {
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive({{"config.xml", Bytes(xml)}})));
}

// One whole config.xml and the values GetString must return for it; an expected empty string
// covers both an absent key and an element with no text.
struct ConfigCase {
  const char* name;
  std::string xml;
  // Keys are wide strings as GetString takes them, values are the raw narrow bytes, so &#233; is
  // expected as the UTF-8 pair C3 A9.
  std::vector<std::pair<std::wstring, std::string>> values;
};

// Prints only the case name, so failure messages do not dump the whole XML.
std::ostream& operator<<(std::ostream& out, const ConfigCase& c) { return out << c.name; }

// In NestedKeysAreNotFound only root is a top-level element, and its value is the text before its
// first child, which is empty, so all three keys read "".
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

// Config reads the archive when it is constructed, so the archive has to be opened before the
// constructor runs.
TEST_P(ConfigValues, AreTheTextsOfTopLevelElements) {
  openArchiveWithConfig(GetParam().xml);
  Config config(nullptr);
  for (const auto& [key, value] : GetParam().values) {
    // Narrows the wide key one character at a time, which is enough for the ASCII keys used here,
    // so a failure names the key it was checking.
    SCOPED_TRACE(std::string(key.begin(), key.end()));
    EXPECT_EQ(config.GetString(key), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ConfigValues, ::testing::ValuesIn(configCases),
                         velmora::test::NamedBy(&ConfigCase::name));

class MalformedConfig : public ::testing::TestWithParam<const char*> {};

// A malformed file makes the constructor throw rapidxml's error instead of yielding empty values.
TEST_P(MalformedConfig, ThrowsTheParserError) {
  openArchiveWithConfig(GetParam());
  EXPECT_THROW(Config config(nullptr), rapidxml::parse_error);
}

// In order: an unclosed element, text before the first element, text after the last, an unquoted
// attribute value and an element with no name.
INSTANTIATE_TEST_SUITE_P(Files, MalformedConfig,
                         ::testing::Values("<FLAGS>1", "text<FLAGS>1</FLAGS>", "<FLAGS>1</FLAGS>trailing",
                                           "<FLAGS a=1>2</FLAGS>", "<>1</>"),
                         velmora::test::NamedAsPrinted());

// Concatenates text the given number of times; zero or a negative count gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The parser descends once per nested element; deeper nesting than the bound, and files larger
// than it, are malformed. What the parser skips (comments, character data, instructions, quoted
// attribute values, empty elements) does not count as nesting.
TEST(ConfigBounds, NestingAndSizeBeyondTheBoundAreMalformed) {
  const int depth = Config::MaxDepth;
  struct Case {
    const char* name;
    std::string xml;
    bool parsed;
  };
  // The trailing <FLAGS>4</FLAGS> is 16 bytes (7 + 1 + 8), so AtTheSizeBound is exactly MaxBytes
  // long and OneByteTooLarge is MaxBytes + 1; a top-level FLAGS reading "4" shows that the whole
  // file was parsed.
  const Case cases[] = {
      {"AtTheDepthBound", repeated("<a>", depth) + repeated("</a>", depth) + "<FLAGS>4</FLAGS>", true},
      {"OneLevelTooDeep", repeated("<a>", depth + 1) + repeated("</a>", depth + 1) + "<FLAGS>4</FLAGS>", false},
      {"UnclosedTooDeep", repeated("<a>", 100000), false},
      {"SkippedMarkup",
       "<!-- " + repeated("<a>", 1000) + " --><![CDATA[" + repeated("<a>", 1000) + "]]><?pi " + repeated("<a>", 1000) +
           "?><!DOCTYPE x [" + repeated("<a>", 1000) + "]>" + repeated("<e q='>'/>", 1000) + "<FLAGS>4</FLAGS>",
       true},
      {"EmptyElementsSideBySide", repeated("<a/>", 100000) + "<FLAGS>4</FLAGS>", true},
      {"AtTheSizeBound", std::string(Config::MaxBytes - 16, ' ') + "<FLAGS>4</FLAGS>", true},
      {"OneByteTooLarge", std::string(Config::MaxBytes - 15, ' ') + "<FLAGS>4</FLAGS>", false},
  };
  // Each case opens its own archive before it constructs a Config, so no case reads the text of
  // the one before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    openArchiveWithConfig(c.xml);
    if (c.parsed) {
      EXPECT_EQ(Config(nullptr).GetString(L"FLAGS"), "4");
    } else {
      EXPECT_THROW(Config config(nullptr), rapidxml::parse_error);
    }
  }
}

// A host runs the plug-in on threads of its own, whose stacks may be half a megabyte: a
// configuration of a few hundred kilobytes nested all the way down is refused there, not a crash.
TEST(ConfigBounds, DeepNestingIsRefusedOnASmallStack) {
  // 100000 levels take 300000 bytes of opening tags and 400000 of closing tags.
  openArchiveWithConfig(repeated("<a>", 100000) + repeated("</a>", 100000));
  // Static so that the capture-less lambda, which has to convert to a plain function pointer for
  // pthread_create, can set it; reading it after the join is ordered by that join.
  static bool threw = false;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  // 512 << 10 is 524288 bytes, the half megabyte a host thread may have.
  pthread_attr_setstacksize(&attributes, size_t(512) << 10);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void*) -> void* {
                  try {
                    Config config(nullptr);
                  } catch (const rapidxml::parse_error&) {
                    threw = true;
                  }
                  return nullptr;
                },
                nullptr),
            0);
  // Joined before threw is read and before the attributes are destroyed.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_TRUE(threw);
}

TEST(ConfigMissing, EveryValueIsEmpty) {
  // An archive without config.xml, and no archive with no config.xml in the working directory.
  ASSERT_TRUE(BlobReader::getInstance().open(WriteArchive({{"fx.js", Bytes("x")}})));
  EXPECT_EQ(Config(nullptr).GetString(L"MAJOR_VERSION"), "");

  // Opening an empty list leaves no config.xml in the archive, so Config falls back to the working
  // directory, which is then an empty temporary one.
  BlobReader::getInstance().open({});
  velmora::test::TempDir temp;
  fs::path before = fs::current_path();
  // The working directory matters only while Config is being constructed, so it is restored right
  // after and later tests run where they started.
  fs::current_path(temp.path());
  Config config(nullptr);
  fs::current_path(before);
  EXPECT_EQ(config.GetString(L"MAJOR_VERSION"), "");
}

TEST(ConfigFileSystem, WithoutAnArchiveTheWorkingDirectoryHoldsIt) {
  velmora::test::TempDir temp;
  // config.xml is written into the temporary directory, which becomes the working directory only
  // while Config is constructed.
  velmora::test::WriteFile(temp.path() / "config.xml", Bytes("<FLAGS>5</FLAGS>"));
  fs::path before = fs::current_path();
  fs::current_path(temp.path());
  Config config(nullptr);
  fs::current_path(before);
  EXPECT_EQ(config.GetString(L"FLAGS"), "5");
}

}  // namespace
