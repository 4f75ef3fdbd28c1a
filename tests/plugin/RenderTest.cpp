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
         "  shader = QV_initShader('" + shader + "');\n"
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
                         [](const auto& info) { return std::string(info.param.name); });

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

// The packaged effect: luminance tinted and mixed with the layer by the amount.
TEST_F(Rendering, ZarvelTintsTheLuminance) {
  const std::filesystem::path effect = VELMORA_EFFECTS_DIR "/zarvel";
  ASSERT_TRUE(SetUpBundle({Member("fx.js", ReadText(effect / "fx.js")),
                           Member("config.xml", ReadText(effect / "config.xml")),
                           Member("zarvel.frag", ReadText(effect / "zarvel.frag"))}));
  EXPECT_EQ(plugin.getErrorText(), "");
  EXPECT_EQ(plugin.getString(AGEP_ID), "Zarvel");
  EXPECT_EQ(plugin.getVersion(), 1u | (2u << 6) | (3u << 30));
  plugin.setSequenceData(NewInstance());

  // Host order: alpha, red, green, blue.
  const std::vector<uint8_t> input = {255, 200, 100, 50, 128, 0, 255, 0};
  const float tint[3] = {1.0f, 0.6f, 0.2f};
  for (float amount : {50.0f, 0.0f, 100.0f}) {
    Parameter::Value v{};
    v.f[0] = amount;
    plugin.setParam(Index("amount"), v);
    std::vector<uint8_t> out = Frame(input, 2, 1, 8);
    ASSERT_EQ(out.size(), input.size());
    for (int pixel = 0; pixel < 2; ++pixel) {
      const uint8_t* in = &input[pixel * 4];
      const float l = (0.2126f * in[1] + 0.7152f * in[2] + 0.0722f * in[3]) / 255.0f;
      EXPECT_EQ(out[pixel * 4], in[0]);
      for (int c = 0; c < 3; ++c) {
        const float mixed = (in[1 + c] / 255.0f) * (1 - amount / 100) + l * tint[c] * (amount / 100);
        EXPECT_NEAR(out[pixel * 4 + 1 + c], std::lround(mixed * 255.0f), 1) << amount << " " << pixel << " " << c;
      }
    }
  }
}

}  // namespace
}  // namespace velmora::test
