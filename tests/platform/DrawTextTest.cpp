// Error text drawn with the bitmap font into a framebuffer object: which rows and columns get
// glyph pixels tells where each line went. Needs an X display for freeglut (CI runs Xvfb).
#include "GL.h"
#include "ParamNames.h"
#include "TestSupport.h"
#include "Utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int Width = 96;
constexpr int Height = 128;

// The lit rectangle of one band of rows.
struct Band {
  int bottom, top, left, right;
  bool operator==(const Band&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Band& b) {
  return out << "{rows " << b.bottom << ".." << b.top << ", columns " << b.left << ".." << b.right << "}";
}

// An offscreen target with a pixel-exact orthographic projection, as the renderer sets up
// before it draws error text.
class TextTarget {
public:
  TextTarget() {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, Width, Height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, Width, Height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, Width, 0, Height, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glColor4f(1, 1, 1, 1);
    clear();
  }
  ~TextTarget() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &texture);
  }
  bool complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
  void clear() {
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
  }

  // Runs of consecutive rows holding any lit pixel, bottom first.
  std::vector<Band> bands() const {
    std::vector<unsigned char> pixels(size_t(Width) * Height * 4);
    glReadPixels(0, 0, Width, Height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    std::vector<Band> result;
    bool open = false;
    for (int row = 0; row < Height; ++row) {
      int left = Width, right = -1;
      for (int column = 0; column < Width; ++column) {
        if (pixels[(size_t(row) * Width + column) * 4] > 0) {
          left = std::min(left, column);
          right = std::max(right, column);
        }
      }
      if (right < 0) {
        open = false;
        continue;
      }
      if (!open) result.push_back({row, row, left, right});
      Band& band = result.back();
      band.top = row;
      band.left = std::min(band.left, left);
      band.right = std::max(band.right, right);
      open = true;
    }
    return result;
  }

private:
  GLuint texture = 0, framebuffer = 0;
};

// Where freeglut puts a run of n glyphs 'x' drawn from raster position (x, y): measured once,
// so the expectations hold for whatever metrics the font has.
Band measure(TextTarget& target, int x, int y, int n) {
  target.clear();
  glRasterPos2i(x, y);
  for (int i = 0; i < n; ++i) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, 'x');
  std::vector<Band> found = target.bands();
  target.clear();
  return found.size() == 1 ? found[0] : Band{-1, -1, -1, -1};
}

struct DrawCase {
  const char* name;
  int maxLines;
  std::string text;
  // Each expected line: the y of its raster position and how many glyphs 'x' it holds. The
  // x of every raster position is 4 + 1.
  std::vector<std::pair<int, int>> lines;
};

std::ostream& operator<<(std::ostream& out, const DrawCase& c) { return out << c.name; }

// Text drawn at x 4, y 40.
const DrawCase drawCases[] = {
    {"NoLimitIsOneRun", 0, "x\nxx", {{44, 3}}},
    {"OneLineIsOneRun", 1, "x\nxx", {{44, 3}}},
    {"NegativeIsOneRun", -3, "xx", {{44, 2}}},
    {"ThreeLinesFromTheTop", 3, "x\nxx", {{76, 1}, {60, 2}}},
    {"RunOfNewlinesIsOneBreakAndDrawingStops", 2, "x\n\n\nxx\nxxx\n", {{60, 1}, {44, 2}}},
    {"LeadingNewlineGivesAnEmptyFirstLine", 3, "\nx", {{60, 1}}},
    {"LastLineWithoutNewline", 4, "x\nxx\nxxx", {{92, 1}, {76, 2}, {60, 3}}},
    {"BytesAbove127DrawNothing", 0, "x\xC3\xA9x", {{44, 2}}},
    {"ControlCodesDoNotAdvance", 0, "x\t\rx", {{44, 2}}},
    {"EmptyText", 5, "", {}},
};

class DrawText : public ::testing::TestWithParam<DrawCase> {};

TEST_P(DrawText, PutsEachLineAtItsRasterPosition) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "freeglut needs an X display";
  velmora::test::GLTestContext context;
  TextTarget target;
  ASSERT_TRUE(target.complete());

  const DrawCase& c = GetParam();
  Utils::DrawText(4, 40, c.maxLines, c.text);
  std::vector<Band> drawn = target.bands();

  std::vector<Band> expected;
  for (auto it = c.lines.rbegin(); it != c.lines.rend(); ++it)
    expected.push_back(measure(target, 5, it->first, it->second));
  EXPECT_EQ(drawn, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawText, ::testing::ValuesIn(drawCases), velmora::test::NamedBy(&DrawCase::name));

TEST(DrawTextLists, SecondCallReusesTheGlyphListsAndSetsOnlyListBaseAndRasterPosition) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "freeglut needs an X display";
  velmora::test::GLTestContext context;
  TextTarget target;
  Utils::DrawText(4, 40, 0, "x");
  GLint base = 0;
  glGetIntegerv(GL_LIST_BASE, &base);
  ASSERT_NE(base, 0);
  EXPECT_TRUE(glIsList(GLuint(base + 'x')));
  EXPECT_TRUE(glIsList(GLuint(base + 127)));

  GLuint next = glGenLists(1);
  target.clear();
  Utils::DrawText(10, 10, 0, "x");
  GLint again = 0;
  glGetIntegerv(GL_LIST_BASE, &again);
  EXPECT_EQ(again, base);
  EXPECT_GT(next, GLuint(base + 127));
  std::vector<Band> drawn = target.bands();
  EXPECT_EQ(drawn, std::vector<Band>{measure(target, 11, 14, 1)});
}

TEST(DrawTextWithoutDisplay, DrawsNothingAndKeepsTheProcessAlive) {
  unsetenv("DISPLAY");
  velmora::test::GLTestContext context;
  TextTarget target;
  ASSERT_TRUE(target.complete());
  for (int maxLines : {0, 3}) Utils::DrawText(4, 40, maxLines, "xx\nxx");
  EXPECT_TRUE(target.bands().empty());
  EXPECT_EQ(glutGet(GLUT_INIT_STATE), 0);
}

}  // namespace
