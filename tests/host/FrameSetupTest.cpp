// Frame set-up: the output size and origin FRAME_SETUP answers, with the ratio scaling of
// downsampling and pixel aspect; extents no host can make; and frames whose records do not fit
// together, which the render path refuses instead of writing or reading outside a world.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <cstring>

namespace velmora::test {
namespace {

// The output extent is the Extent parameter's value; (0, 0) keeps the layer's size.
const char* const ExtentScript =
    "var extent, shader;\n"
    "function setup() {\n"
    "  extent = QV_initParam('extent', QV_Type.POINT2D, 'Extent');\n"
    "  QV_setParamValue(extent, [0, 0]);\n"
    "  shader = QV_initShader('pass');\n"
    "}\n"
    "function preRender(w, h) { var e = QV_getParamValue(extent); QV_setOutputExtent(e[0], e[1]); }\n"
    "function draw() {\n"
    "  QV_setShaderParamVal(shader, 'sInput0', QV_getSequenceTexture());\n"
    "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
    "}\n";

// No output size: FRAME_SETUP leaves the host's.
const uint32_t Untouched = 0;

struct SetupCase {
  const char* name;
  App app;
  A_long worldWidth, worldHeight;
  A_long layerWidth, layerHeight;  // the in-data's layer size; 0: the world's at full resolution
  PF_RationalScale dx, dy, par;
  double extentX, extentY;
  // The answer: Untouched where FRAME_SETUP leaves the host's value.
  uint32_t width, height;
  A_long originX, originY;
  uint32_t frameWidth, frameHeight;  // Premiere's frame data
};

void PrintTo(const SetupCase& c, std::ostream* os) { *os << c.name; }

class FrameSetupAnswers : public HostTest, public ::testing::WithParamInterface<SetupCase> {};

TEST_P(FrameSetupAnswers, SizeOriginAndFrameData) {
  const SetupCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  SetUpEffect(ExtentScript, {ShaderMember("pass", PassShader)}, options);
  ASSERT_TRUE(host->setPoint(host->findParam("Extent"), c.extentX, c.extentY));
  World input(c.worldWidth, c.worldHeight, 8);
  FrameSettings settings;
  settings.downsampleX = c.dx;
  settings.downsampleY = c.dy;
  settings.pixelAspect = c.par;
  Frame frame(*host, instance, input, settings);
  if (c.layerWidth)
    frame.adjust = [&](PF_InData& in) {
      in.width = c.layerWidth;
      in.height = c.layerHeight;
    };
  ASSERT_EQ(frame.frameSetup(), PF_Err_NONE) << frame.error;
  const PF_OutData& out = frame.setupAnswer;
  if (c.width == Untouched) {
    EXPECT_EQ(out.width, c.worldWidth);
    EXPECT_EQ(out.height, c.worldHeight);
    EXPECT_EQ(out.origin.h, 0);
    EXPECT_EQ(out.origin.v, 0);
  } else {
    EXPECT_EQ(uint32_t(out.width), c.width);
    EXPECT_EQ(uint32_t(out.height), c.height);
    EXPECT_EQ(out.origin.h, c.originX);
    EXPECT_EQ(out.origin.v, c.originY);
  }
  if (c.app == App::Premiere) {
    const std::vector<uint8_t> data = host->handleBytes(frame.frameData);
    ASSERT_EQ(data.size(), 8u);
    uint32_t size[2];
    std::memcpy(size, data.data(), sizeof size);
    EXPECT_EQ(size[0], c.frameWidth);
    EXPECT_EQ(size[1], c.frameHeight);
  } else {
    EXPECT_EQ(frame.frameData, nullptr);
  }
  EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
  EXPECT_EQ(frame.frameData, nullptr);
}

constexpr PF_RationalScale Full{1, 1}, Half{1, 2}, Wide{2, 1}, FourThirds{4, 3};

INSTANTIATE_TEST_SUITE_P(Cases, FrameSetupAnswers,
                         ::testing::Values(
                             // At full resolution an extent the script keeps is every size exactly, odd ones included.
                             SetupCase{"AfterEffectsKeepsOddSizes", App::AfterEffects, 1921, 1081, 0, 0, Full, Full,
                                       Full, 0, 0, Untouched, 0, 0, 0, 0, 0},
                             SetupCase{"PremiereKeepsOddSizes", App::Premiere, 1921, 1081, 0, 0, Full, Full, Full, 0, 0,
                                       Untouched, 0, 0, 0, 1921, 1081},
                             SetupCase{"AfterEffectsGrows", App::AfterEffects, 100, 50, 0, 0, Full, Full, Full, 141, 71,
                                       141, 71, 20, 10, 0, 0},
                             SetupCase{"AfterEffectsShrinks", App::AfterEffects, 100, 50, 0, 0, Full, Full, Full, 60,
                                       31, 60, 31, -20, -10, 0, 0},
                             SetupCase{"AfterEffectsWidePixels", App::AfterEffects, 100, 50, 0, 0, Full, Full, Wide,
                                       120, 50, 240, 50, 70, 0, 0, 0},
                             // The layer's world is already at half resolution: an unchanged extent stays as it is.
                             SetupCase{"AfterEffectsHalfResolutionKeeps", App::AfterEffects, 960, 540, 0, 0, Half, Half,
                                       Full, 0, 0, Untouched, 0, 0, 0, 0, 0},
                             SetupCase{"PremiereHalfResolutionKeeps", App::Premiere, 960, 540, 0, 0, Half, Half, Full,
                                       0, 0, Untouched, 0, 0, 0, 960, 540},
                             // 1500 x 200 at half resolution with 4/3 pixels: 1000 x 100, centred at (180, -85).
                             SetupCase{"PremiereScalesTheExtent", App::Premiere, 960, 540, 960, 540, Half, Half,
                                       FourThirds, 1500, 200, 1000, 100, 180, -85, 1000, 100},
                             // A smaller extent keeps the output; the frame data hold the frame.
                             SetupCase{"PremiereSmallerFrame", App::Premiere, 192, 108, 0, 0, Full, Full, Full, 150,
                                       100, Untouched, 0, 0, 0, 150, 100},
                             // The engine's bound holds for the frame, not for the extent asked at full resolution:
                             // 10000 x 10000 is beyond it, half of it is not.
                             SetupCase{"PremiereHalvesAnExtentBeyondTheBound", App::Premiere, 960, 540, 0, 0, Half,
                                       Half, Full, 10000, 10000, 5000, 5000, 2020, 2230, 5000, 5000},
                             SetupCase{"AfterEffectsExtentAtTheBound", App::AfterEffects, 100, 50, 0, 0, Full, Full,
                                       Full, 8192, 8192, 8192, 8192, 4046, 4071, 0, 0}),
                         NamedBy(&SetupCase::name));

struct BeyondCase {
  const char* name;
  App app;
  bool smart;
  PF_RationalScale par;
  double extentX, extentY;
  const char* frame;  // the frame's size as the message gives it
};

void PrintTo(const BeyondCase& c, std::ostream* os) { *os << c.name; }

class ExtentBeyondTheEngine : public HostTest, public ::testing::WithParamInterface<BeyondCase> {};

// An extent the engine does not render fails where the script asks for it, with the words the
// frame itself would fail with: the host never makes a world of that size, and nothing crashes or
// runs out of memory.
TEST_P(ExtentBeyondTheEngine, IsRefusedAtFrameSetUp) {
  const BeyondCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  SetUpEffect(ExtentScript, {ShaderMember("pass", PassShader)}, options);
  ASSERT_TRUE(host->setPoint(host->findParam("Extent"), c.extentX, c.extentY));
  World input(8, 4, 8);
  FrameSettings settings;
  settings.smart = c.smart;
  settings.pixelAspect = c.par;
  Frame frame(*host, instance, input, settings);
  EXPECT_EQ(frame.run(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(frame.error.find(std::string(c.smart ? "SMART_PRE_RENDER" : "FRAME_SETUP") + " failed"), std::string::npos)
      << frame.error;
  EXPECT_NE(frame.error.find(std::string("The frame of ") + c.frame +
                             " pixels is larger than the effect renders: at most 8192 x 8192 pixels (67,108,864 in "
                             "any shape) and 16384 a side."),
            std::string::npos)
      << frame.error;
  EXPECT_EQ(frame.output, nullptr);
  EXPECT_EQ(frame.frameData, nullptr);
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtentBeyondTheEngine,
    ::testing::Values(BeyondCase{"AfterEffects", App::AfterEffects, false, Full, -1, 10, "4294967295 x 10"},
                      BeyondCase{"SmartFX", App::AfterEffects, true, Full, 30000, 30000, "30000 x 30000"},
                      BeyondCase{"Premiere", App::Premiere, false, Full, 10, -1, "10 x 4294967295"},
                      // Within the bound as asked, beyond it once its pixels are made square.
                      BeyondCase{"AfterEffectsWidePixels", App::AfterEffects, false, Wide, 9000, 50, "18000 x 50"},
                      BeyondCase{"PremiereWidePixels", App::Premiere, false, Wide, 9000, 50, "18000 x 50"}),
    NamedBy(&BeyondCase::name));

// After Effects 13.0 and 13.1 set frames up on threads where the effect must not take its GL
// context: the engine's bound, GL's side included, is known all the same.
class FrameSetupUnlocked : public HostTest {};

TEST_F(FrameSetupUnlocked, WeighsExtentsAgainstTheEnginesBound) {
  HostOptions options;
  options.version = {13, 1};
  SetUpEffect(ExtentScript, {ShaderMember("pass", PassShader)}, options);
  World input(8, 4, 8);
  const A_long extents[2][2] = {{16384, 4}, {16385, 4}};
  for (const auto& extent : extents) {
    ASSERT_TRUE(host->setPoint(host->findParam("Extent"), extent[0], extent[1]));
    Frame frame(*host, instance, input);
    const PF_Err err = frame.frameSetup();
    if (extent[0] == 16384) {
      ASSERT_EQ(err, PF_Err_NONE) << frame.error;
      EXPECT_EQ(frame.setupAnswer.width, 16384);
    } else {
      EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
      EXPECT_NE(frame.error.find("The frame of 16385 x 4 pixels is larger than the effect renders: at most 8192 x 8192 "
                                 "pixels (67,108,864 in any shape) and 16384 a side."),
                std::string::npos)
          << frame.error;
    }
    EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
  }
}

struct MisfitCase {
  const char* name;
  App app;
  // Changes the frame between FRAME_SETUP and RENDER, or before FRAME_SETUP when early is set.
  void (*change)(Host&, Frame&, World& input);
  bool early;
  const char* message;
};

void PrintTo(const MisfitCase& c, std::ostream* os) { *os << c.name; }

class MisfitFrames : public HostTest, public ::testing::WithParamInterface<MisfitCase> {};

// Records that do not fit together get the adapter's clear error (512 with a message), and the
// output stays as the host made it: nothing is written outside it, nothing read outside the input
// or the engine's result.
TEST_P(MisfitFrames, AreRefusedWithAClearError) {
  const MisfitCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, options);
  auto input = PatternWorld(6, 4, 8, 4);
  Frame frame(*host, instance, *input);
  if (c.early) c.change(*host, frame, *input);
  const PF_Err setup = frame.frameSetup();
  if (setup == PF_Err_NONE) {
    if (!c.early) c.change(*host, frame, *input);
    EXPECT_EQ(frame.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  } else {
    EXPECT_EQ(setup, PF_Err_INTERNAL_STRUCT_DAMAGED);
  }
  EXPECT_NE(frame.error.find(c.message), std::string::npos) << frame.error;
  if (frame.output) {
    EXPECT_TRUE(frame.output->intact());
    EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(frame.output->pixels().size(), 0));
  }
  frame.frameSetdown();
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MisfitFrames,
    ::testing::Values(MisfitCase{"PremiereWithoutFrameData", App::Premiere,
                                 [](Host& h, Frame& f, World&) {
                                   h.disposeHandle(f.frameData);
                                   f.frameData = nullptr;
                                 },
                                 false, "not set up"},
                      MisfitCase{"PremiereOutputSmallerThanTheFrame", App::Premiere,
                                 [](Host&, Frame& f, World&) { f.output = std::make_unique<World>(5, 4, 8); }, false,
                                 "cannot hold the frame"},
                      MisfitCase{"PremiereOutputOfAnotherDepth", App::Premiere,
                                 [](Host&, Frame& f, World&) { f.output = std::make_unique<World>(6, 4, 16); }, false,
                                 "differ in depth"},
                      MisfitCase{"AfterEffectsOutputOfAnotherDepth", App::AfterEffects,
                                 [](Host&, Frame& f, World&) { f.output = std::make_unique<World>(6, 4, 32); }, false,
                                 "differ in depth"},
                      MisfitCase{"PremiereFormatOfNoDepth", App::Premiere,
                                 [](Host&, Frame&, World& input) { input.setPixelFormat(0x12345678); }, false,
                                 "pixel format"},
                      MisfitCase{"AfterEffectsFormatOfNoDepth", App::AfterEffects,
                                 [](Host&, Frame&, World& input) { input.setPixelFormat(0x12345678); }, false,
                                 "pixel format"},
                      MisfitCase{"PremiereZeroDenominatorAtRender", App::Premiere,
                                 [](Host&, Frame& f, World&) {
                                   f.settings.downsampleX = {1, 0};
                                 },
                                 false, "downsample"},
                      MisfitCase{"PremiereZeroDenominatorAtSetup", App::Premiere,
                                 [](Host&, Frame& f, World&) {
                                   f.settings.downsampleY = {1, 0};
                                 },
                                 true, "downsample"},
                      MisfitCase{"AfterEffectsZeroDenominatorAtSetup", App::AfterEffects,
                                 [](Host&, Frame& f, World&) {
                                   f.settings.pixelAspect = {4, 0};
                                 },
                                 true, "pixel aspect"}),
    NamedBy(&MisfitCase::name));

// The Premiere cut-out reads only what lies inside the input world: a pre-effect origin past its
// edge, or a layer larger than the world, leaves the rest of the cut-out transparent.
TEST_F(MisfitFrames, PremiereCutOutStaysInsideTheInput) {
  HostOptions options;
  options.app = App::Premiere;
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, options);
  auto input = PatternWorld(4, 3, 8);
  Frame frame(*host, instance, *input);
  frame.adjust = [](PF_InData& in) {
    in.pre_effect_source_origin_x = 2;
    in.pre_effect_source_origin_y = -1;
  };
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  const std::vector<uint8_t> in = input->pixels(), out = frame.output->pixels();
  for (A_long y = 0; y < 3; ++y)
    for (A_long x = 0; x < 4; ++x)
      for (int c = 0; c < 4; ++c) {
        const A_long sx = x + 2, sy = y - 1;
        const bool inside = sx < 4 && sy >= 0;
        EXPECT_EQ(out[size_t((y * 4 + x) * 4 + c)], inside ? in[size_t((sy * 4 + sx) * 4 + c)] : 0) << x << ", " << y;
      }
}

struct ClaimCase {
  const char* name;
  A_long width, height;
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.name; }

class PremiereLayerClaims : public HostTest, public ::testing::WithParamInterface<ClaimCase> {};

// Premiere Pro's cut-out of the input is made at the layer size the in-data claims. A claim larger
// than the output world the host made for the frame is refused with a clear error before anything
// is made or written, however large (2^30 a side at 32 bits would wrap the cut-out's size to
// nothing); the output stays as the host made it, and the next frame renders.
TEST_P(PremiereLayerClaims, LargerThanTheOutputAreRefused) {
  const ClaimCase& c = GetParam();
  HostOptions options;
  options.app = App::Premiere;
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, options);
  auto input = PatternWorld(4, 4, 32);
  {
    Frame frame(*host, instance, *input);
    ASSERT_EQ(frame.frameSetup(), PF_Err_NONE) << frame.error;
    frame.adjust = [&](PF_InData& in) {
      in.width = c.width;
      in.height = c.height;
    };
    EXPECT_EQ(frame.render(), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_NE(frame.error.find("larger than the output world"), std::string::npos) << frame.error;
    EXPECT_TRUE(frame.output->intact());
    EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(frame.output->pixels().size(), 0));
    EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
  }
  Frame next(*host, instance, *input);
  ASSERT_EQ(next.run(), PF_Err_NONE) << next.error;
  EXPECT_EQ(next.output->pixels(), input->pixels());
}

INSTANTIATE_TEST_SUITE_P(Claims, PremiereLayerClaims,
                         ::testing::Values(ClaimCase{"WrappingTheSize", A_long(1) << 30, A_long(1) << 30},
                                           ClaimCase{"OneWider", 5, 4}, ClaimCase{"OneTaller", 4, 5}),
                         NamedBy(&ClaimCase::name));

// No handle for Premiere's frame data: FRAME_SETUP answers out of memory with a message, and no
// handle is left over.
TEST_F(MisfitFrames, PremiereFrameDataWithoutAHandle) {
  HostOptions options;
  options.app = App::Premiere;
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, options);
  World input(4, 4, 8);
  const size_t live = host->liveHandleCount();
  host->inject(Callback::NewHandle, Fault::Error(PF_Err_OUT_OF_MEMORY));
  Frame frame(*host, instance, input);
  EXPECT_EQ(frame.frameSetup(), PF_Err_OUT_OF_MEMORY);
  EXPECT_NE(frame.error.find("no handle"), std::string::npos) << frame.error;
  EXPECT_EQ(frame.frameData, nullptr);
  host->clearFaults();
  EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
  EXPECT_EQ(host->liveHandleCount(), live);
}

struct DepthCase {
  const char* name;
  App app;
  int bpc;
  bool smart;
  const char* flags;
  const char* flags2;
};

void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class UndeclaredDepths : public HostTest, public ::testing::WithParamInterface<DepthCase> {};

// Like a real host, this one renders only at the depths and on the paths the effect declares.
TEST_P(UndeclaredDepths, AreRefusedByTheHost) {
  const DepthCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, options,
              ConfigXml({{"MAJOR_VERSION", "1"}, {"FLAGS", c.flags}, {"FLAGS2", c.flags2}, {"AGEP_ID", "Test"}}));
  World input(2, 2, c.bpc);
  FrameSettings settings;
  settings.smart = c.smart;
  Frame frame(*host, instance, input, settings);
  EXPECT_EQ(frame.run(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(frame.error.empty());
  EXPECT_EQ(host->records().copies, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndeclaredDepths,
    ::testing::Values(DepthCase{"AfterEffects16WithoutDeepColour", App::AfterEffects, 16, false, "0", "5120"},
                      DepthCase{"AfterEffects32WithoutFloatColour", App::AfterEffects, 32, false, "33554432", "1024"},
                      DepthCase{"SmartFXWithoutSmartRender", App::AfterEffects, 8, true, "33554432", "4096"},
                      DepthCase{"Premiere16WithoutDeepColour", App::Premiere, 16, false, "0", "5120"},
                      DepthCase{"Premiere32WithoutFloatColour", App::Premiere, 32, false, "33554432", "1024"},
                      DepthCase{"SmartFXUnderPremiere", App::Premiere, 8, true, "33554432", "5120"}),
    NamedBy(&DepthCase::name));

}  // namespace
}  // namespace velmora::test
