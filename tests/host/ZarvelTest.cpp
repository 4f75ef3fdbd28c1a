// The packaged effect, as the build made its plug-in, in the host of our own: what it declares, the
// UI state it keeps, the frame that grows its output, its reduced palettes, and its files read
// from the working folder when there is no archive.
#include "HostTestSupport.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <set>

namespace velmora::test {
namespace {

class Zarvel : public HostTest {
protected:
  void Begin(HostOptions options = {}) {
    Start(BuiltPlugin(), options);
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  }
  PF_ParamIndex Index(const char* name) {
    const PF_ParamIndex i = host->findParam(name);
    EXPECT_GT(i, 0) << name;
    return i;
  }
};

// Version 1.2.0 stage 3, deep and float colour, SmartFX; parameters of several kinds.
TEST_F(Zarvel, DeclaresItsVersionFlagsAndParameters) {
  Begin();
  const hostsim::Records r = host->records();
  EXPECT_EQ(r.version, 0x00090600u);
  EXPECT_EQ(r.outFlags, 0x06008005u);
  EXPECT_EQ(r.outFlags2, 0x1400u);
  std::vector<std::pair<std::string, PF_ParamType>> declared;
  for (const hostsim::DeclaredParam& p : r.params) declared.emplace_back(p.name, p.def.param_type);
  EXPECT_EQ(declared, (std::vector<std::pair<std::string, PF_ParamType>>{{"Amount", PF_Param_FLOAT_SLIDER},
                                                                         {"Tint", PF_Param_COLOR},
                                                                         {"Hue Turn", PF_Param_ANGLE},
                                                                         {"Vignette", PF_Param_FLOAT_SLIDER},
                                                                         {"Vignette Offset", PF_Param_POINT},
                                                                         {"Glow", PF_Param_FLOAT_SLIDER},
                                                                         {"Frame", PF_Param_CHECKBOX},
                                                                         {"Border Width", PF_Param_FLOAT_SLIDER},
                                                                         {"Border Colour", PF_Param_COLOR},
                                                                         {"Palette", PF_Param_POPUP},
                                                                         {"Dither", PF_Param_CHECKBOX}}));
  // Colours are declared in bytes as the script gives them.
  const PF_Pixel tint = r.params[1].def.u.cd.dephault;
  EXPECT_EQ(std::vector<int>({tint.red, tint.green, tint.blue, tint.alpha}), std::vector<int>({255, 170, 100, 255}));
}

// The border's controls are off while the frame is, and dithering while the palette is full.
TEST_F(Zarvel, KeepsItsControlsEnabledAsTheyApply) {
  Begin();
  auto disabled = [&](const char* name) { return (host->param(Index(name))->ui_flags & PF_PUI_DISABLED) != 0; };
  EXPECT_TRUE(disabled("Border Width"));
  EXPECT_TRUE(disabled("Border Colour"));
  EXPECT_TRUE(disabled("Dither"));
  ASSERT_TRUE(host->setCheckbox(Index("Frame"), true));
  ASSERT_TRUE(host->setPopup(Index("Palette"), 3));
  ASSERT_EQ(host->updateParamsUI(instance), PF_Err_NONE);
  EXPECT_FALSE(disabled("Border Width"));
  EXPECT_FALSE(disabled("Border Colour"));
  EXPECT_FALSE(disabled("Dither"));
}

class ZarvelPaths : public Zarvel, public ::testing::WithParamInterface<int> {};

// The frame grows the output by the border on each side, on every path; the border has its colour
// and the layer sits inside it.
TEST_P(ZarvelPaths, FrameGrowsTheOutput) {
  HostOptions options;
  options.app = GetParam() == 2 ? App::Premiere : App::AfterEffects;
  Begin(options);
  ASSERT_TRUE(host->setCheckbox(Index("Frame"), true));
  ASSERT_TRUE(host->setFloat(Index("Border Width"), 5));
  ASSERT_TRUE(host->setColor(Index("Border Colour"), PF_PixelFloat{1.0f, 0.0f, 0.0f, 1.0f}));
  ASSERT_TRUE(host->setFloat(Index("Glow"), 0));
  World input(16, 12, 8);
  std::vector<uint8_t> grey(16 * 12 * 4, 128);
  input.setPixels(grey);
  FrameSettings settings;
  settings.smart = GetParam() == 1;
  Frame frame(*host, instance, input, settings);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  ASSERT_EQ(frame.output->width(), 26);
  ASSERT_EQ(frame.output->height(), 22);
  const uint8_t* corner = frame.output->row(0);
  EXPECT_EQ(std::vector<int>(corner, corner + 4), std::vector<int>({255, 0, 0, 255}));
  const uint8_t* centre = frame.output->row(11) + 13 * 4;
  EXPECT_EQ(centre[0], 128);  // the layer's alpha
  EXPECT_NE(std::vector<int>(centre + 1, centre + 4), std::vector<int>({0, 0, 255}));
}

INSTANTIATE_TEST_SUITE_P(Paths, ZarvelPaths, ::testing::Values(0, 1, 2), [](const auto& info) {
  return std::string(info.param == 0 ? "AfterEffects" : info.param == 1 ? "SmartFX" : "Premiere");
});

// A palette of 8 colours leaves at most 8 colours in the frame, with and without dithering.
TEST_F(Zarvel, PalettesReduceTheColours) {
  Begin();
  ASSERT_TRUE(host->setPopup(Index("Palette"), 4));  // 8 colours
  auto input = PatternWorld(24, 16, 8);
  for (bool dither : {false, true}) {
    ASSERT_TRUE(host->setCheckbox(Index("Dither"), dither));
    ASSERT_TRUE(host->setFloat(Index("Glow"), 0));
    Frame frame(*host, instance, *input);
    ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
    std::set<uint32_t> colours;
    const std::vector<uint8_t> px = frame.output->pixels();
    for (size_t i = 0; i < px.size(); i += 4)
      colours.insert(uint32_t(px[i + 1]) << 16 | uint32_t(px[i + 2]) << 8 | px[i + 3]);
    EXPECT_LE(colours.size(), 8u) << dither;
    EXPECT_GE(colours.size(), 2u) << dither;
  }
}

struct TwoLevelCase {
  int bpc;
  bool dither;
};

void PrintTo(const TwoLevelCase& c, std::ostream* os) { *os << c.bpc << (c.dither ? " dithered" : " plain"); }

class ZarvelTwoLevels : public Zarvel, public ::testing::WithParamInterface<TwoLevelCase> {};

// Two levels split the frame into black and white, with and without dithering, at every depth:
// every pixel is one or the other, and both appear.
TEST_P(ZarvelTwoLevels, GiveBlackAndWhite) {
  Begin();
  ASSERT_TRUE(host->setPopup(Index("Palette"), 7));  // Two Levels
  ASSERT_TRUE(host->setCheckbox(Index("Dither"), GetParam().dither));
  ASSERT_TRUE(host->setFloat(Index("Glow"), 0));
  auto input = PatternWorld(24, 16, GetParam().bpc);
  Frame frame(*host, instance, *input);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  const double white = GetParam().bpc == 8 ? 255 : GetParam().bpc == 16 ? 32768 : 1;
  // Float frames keep the last pass's filtering, a few units of the last place away from 0 and 1.
  auto near = [&](double v, double level) { return std::abs(v - level) <= white * 1e-5; };
  const std::vector<double> channels = Channels(*frame.output);
  size_t blacks = 0, whites = 0, others = 0;
  for (size_t i = 0; i < channels.size(); i += 4) {
    auto all = [&](double level) {
      return near(channels[i + 1], level) && near(channels[i + 2], level) && near(channels[i + 3], level);
    };
    ++(all(0) ? blacks : all(white) ? whites : others);
  }
  EXPECT_EQ(others, 0u);
  EXPECT_GT(blacks, 0u);
  EXPECT_GT(whites, 0u);
}

INSTANTIATE_TEST_SUITE_P(Depths, ZarvelTwoLevels,
                         ::testing::Values(TwoLevelCase{8, false}, TwoLevelCase{8, true}, TwoLevelCase{16, false},
                                           TwoLevelCase{16, true}, TwoLevelCase{32, false}, TwoLevelCase{32, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.bpc) + (info.param.dither ? "Dithered" : "Plain");
                         });

class ZarvelLooseFiles : public Zarvel, public ::testing::WithParamInterface<bool> {};

// Without an archive (none, or an empty one) the effect's files are read from the working folder,
// its shaders too: the frame is the one the built plug-in renders from its archive.
TEST_P(ZarvelLooseFiles, RenderAsTheArchiveDoes) {
  namespace fs = std::filesystem;
  const fs::path folder = dir.path() / "effect";
  fs::create_directories(folder);
  for (const fs::directory_entry& file : fs::directory_iterator(VELMORA_ZARVEL_EFFECT)) {
    const fs::path ext = file.path().extension();
    if (ext == ".js" || ext == ".xml" || ext == ".frag") fs::copy_file(file.path(), folder / file.path().filename());
  }
  const fs::path in = dir.path() / "in.png";
  {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < 32 * 24 * 3; ++i) pixels.push_back(uint8_t(i * 7 % 256));
    auto out = OIIO::ImageOutput::create(in.string());
    ASSERT_TRUE(out && out->open(in.string(), OIIO::ImageSpec(32, 24, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close());
  }
  const std::string loose = PluginWithArchive(GetParam() ? std::optional(std::vector<uint8_t>()) : std::nullopt);
  auto render = [&](const std::string& plugin, const fs::path& out) {
    std::string output;
    EXPECT_EQ(RunCommand("cd '" + folder.string() + "' && " + VelmoraTool() + " render '" + plugin + "' --in '" +
                             in.string() + "' --out '" + out.string() + "' --param Frame=on --param 'Border Width=3'",
                         output),
              0)
        << output;
    return fs::exists(out) ? ReadFile(out) : std::vector<uint8_t>();
  };
  const std::vector<uint8_t> archived = render(BuiltPlugin(), dir.path() / "archived.png");
  ASSERT_FALSE(archived.empty());
  EXPECT_EQ(render(loose, dir.path() / "loose.png"), archived);
}

INSTANTIATE_TEST_SUITE_P(Archives, ZarvelLooseFiles, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "EmptyArchive" : "NoArchive"); });

}  // namespace
}  // namespace velmora::test
