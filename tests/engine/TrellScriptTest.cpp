#include "TrellScript.h"
#include "ParamNames.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// What follows a script that mentions neither preRender nor updateUIFlags.
const std::string Tail = "\nsetup();\nfunction preRender(w,h) {};function updateUIFlags() {};";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each newline, and a trailing newline adds no empty last line.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// What follows the 50 prelude lines.
std::string AfterPrelude(const std::string& text) {
  size_t at = 0;
  for (int line = 0; line < 50; ++line) at = text.find('\n', at) + 1;
  return text.substr(at);
}

TEST(TrellScript, PreludeIsFiftyLinesAndTheScriptStartsOnLine51) {
  const std::vector<std::string> lines = Lines(TrellScript("first line of the script"));
  ASSERT_GT(lines.size(), 51u);
  // The prelude opens with an empty line, and its last line is empty too, separating it from the
  // script.
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[2],
            "var QV_Type = { UNKNOWN:0, FLOAT:1, POINT:2, COLOR:3, LAYER:4, POINT2D:5, TEXTURE:6, PATH:7, "
            "BOOL:8, POPUP:9, GROUP_START:10, GROUP_END:11, ANGLE:12};");
  EXPECT_EQ(lines[4], "var QV_GL = {");
  EXPECT_EQ(lines[22], "  REPEAT:                 0x2901,");
  EXPECT_EQ(lines[35], "/* ------------------------- GL_ARB_texture_swizzle ------------------------ */");
  EXPECT_EQ(lines[39], "  TEXTURE_SWIZZLE_A:      0x8E45");
  EXPECT_EQ(lines[40], "};");
  EXPECT_EQ(lines[47], "  RemoveScale:        32");
  EXPECT_EQ(lines[49], "");
  EXPECT_EQ(lines[50], "first line of the script");
}

// Even an empty script gets the setup call and both empty entry points.
TEST(TrellScript, EmptyScriptGetsSetupCallAndBothEntryPoints) { EXPECT_EQ(AfterPrelude(TrellScript("")), Tail); }

struct Rewrite {
  const char* script;
  std::string expected;  // everything after the prelude
};

class TrellScriptRewrite : public ::testing::TestWithParam<Rewrite> {};

TEST_P(TrellScriptRewrite, GivesTheExpectedText) {
  EXPECT_EQ(AfterPrelude(TrellScript(GetParam().script)), GetParam().expected);
}

// Each case is named by its script text and compares everything after the prelude. In Q.Q.V.V. the
// only match starts at the second Q, so the leading Q. stays. Any occurrence of an entry point's
// name, even inside a comment or a longer word, drops that empty definition.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrellScriptRewrite,
    ::testing::Values(
        // Only the first "import Q;" becomes a blank.
        Rewrite{"import Q;\nfunction setup(){}", " \nfunction setup(){}" + Tail},
        Rewrite{"import Q;a();import Q;", " a();import Q;" + Tail},
        // Every "Q.V." becomes "QV_", adjacent ones included.
        Rewrite{"Q.V.Q.V.initParam", "QV_QV_initParam" + Tail}, Rewrite{"Q.Q.V.V.", "Q.QV_V." + Tail},
        // A defined preRender suppresses the empty one; so does a mention in a comment.
        Rewrite{"function preRender(w,h){}", "function preRender(w,h){}\nsetup();\nfunction updateUIFlags() {};"},
        Rewrite{"// updateUIFlags", "// updateUIFlags\nsetup();\nfunction preRender(w,h) {};"},
        Rewrite{"// preRender updateUIFlags", "// preRender updateUIFlags\nsetup();\n"},
        // Longer words count as mentions too.
        Rewrite{"var mypreRenderX;", "var mypreRenderX;\nsetup();\nfunction updateUIFlags() {};"}),
    velmora::test::NamedBy(&Rewrite::script));

}  // namespace
