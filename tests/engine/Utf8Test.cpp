// The one UTF-8 conversion: strict decoding at every boundary of the encoding, encoding with and
// without a replacement, and the joining of the script engine's surrogate pairs.
#include "ParamNames.h"
#include "ustl/utf8.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// One decoding input. text is the expected result, and it is empty for every invalid case because
// a refusal must leave the output empty.
struct DecodeCase {
  const char* name;
  std::string bytes;
  bool valid;
  std::u32string text;  // when valid
};

// Lets gtest print a case by its name instead of its raw bytes.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c) { return out << c.name; }

// Valid cases sit on the first and last value of every encoded length and on either side of the
// surrogate range. Invalid ones cover overlong forms, encoded surrogates, values past the last
// scalar, bad leads, and cut or missing continuations.
const DecodeCase decodeCases[] = {
    {"Empty", "", true, U""},
    {"Ascii", "fx.js", true, U"fx.js"},
    {"Nul", std::string("a\0b", 3), true, std::u32string(U"a\0b", 3)},
    {"LastOneByte", "\x7F", true, U"\x7F"},
    {"FirstTwoByte", "\xC2\x80", true, U"\x80"},
    {"LastTwoByte", "\xDF\xBF", true, U"\x7FF"},
    {"FirstThreeByte", "\xE0\xA0\x80", true, U"\x800"},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", true, U"\xD7FF"},
    {"FirstAfterSurrogates", "\xEE\x80\x80", true, U"\xE000"},
    {"LastThreeByte", "\xEF\xBF\xBF", true, U"\xFFFF"},
    {"FirstFourByte", "\xF0\x90\x80\x80", true, U"\x10000"},
    {"LastScalar", "\xF4\x8F\xBF\xBF", true, U"\x10FFFF"},
    {"Mixed", "bl\xC3\xBCr \xF0\x9F\x8C\x88.frag", true, U"bl\u00FCr \U0001F308.frag"},
    {"OverlongTwoByte", "\xC1\xBF", false, U""},
    {"OverlongThreeByte", "\xE0\x9F\xBF", false, U""},
    {"OverlongFourByte", "\xF0\x8F\xBF\xBF", false, U""},
    {"HighSurrogate", "\xED\xA0\x80", false, U""},
    {"LowSurrogate", "\xED\xBF\xBF", false, U""},
    {"SurrogatePair", "\xED\xA0\xBD\xED\xB8\x80", false, U""},
    {"PastUnicode", "\xF4\x90\x80\x80", false, U""},
    {"FiveByteLead", "\xF8\x88\x80\x80\x80", false, U""},
    {"Latin1", "caf\xE9", false, U""},
    {"LoneContinuation", "a\x80", false, U""},
    {"CutTwoByte", "a\xC3", false, U""},
    {"CutFourByte", "\xF0\x9F\x8C", false, U""},
    {"ContinuationMissing",
     "\xE2\x82"
     "A",
     false, U""},
};

class Utf8Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decode, DecodesOrRefusesWholly) {
  const DecodeCase& c = GetParam();
  // Starts non-empty, so a decoder that appends, or stops halfway, would show here.
  std::u32string text = U"left over";
  EXPECT_EQ(ustl::utf8_decode(c.bytes, text), c.valid);
  EXPECT_EQ(text, c.text);  // nothing half-decoded is left behind
  EXPECT_EQ(ustl::utf8_valid(c.bytes), c.valid);
  std::wstring wide = L"left over";
  // The same decoding into a wide string, compared value by value with the expected scalars.
  EXPECT_EQ(ustl::utf8_decode(c.bytes, wide), c.valid);
  EXPECT_EQ(wide, std::wstring(c.text.begin(), c.text.end()));
  // What decodes encodes back to the same bytes.
  std::string again;
  // Only valid input round-trips, and the re-encoded bytes must match the input exactly.
  if (c.valid) {
    EXPECT_TRUE(ustl::utf8_encode(std::u32string_view(text), again));
    EXPECT_EQ(again, c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8Decode, ::testing::ValuesIn(decodeCases),
                         velmora::test::NamedBy(&DecodeCase::name));

TEST(Utf8Encode, RefusesWhatIsNotAScalarUnlessReplaced) {
  std::string out = "left over";
  // Both ends of the surrogate range, and the first value past the last scalar.
  for (char32_t bad : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
    const std::u32string text = {U'a', bad, U'b'};
    // Without a replacement the whole encode fails and out ends empty, though it held text before.
    EXPECT_FALSE(ustl::utf8_encode(std::u32string_view(text), out));
    EXPECT_EQ(out, "");
    // With a replacement, the bad value becomes "?" and the rest is kept, yet the call still
    // returns false to report it.
    EXPECT_FALSE(ustl::utf8_encode(std::u32string_view(text), out, "?"));
    EXPECT_EQ(out, "a?b");
  }
  const std::wstring wide = L"\u00DF\U0001F308";
  // Encoding overwrites out rather than appending to it.
  EXPECT_TRUE(ustl::utf8_encode(std::wstring_view(wide), out));
  EXPECT_EQ(out, "\xC3\x9F\xF0\x9F\x8C\x88");
  // Appending a lone low surrogate fails and leaves out as it was.
  EXPECT_FALSE(ustl::utf8_append(out, 0xDC00));
  EXPECT_EQ(out, "\xC3\x9F\xF0\x9F\x8C\x88");
}

struct JoinCase {
  const char* name;
  std::string in, out;
};

std::ostream& operator<<(std::ostream& out, const JoinCase& c) { return out << c.name; }

// The script engine hands over a supplementary character as two surrogate halves, each encoded on
// its own. A high half followed by a low half becomes one four-byte sequence; anything else,
// whether cut, reversed or alone, is copied as it is.
const JoinCase joinCases[] = {
    {"Nothing", "", ""},
    {"PlainUtf8", "bl\xC3\xBCr\xE2\x82\xAC", "bl\xC3\xBCr\xE2\x82\xAC"},
    {"Pair", "a\xED\xA0\xBC\xED\xBC\x88z", "a\xF0\x9F\x8C\x88z"},
    {"LowestPair", "\xED\xA0\x80\xED\xB0\x80", "\xF0\x90\x80\x80"},
    {"HighestPair", "\xED\xAF\xBF\xED\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"TwoPairs", "\xED\xA0\xBC\xED\xBC\x88\xED\xA0\xBC\xED\xBC\x88", "\xF0\x9F\x8C\x88\xF0\x9F\x8C\x88"},
    {"LoneHigh", "\xED\xA0\xBCz", "\xED\xA0\xBCz"},
    {"LoneLow", "\xED\xBC\x88", "\xED\xBC\x88"},
    {"LowBeforeHigh", "\xED\xBC\x88\xED\xA0\xBC", "\xED\xBC\x88\xED\xA0\xBC"},
    {"HighThenCut", "\xED\xA0\xBC\xED\xBC", "\xED\xA0\xBC\xED\xBC"},
    {"HighThenHigh", "\xED\xA0\xBC\xED\xA0\xBC", "\xED\xA0\xBC\xED\xA0\xBC"},
};

class Utf8JoinSurrogates : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Utf8JoinSurrogates, JoinsPairsAndLeavesTheRest) {
  const JoinCase& c = GetParam();
  // out is sized to the input because joining only shortens, six bytes per pair becoming four. The
  // call returns how many bytes it wrote.
  std::string out(c.in.size(), '\0');
  out.resize(ustl::utf8_join_surrogates(c.in, out.data()));
  EXPECT_EQ(out, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, Utf8JoinSurrogates, ::testing::ValuesIn(joinCases),
                         velmora::test::NamedBy(&JoinCase::name));

}  // namespace
