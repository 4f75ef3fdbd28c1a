#include "ParamNames.h"
#include "PluginTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace velmora::test {
namespace {

// Counts its draws in a parameter and renders the named shader from the input into the
// instance's render target.
std::string DrawingScript(const std::string& shader) {
  return "var draws, shader;\n"
         "function setup() {\n"
         "  draws = QV_initParam('draws', QV_Type.FLOAT);\n"
         "  shader = QV_initShader('" +
         shader +
         "');\n"
         "}\n"
         "function draw() {\n"
         "  QV_setParamValue(draws, QV_getParamValue(draws) + 1);\n"
         "  QV_setShaderParamVal(shader, 'sInput0', QV_getSequenceTexture());\n"
         "  QV_renderShader(shader, QV_getSequenceRT(), false);\n"
         "}\n";
}

class Rendering : public PluginTest {
protected:
  // One frame as the adapter renders it, 8 bits per channel: input upload, render, read-back.
  std::vector<uint8_t> Frame(std::vector<uint8_t> input, unsigned width, unsigned height, long rowBytes) {
    FrameLockGuard lock(plugin);
    plugin.grabIntoTexture(AEVelmora2::InputIndex, input.data(), width, height, 8, rowBytes);
    plugin.render(0.0, width, height, 8, 1.0f);
    auto* pixels = static_cast<const uint8_t*>(plugin.grabResultBegin());
    std::vector<uint8_t> out;
    if (pixels) out.assign(pixels, pixels + size_t(width) * height * 4);
    plugin.grabResultEnd(const_cast<uint8_t*>(pixels));
    return out;
  }
};

class ShaderErrors : public Rendering, public ::testing::WithParamInterface<bool> {};

TEST_P(ShaderErrors, SkipDrawAndStillCountTowardsTheFlip) {
  if (!GetParam()) unsetenv("DISPLAY");
  ASSERT_TRUE(SetUpScript(DrawingScript("broken"), {Member("broken.frag", BrokenShader)}));
  const std::string errors = plugin.getErrorText();
  EXPECT_EQ(errors.rfind("Shader \"broken\"\n", 0), 0u) << errors;

  void* instance = NewInstance();
  plugin.setSequenceData(instance);
  AEVelmora2::s_count = 0;
  const std::vector<uint8_t> input(4 * 4 * 4, 90);
  for (int frame = 1; frame <= 4; ++frame) {
    std::vector<uint8_t> out = Frame(input, 4, 4, 16);
    EXPECT_EQ(AEVelmora2::s_count, uint32_t(frame));
    // The error text never reaches the instance's render target.
    ASSERT_EQ(out.size(), input.size());
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
  }
  Frame(input, 4, 4, 16);
  EXPECT_EQ(AEVelmora2::s_count, 0u);
  EXPECT_EQ(Value("draws"), 0.0f);

  // A render without an instance does not count.
  plugin.setSequenceData(nullptr);
  {
    FrameLockGuard lock(plugin);
    plugin.render(0.0, 4, 4, 8, 1.0f);
  }
  EXPECT_EQ(AEVelmora2::s_count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Display, ShaderErrors, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDisplay" : "WithoutDisplay"; });

struct Layout {
  const char* name;
  unsigned width, height;
  long rowBytes;
};

class InputRoundTrip : public Rendering, public ::testing::WithParamInterface<Layout> {};

TEST_P(InputRoundTrip, PassShaderGivesTheInputBack) {
  ASSERT_TRUE(SetUpScript(DrawingScript("pass"), {Member("pass.frag", PassShader)}));
  plugin.setSequenceData(NewInstance());

  const Layout& l = GetParam();
  std::vector<uint8_t> input(size_t(l.rowBytes) * l.height, 0xEE);  // padding stays 0xEE
  std::vector<uint8_t> expected;
  for (unsigned y = 0; y < l.height; ++y)
    for (unsigned x = 0; x < l.width * 4; ++x) {
      const uint8_t v = uint8_t(7 * y + 3 * x + 1);
      input[y * size_t(l.rowBytes) + x] = v;
      expected.push_back(v);
    }
  AEVelmora2::s_count = 0;
  EXPECT_EQ(Frame(input, l.width, l.height, l.rowBytes), expected);
  EXPECT_EQ(Value("draws"), 1.0f);
  EXPECT_EQ(AEVelmora2::s_count, 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, InputRoundTrip,
                         ::testing::Values(Layout{"Packed", 3, 2, 12}, Layout{"PaddedRows", 3, 2, 20},
                                           Layout{"OneRow", 5, 1, 20}, Layout{"Tall", 1, 6, 8}),
                         NamedBy(&Layout::name));

TEST_F(Rendering, HostRowsShorterThanTheFrameAreNeverRead) {
  ASSERT_TRUE(SetUpScript(DrawingScript("pass"), {Member("pass.frag", PassShader)}));
  plugin.setSequenceData(NewInstance());
  for (long rowBytes : {12L, 1L, -16L}) {
    // Exactly the bytes the host's rows span; a reader trusting the width would run past them.
    std::vector<uint8_t> input(size_t(std::labs(rowBytes)) * 4, 0x55);
    std::vector<uint8_t> out = Frame(input, 4, 4, rowBytes);
    ASSERT_EQ(out.size(), 4u * 4 * 4) << rowBytes;
    for (uint8_t v : out) EXPECT_NE(v, 0x55);
  }
}

TEST_F(Rendering, NoResultWithoutAnInstanceRenderTarget) {
  ASSERT_TRUE(SetUpScript(DrawingScript("pass"), {Member("pass.frag", PassShader)}));
  FrameLockGuard lock(plugin);
  plugin.setSequenceData(NewInstance());
  EXPECT_EQ(plugin.grabResultBegin(), nullptr);
  plugin.grabResultEnd(nullptr);
}

std::string ReadText(const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The packaged effect: with its grade, vignette and glow at zero the two passes give the layer
// back; at full amount a grey pixel takes the tint's colour through its luminance.
TEST_F(Rendering, ZarvelGradesInTheTint) {
  const std::filesystem::path effect = VELMORA_EFFECTS_DIR "/zarvel";
  std::vector<ArchiveMember> members;
  for (const char* file : {"fx.js", "config.xml", "zarvel_tone.frag", "zarvel_glow.frag"})
    members.push_back(Member(file, ReadText(effect / file)));
  ASSERT_TRUE(SetUpBundle(members));
  EXPECT_EQ(plugin.getErrorText(), "");
  EXPECT_EQ(plugin.getString(AGEP_ID), "Zarvel");
  EXPECT_EQ(plugin.getVersion(), 1u | (2u << 6) | (0u << 14) | (3u << 30));
  plugin.setSequenceData(NewInstance());

  auto set = [&](const char* name, float v) {
    Parameter::Value value{};
    value.f[0] = v;
    plugin.setParam(Index(name), value);
  };
  set("vignette", 0.0f);
  set("glow", 0.0f);
  set("amount", 0.0f);
  // Host order: alpha, red, green, blue.
  const std::vector<uint8_t> input = {255, 200, 100, 50, 128, 0, 255, 0, 255, 128, 128, 128, 0, 10, 20, 30};
  std::vector<uint8_t> out = Frame(input, 2, 2, 8);
  ASSERT_EQ(out.size(), input.size());
  // The read-back is bottom row first, and the last pass flips: the rows come back swapped.
  for (size_t row = 0; row < 2; ++row)
    for (size_t i = 0; i < 8; ++i) EXPECT_NEAR(out[(1 - row) * 8 + i], input[row * 8 + i], 1) << row << " " << i;

  // Mid grey (luminance 128/255) under the tint (255, 170, 100) rises towards it; alpha stays.
  set("amount", 100.0f);
  out = Frame(input, 2, 2, 8);
  const uint8_t* grey = &out[0 * 8 + 0];  // the first pixel of the bottom row: input pixel 2
  const float l = 128 / 255.0f;
  const float tint[3] = {1.0f, 170 / 255.0f, 100 / 255.0f};
  EXPECT_EQ(grey[0], 255);
  for (int c = 0; c < 3; ++c) {
    const float graded = 1.0f - 2.0f * (1.0f - l) * (1.0f - tint[c]);
    EXPECT_NEAR(grey[1 + c], std::lround(graded * 255.0f), 2) << c;
  }
}

}  // namespace
}  // namespace velmora::test
