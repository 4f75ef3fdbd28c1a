// The effect authors' guide, docs/scripting.md, held to what the build does: the build tools it
// sends authors to answer --help, it shows the example effect as the files hold it, and its
// commands, run as they stand, make a bundle and a module that render the picture it describes.
#include "HostTestSupport.h"
#include "ImageFiles.h"
#include "ParamNames.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

const fs::path SourceDir = VELMORA_SOURCE_DIR;
const fs::path Example = SourceDir / "docs" / "example" / "duotone";

std::string Text(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string Guide() { return Text(SourceDir / "docs" / "scripting.md"); }

// The text of the first fenced block after the line that holds marker; empty when there is none.
std::string BlockAfter(const std::string& text, const std::string& marker) {
  const size_t at = text.find(marker);
  const size_t fence = at == std::string::npos ? at : text.find("\n```", at);
  const size_t start = fence == std::string::npos ? fence : text.find('\n', fence + 1);
  const size_t end = start == std::string::npos ? start : text.find("\n```", start);
  return end == std::string::npos ? std::string() : text.substr(start + 1, end - start);
}

// ---- The tools' help ----------------------------------------------------------------------------

struct Tool {
  const char* name;
  std::string path;
};

void PrintTo(const Tool& tool, std::ostream* os) { *os << tool.name; }

class BuildTools : public ::testing::TestWithParam<Tool> {};

TEST_P(BuildTools, AnswerHelpWithTheirUsageOnStandardOutput) {
  const Tool& tool = GetParam();
  std::string out;
  // In a subshell of its own, standard error goes nowhere: only standard output is read.
  EXPECT_EQ(RunCommand("(" + tool.path + " --help 2>/dev/null)", out), 0) << out;
  EXPECT_EQ(out.rfind(std::string("usage: ") + tool.name + " ", 0), 0u) << out;
  EXPECT_NE(out.find("-h, --help"), std::string::npos) << out;
  // Without arguments the usage is an error's, on standard error alone.
  EXPECT_EQ(RunCommand("(" + tool.path + " 2>/dev/null)", out), 2);
  EXPECT_EQ(out, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, BuildTools,
                         ::testing::Values(Tool{"velmora-pipl", VELMORA_PIPL_TOOL},
                                           Tool{"velmora-rc", VELMORA_RC_TOOL}),
                         NamedBy(&Tool::name));

// ---- The example ----------------------------------------------------------------------------------

TEST(Guide, ShowsTheExampleEffectAsItsFilesHoldIt) {
  const std::string guide = Guide();
  for (const auto& [file, language] : {std::pair{"fx.js", "js"}, {"duotone.frag", "glsl"}, {"config.xml", "xml"}}) {
    const std::string shown = "`" + std::string(file) + "`:\n\n```" + language + "\n" + Text(Example / file) + "```\n";
    EXPECT_NE(guide.find(shown), std::string::npos) << file << " is not shown as it is";
  }
}

// One pixel of an 8-bit picture, R, G, B, A.
struct Rgba {
  int c[4];
};

Rgba At(const std::vector<uint8_t>& pixels, size_t i) {
  return {{pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2], pixels[4 * i + 3]}};
}

// What Duotone makes of a pixel at its default Amount (100): the colour between dark and light at
// the pixel's luminance; alpha kept.
Rgba Duotone(const Rgba& in, const double dark[3], const double light[3]) {
  const double l = (0.2126 * in.c[0] + 0.7152 * in.c[1] + 0.0722 * in.c[2]) / 255.0;
  Rgba out{{0, 0, 0, in.c[3]}};
  for (int k = 0; k < 3; ++k) {
    out.c[k] = int(std::lround(dark[k] + l * (light[k] - dark[k])));
  }
  return out;
}

// Every pixel within one step of what Duotone makes of the input's; the first that is not, told.
std::string Mismatch(const std::vector<uint8_t>& input, const std::vector<uint8_t>& output, const double dark[3],
                     const double light[3]) {
  if (output.size() != input.size()) return "sizes differ";
  for (size_t i = 0; i < input.size() / 4; ++i) {
    const Rgba want = Duotone(At(input, i), dark, light);
    const Rgba got = At(output, i);
    for (int k = 0; k < 4; ++k) {
      if (std::abs(got.c[k] - want.c[k]) > 1) {
        std::ostringstream text;
        text << "pixel " << i << " channel " << k << ": " << got.c[k] << ", wanted " << want.c[k];
        return text.str();
      }
    }
  }
  return "";
}

std::vector<uint8_t> Picture(const fs::path& file, int& width, int& height) {
  width = height = 0;
  return DecodePng(ReadFile(file), width, height);
}

// The guide's commands run where they expect to be: a folder with the build under build/release
// (a copy of the bundle, which the commands copy again; the tools and the module as the build
// made them, only read) and the repository's docs/ and samples/.
class GuideExample : public ::testing::Test {
protected:
  void SetUp() override {
    const fs::path build = fs::path(VelmoraTool()).parent_path().parent_path();
    const fs::path release = root.path() / "build" / "release";
    fs::create_directories(release);
    fs::create_directory_symlink(build / "tools", release / "tools");
    fs::create_directory_symlink(fs::path(BuiltModule()).parent_path(), release / "AEVelmora2");
    fs::copy(BuiltBundle(), release / "Zarvel.plugin", fs::copy_options::recursive);
    fs::create_directory_symlink(SourceDir / "docs", root.path() / "docs");
    fs::create_directory_symlink(SourceDir / "samples", root.path() / "samples");
  }

  TempDir root;
};

TEST_F(GuideExample, CommandsMakePluginsThatRenderThePictureItDescribes) {
  const std::string guide = Guide();
  const std::string commands = BlockAfter(guide, "runs this block as it stands");
  ASSERT_NE(commands, "");
  WriteFile(root.path() / "commands.sh", Bytes(commands));
  std::string out;
  ASSERT_EQ(RunCommand("cd '" + root.path().string() + "' && bash -e commands.sh", out), 0) << out;

  // What the guide shows of velmora info.
  std::istringstream shown(BlockAfter(guide, "finds these lines in what velmora info printed"));
  int lines = 0;
  for (std::string line; std::getline(shown, line); ++lines)
    EXPECT_NE(out.find(line + "\n"), std::string::npos) << "not printed: " << line << "\n" << out;
  EXPECT_EQ(lines, 7);

  // The photograph in two colours, the same from the bundle and from the module.
  const fs::path made = root.path() / "build" / "duotone";
  int w = 0, h = 0, mw = 0, mh = 0, iw = 0, ih = 0;
  const std::vector<uint8_t> bundle = Picture(made / "astronaut.png", w, h);
  const std::vector<uint8_t> module = Picture(made / "astronaut-aex.png", mw, mh);
  const std::vector<uint8_t> input = Picture(Sample("astronaut.png"), iw, ih);
  EXPECT_EQ(w, 512);
  EXPECT_EQ(h, 512);
  EXPECT_EQ(iw, w);
  EXPECT_EQ(ih, h);
  EXPECT_EQ(module, bundle);
  const double dark[3] = {20, 30, 90}, light[3] = {255, 220, 120}, black[3] = {0, 0, 0};
  EXPECT_EQ(Mismatch(input, bundle, dark, light), "");

  // Dark set to black on the command line lays it from black to Light: over black, white, a colour
  // and half-transparent grey.
  const std::vector<uint8_t> small = {0, 0, 0, 255, 255, 255, 255, 255, 200, 100, 50, 255, 128, 128, 128, 128};
  WriteFile(root.path() / "small.png", PngBytes(4, 1, 4, small));
  const fs::path fromBlackFile = root.path() / "black.png";
  ASSERT_EQ(
      RunCommand(VelmoraTool() + " render " + (made / "Duotone.plugin").string() + " --in " +
                     (root.path() / "small.png").string() + " --out " + fromBlackFile.string() + " --param Dark=0,0,0",
                 out),
      0)
      << out;
  const std::vector<uint8_t> fromBlack = Picture(fromBlackFile, w, h);
  EXPECT_EQ(Mismatch(small, fromBlack, black, light), "");
  ASSERT_EQ(fromBlack.size(), small.size());
  EXPECT_EQ(std::vector<uint8_t>(fromBlack.begin(), fromBlack.begin() + 8),
            std::vector<uint8_t>({0, 0, 0, 255, 255, 220, 120, 255}));
}

}  // namespace
}  // namespace velmora::test
