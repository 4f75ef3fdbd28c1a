// Frames through the real module, on every path of both hosts at every depth: the pixels that
// come out, where the rows land, outputs that grow, and the copies of the input when there is no
// instance or no result.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <OpenGL/OpenGL.h>

#include <algorithm>
#include <cstring>

namespace velmora::test {
namespace {

// Inverts red, green and blue into an intermediate target, then swaps red and blue into the
// instance's target: two passes, one reading the input texture, one into the render target.
const std::string TwoPassScript =
    std::string(
        "var invert, swap;\n"
        "function setup() { invert = QV_initShader('invert'); swap = QV_initShader('swap'); }\n") +
    NearestFunction +
    "function draw() {\n"
    "  var input = QV_getSequenceTexture();\n"
    "  var size = QV_getSurfaceDim(QV_getSequenceRT());\n"
    "  var work = QV_initRenderTarget(size[0], size[1], size[2]);\n"
    "  nearest(input);\n"
    "  QV_setShaderParamVal(invert, 'sInput0', input);\n"
    "  QV_renderShader(invert, work, false);\n"
    "  nearest(work);\n"
    "  QV_setShaderParamVal(swap, 'sInput0', work);\n"
    "  QV_renderShader(swap, QV_getSequenceRT(), true);\n"
    "  QV_release(work);\n"
    "}\n";

const char* const InvertShader =
    "uniform sampler2D sInput0;\n"
    "void main() { vec4 c = texture2D(sInput0, gl_TexCoord[0].xy); gl_FragColor = vec4(1.0 - c.rgb, c.a); }\n";
const char* const SwapShader =
    "uniform sampler2D sInput0;\n"
    "void main() { vec4 c = texture2D(sInput0, gl_TexCoord[0].xy); gl_FragColor = c.bgra; }\n";

// Places the input at the origin the host gives for it, in an output as large as the border
// parameter asks; transparent around it.
const std::string GrowingScript =
    std::string(
        "var border, place, pass;\n"
        "function setup() {\n"
        "  border = QV_initParam('border', QV_Type.FLOAT, 'Border');\n"
        "  QV_setParamMinMax(border, 0, 100);\n"
        "  QV_setParamValue(border, 0);\n"
        "  place = QV_initShader('place');\n"
        "  pass = QV_initShader('pass');\n"
        "}\n") +
    NearestFunction +
    "function preRender(w, h) { var b = QV_getParamValue(border); QV_setOutputExtent(w + 2 * b, h + 2 * b); }\n"
    "function draw() {\n"
    "  var input = QV_getSequenceTexture();\n"
    "  var size = QV_getSurfaceDim(QV_getSequenceRT());\n"
    "  var work = QV_initRenderTarget(size[0], size[1], size[2]);\n"
    "  var origin = QV_getInputOrigin();\n"
    "  var inputSize = QV_getSurfaceDim(input);\n"
    "  nearest(input);\n"
    "  QV_setShaderParamVal(place, 'sInput0', input);\n"
    "  QV_setShaderParamVal(place, 'origin', [origin[0], origin[1]]);\n"
    "  QV_setShaderParamVal(place, 'inputSize', [inputSize[0], inputSize[1]]);\n"
    "  QV_renderShader(place, work, false);\n"
    "  nearest(work);\n"
    "  QV_setShaderParamVal(pass, 'sInput0', work);\n"
    "  QV_renderShader(pass, QV_getSequenceRT(), true);\n"
    "  QV_release(work);\n"
    "}\n";

const char* const PlaceShader =
    "uniform sampler2D sInput0;\n"
    "uniform vec2 origin;\n"
    "uniform vec2 inputSize;\n"
    "void main() {\n"
    "  vec2 p = gl_FragCoord.xy - origin;\n"
    "  if (p.x < 0.0 || p.y < 0.0 || p.x >= inputSize.x || p.y >= inputSize.y) gl_FragColor = vec4(0.0);\n"
    "  else gl_FragColor = texture2D(sInput0, p / inputSize);\n"
    "}\n";

// Writes each pixel's place in the engine's rows: red the row (from the first row the engine
// reads back), green the column, at 8 bits.
const char* const RowsScript =
    "var shader, extent;\n"
    "function setup() {\n"
    "  extent = QV_initParam('extent', QV_Type.POINT2D, 'Extent');\n"
    "  QV_setParamValue(extent, [0, 0]);\n"
    "  shader = QV_initShader('rows');\n"
    "}\n"
    "function preRender(w, h) { var e = QV_getParamValue(extent); QV_setOutputExtent(e[0], e[1]); }\n"
    "function draw() { QV_renderShader(shader, QV_getSequenceRT(), false); }\n";
const char* const RowsShader =
    "void main() { gl_FragColor = vec4((gl_FragCoord.y - 0.5) / 255.0, (gl_FragCoord.x - 0.5) / 255.0, 0.0, 1.0); }\n";

// A channel value after the engine's round trip: 16-bit values widened and narrowed back.
double RoundTrip(double v, int bpc) { return bpc == 16 ? Narrow16(Widen16(uint16_t(v))) : v; }

// The inverse of a channel at its depth, as the two passes compute it.
double Inverse(double v, int bpc) {
  if (bpc == 8) return 255.0 - v;
  if (bpc == 16) return Narrow16(uint16_t(65535 - Widen16(uint16_t(v))));
  return double(1.0f - float(v));
}

struct PixelCase {
  Path path;
  int bpc;
  bool twoPass;
};

std::string CaseName(const ::testing::TestParamInfo<PixelCase>& info) {
  return std::string(PathName(info.param.path)) + std::to_string(info.param.bpc) +
         (info.param.twoPass ? "TwoPasses" : "PassThrough");
}

class FramePixels : public HostTest, public ::testing::WithParamInterface<PixelCase> {};

// Pixel for pixel what the passes compute, on padded worlds: the pass-through gives the input
// back (16-bit values through the widening and narrowing), the two passes invert and swap.
TEST_P(FramePixels, AreExact) {
  const PixelCase& c = GetParam();
  if (c.twoPass)
    SetUpEffect(TwoPassScript, {ShaderMember("invert", InvertShader), ShaderMember("swap", SwapShader)},
                OptionsFor(c.path));
  else
    SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, OptionsFor(c.path));
  auto input = PatternWorld(5, 3, c.bpc, 12);
  Frame frame(*host, instance, *input, SettingsFor(c.path));
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  ASSERT_TRUE(frame.output);
  ASSERT_EQ(frame.output->width(), 5);
  ASSERT_EQ(frame.output->height(), 3);

  const std::vector<double> in = Channels(*input), out = Channels(*frame.output);
  ASSERT_EQ(out.size(), in.size());
  for (size_t p = 0; p < in.size(); p += 4) {
    const double* a = &in[p];
    std::vector<double> expected;
    if (c.twoPass)
      expected = {RoundTrip(a[0], c.bpc), Inverse(a[3], c.bpc), Inverse(a[2], c.bpc), Inverse(a[1], c.bpc)};
    else
      expected = {RoundTrip(a[0], c.bpc), RoundTrip(a[1], c.bpc), RoundTrip(a[2], c.bpc), RoundTrip(a[3], c.bpc)};
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_EQ(out[p + size_t(ch)], expected[size_t(ch)]) << "pixel " << p / 4 << " channel " << ch;
  }
}

std::vector<PixelCase> AllPixelCases() {
  std::vector<PixelCase> cases;
  for (Path path : {Path::AfterEffects, Path::SmartFX, Path::Premiere})
    for (int bpc : {8, 16, 32})
      for (bool twoPass : {false, true}) cases.push_back({path, bpc, twoPass});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Paths, FramePixels, ::testing::ValuesIn(AllPixelCases()), CaseName);

class FrameGrowth : public HostTest, public ::testing::WithParamInterface<PixelCase> {};

// A border of 3 pixels: the output is 6 pixels wider and higher, the input sits at the origin
// the host gives (3, 3), and the border is transparent.
TEST_P(FrameGrowth, PlacesTheInputInTheLargerOutput) {
  const PixelCase& c = GetParam();
  SetUpEffect(GrowingScript, {ShaderMember("place", PlaceShader), ShaderMember("pass", PassShader)},
              OptionsFor(c.path));
  ASSERT_TRUE(host->setFloat(host->findParam("Border"), 3.0));
  auto input = PatternWorld(4, 2, c.bpc);
  Frame frame(*host, instance, *input, SettingsFor(c.path));
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  ASSERT_EQ(frame.output->width(), 10);
  ASSERT_EQ(frame.output->height(), 8);
  EXPECT_EQ(frame.output->def()->origin_x, 3);
  EXPECT_EQ(frame.output->def()->origin_y, 3);
  if (c.path == Path::SmartFX) {
    const PF_LRect& r = frame.preRender.result_rect;
    EXPECT_EQ(std::vector<A_long>({r.left, r.top, r.right, r.bottom}), std::vector<A_long>({-3, -3, 7, 5}));
  }

  const std::vector<double> in = Channels(*input), out = Channels(*frame.output);
  for (A_long y = 0; y < 8; ++y)
    for (A_long x = 0; x < 10; ++x)
      for (int ch = 0; ch < 4; ++ch) {
        const bool inside = x >= 3 && x < 7 && y >= 3 && y < 5;
        const double expected = inside ? RoundTrip(in[size_t(((y - 3) * 4 + (x - 3)) * 4 + ch)], c.bpc) : 0.0;
        EXPECT_EQ(out[size_t((y * 10 + x) * 4 + ch)], expected) << x << ", " << y << " channel " << ch;
      }
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameGrowth,
                         ::testing::Values(PixelCase{Path::AfterEffects, 8, false}, PixelCase{Path::SmartFX, 16, false},
                                           PixelCase{Path::Premiere, 32, false},
                                           PixelCase{Path::AfterEffects, 32, false}, PixelCase{Path::SmartFX, 8, false},
                                           PixelCase{Path::Premiere, 16, false}),
                         CaseName);

class Frames : public HostTest {};

class FrameRows : public HostTest, public ::testing::WithParamInterface<App> {};

// The engine's first row lands in the frame's last row, under both hosts; Premiere Pro centres a
// frame smaller than its output in the output, which it clears first, and the frame data hold
// the frame's size.
TEST_P(FrameRows, LandBottomUpAndPremiereCentresASmallerFrame) {
  const bool premiere = GetParam() == App::Premiere;
  HostOptions options;
  options.app = GetParam();
  SetUpEffect(RowsScript, {ShaderMember("rows", RowsShader)}, options);
  ASSERT_TRUE(host->setPoint(host->findParam("Extent"), 4, 2));
  World input(6, 4, 8, 8);
  Frame frame(*host, instance, input);
  ASSERT_EQ(frame.frameSetup(), PF_Err_NONE) << frame.error;
  if (premiere) {
    // The frame data hold the frame's size; the output keeps the input's size and origin.
    const std::vector<uint8_t> data = host->handleBytes(frame.frameData);
    ASSERT_EQ(data.size(), 8u);
    uint32_t size[2];
    std::memcpy(size, data.data(), 8);
    EXPECT_EQ(size[0], 4u);
    EXPECT_EQ(size[1], 2u);
    EXPECT_EQ(frame.setupAnswer.width, 6);
    EXPECT_EQ(frame.setupAnswer.height, 4);
  } else {
    EXPECT_EQ(frame.frameData, nullptr);
    EXPECT_EQ(frame.setupAnswer.width, 4);
    EXPECT_EQ(frame.setupAnswer.height, 2);
    EXPECT_EQ(frame.setupAnswer.origin.h, -1);
    EXPECT_EQ(frame.setupAnswer.origin.v, -1);
  }
  ASSERT_EQ(frame.render(), PF_Err_NONE) << frame.error;
  ASSERT_EQ(frame.frameSetdown(), PF_Err_NONE);
  EXPECT_EQ(host->records().fills, premiere ? 1 : 0);

  const World& out = *frame.output;
  const A_long offset = premiere ? 1 : 0;
  for (A_long y = 0; y < out.height(); ++y)
    for (A_long x = 0; x < out.width(); ++x) {
      const uint8_t* p = out.row(y) + x * 4;
      const bool inFrame = x >= offset && x < offset + 4 && y >= offset && y < offset + 2;
      const std::vector<int> expected =
          inFrame ? std::vector<int>{255, 2 - 1 - (y - offset), x - offset, 0} : std::vector<int>{0, 0, 0, 0};
      EXPECT_EQ(std::vector<int>(p, p + 4), expected) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FrameRows, ::testing::Values(App::AfterEffects, App::Premiere),
                         [](const auto& info) { return info.param == App::Premiere ? "Premiere" : "AfterEffects"; });

// Premiere Pro with a frame as large as the output: no clear, no offsets.
TEST_F(Frames, PremiereFrameOfTheOutputsSizeIsNotCleared) {
  HostOptions options;
  options.app = App::Premiere;
  SetUpEffect(RowsScript, {ShaderMember("rows", RowsShader)}, options);
  World input(3, 2, 8);
  Frame frame(*host, instance, input);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(host->records().fills, 0);
  EXPECT_EQ(std::vector<int>(frame.output->row(1), frame.output->row(1) + 4), std::vector<int>({255, 0, 0, 0}));
  EXPECT_EQ(std::vector<int>(frame.output->row(0) + 8, frame.output->row(0) + 12), std::vector<int>({255, 1, 2, 0}));
}

class SixteenBit : public HostTest, public ::testing::WithParamInterface<Path> {};

// The 16-bit samples of the engine's result become the host's range: 65535 as 32768, 32769 as
// 16385, 32768 as 16384 and 1 as 0.
TEST_P(SixteenBit, ResultsAreNarrowed) {
  const char* const constant =
      "void main() { gl_FragColor = vec4(32769.0 / 65535.0, 32768.0 / 65535.0, 1.0 / 65535.0, 1.0); }\n";
  SetUpEffect(
      "var s; function setup() { s = QV_initShader('constant'); }\n"
      "function draw() { QV_renderShader(s, QV_getSequenceRT(), false); }\n",
      {ShaderMember("constant", constant)}, OptionsFor(GetParam()));
  World input(2, 1, 16);
  Frame frame(*host, instance, input, SettingsFor(GetParam()));
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(Channels(*frame.output), std::vector<double>({32768, 16385, 16384, 0, 32768, 16385, 16384, 0}));
}

// Every 16-bit value of the engine's result (red: its place in the engine's rows, in rows whose
// length is no multiple of the eight samples narrowed at a time) is narrowed by the rule.
TEST_P(SixteenBit, EveryResultValueIsNarrowed) {
  const char* const counting =
      "void main() { float v = (gl_FragCoord.y - 0.5) * 257.0 + gl_FragCoord.x - 0.5;\n"
      "  gl_FragColor = vec4(min(v, 65535.0) / 65535.0, 0.0, 0.0, 1.0); }\n";
  SetUpEffect(
      "var s; function setup() { s = QV_initShader('counting'); }\n"
      "function draw() { QV_renderShader(s, QV_getSequenceRT(), false); }\n",
      {ShaderMember("counting", counting)}, OptionsFor(GetParam()));
  World input(257, 256, 16, 6);
  Frame frame(*host, instance, input, SettingsFor(GetParam()));
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  for (A_long y = 0; y < 256; ++y)
    for (A_long x = 0; x < 257; ++x) {
      uint16_t red;
      std::memcpy(&red, frame.output->row(y) + x * 8 + 2, 2);
      const uint16_t v = uint16_t(std::min<long>((255 - y) * 257L + x, 65535));
      ASSERT_EQ(red, Narrow16(v)) << v;
    }
  EXPECT_TRUE(frame.output->intact());
}

INSTANTIATE_TEST_SUITE_P(Paths, SixteenBit, ::testing::Values(Path::AfterEffects, Path::SmartFX, Path::Premiere),
                         [](const auto& info) { return std::string(PathName(info.param)); });

class NoInstance : public HostTest, public ::testing::WithParamInterface<Path> {};

// A frame of an instance the host has no data for is the input, copied by the host's own copy:
// FRAME_SETUP and SMART_PRE_RENDER answer without touching the engine.
TEST_P(NoInstance, FramesAreCopiesOfTheInput) {
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, OptionsFor(GetParam()));
  Instance none;
  auto input = PatternWorld(3, 2, 8);
  Frame frame(*host, none, *input, SettingsFor(GetParam()));
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(frame.output->pixels(), input->pixels());
  EXPECT_EQ(host->records().copies, 1);
}

INSTANTIATE_TEST_SUITE_P(Paths, NoInstance, ::testing::Values(Path::AfterEffects, Path::SmartFX, Path::Premiere),
                         [](const auto& info) { return std::string(PathName(info.param)); });

// Saved data naming an instance that is gone render as no instance: the copy of the input, never
// the frame another instance left in the engine (of another size and depth, read past its end).
TEST_F(Frames, AnInstanceThatIsGoneGetsTheInput) {
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)});
  Instance gone;
  ASSERT_EQ(host->sequenceSetup(gone), PF_Err_NONE);
  const std::vector<uint8_t> bytes = host->handleBytes(gone.sequenceData);
  ASSERT_EQ(host->sequenceSetdown(gone), PF_Err_NONE);
  Instance stale{host->newHandle(bytes.size())};
  std::memcpy(*stale.sequenceData, bytes.data(), bytes.size());
  auto small = PatternWorld(1, 1, 8);
  Frame first(*host, instance, *small);
  ASSERT_EQ(first.run(), PF_Err_NONE) << first.error;
  auto input = PatternWorld(3, 2, 32);
  Frame frame(*host, stale, *input);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(frame.output->pixels(), input->pixels());
  EXPECT_EQ(host->records().copies, 1);
  EXPECT_TRUE(frame.output->intact());
  EXPECT_EQ(host->sequenceSetdown(stale), PF_Err_NONE);
}

struct NoResultCase {
  const char* name;
  const char* draw;
};

void PrintTo(const NoResultCase& c, std::ostream* os) { *os << c.name; }

class NoResult : public HostTest, public ::testing::WithParamInterface<NoResultCase> {};

// When the script leaves the engine no frame to give (it released its render target, or gave it
// pixels of another size), the frame fails with the cause; nothing stands in for it, neither
// the input nor what the target held, and the frame lock is free again.
TEST_P(NoResult, FailsWithTheCause) {
  const std::string script = std::string("function setup() {}\nfunction draw() { ") + GetParam().draw + " }\n";
  SetUpEffect(script, {});
  auto input = PatternWorld(4, 3, 8);
  Frame frame(*host, instance, *input);
  EXPECT_EQ(frame.run(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(frame.error.find("The script's draw() left no frame of 4 x 3 pixels"), std::string::npos) << frame.error;
  EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(4 * 3 * 4, 0));
  EXPECT_EQ(host->records().copies, 0);
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(Cases, NoResult,
                         ::testing::Values(NoResultCase{"ReleasedTarget", "QV_release(QV_getSequenceRT());"},
                                           NoResultCase{"TargetOfAnotherSize",
                                                        "var s = QV_textureToSurface(QV_initRenderTarget(2, 2, 8)); "
                                                        "QV_surfaceCopyTo(s, QV_getSequenceRT(), false);"}),
                         NamedBy(&NoResultCase::name));

struct BeyondCase {
  const char* name;
  Path path;
  A_long width, height;
  int bpc;
};

void PrintTo(const BeyondCase& c, std::ostream* os) { *os << c.name; }

class BeyondTheEngine : public HostTest, public ::testing::WithParamInterface<BeyondCase> {};

// A host world longer on a side than GL takes makes no texture: the frame fails with its size and
// the engine's bound, the output is neither the input nor anything the engine held, nothing is
// written outside it (the host checks the guard bytes), and the next frame renders.
TEST_P(BeyondTheEngine, FailsWithTheBoundAndTheNextFrameRenders) {
  const BeyondCase& c = GetParam();
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)}, OptionsFor(c.path));
  auto huge = PatternWorld(c.width, c.height, c.bpc, 4 * (c.bpc / 8));
  Frame frame(*host, instance, *huge, SettingsFor(c.path));
  EXPECT_EQ(frame.run(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  const std::string size = std::to_string(c.width) + " x " + std::to_string(c.height) + " pixels";
  EXPECT_NE(frame.error.find("The input of " + size +
                             " is larger than the effect takes: at most 8192 x 8192 "
                             "pixels (67,108,864 in any shape) and "),
            std::string::npos)
      << frame.error;
  EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(huge->pixels().size(), 0));
  EXPECT_EQ(host->records().copies, 0);

  auto input = PatternWorld(3, 2, c.bpc);
  Frame next(*host, instance, *input, SettingsFor(c.path));
  ASSERT_EQ(next.run(), PF_Err_NONE) << next.error;
  EXPECT_EQ(next.output->pixels(), input->pixels());
}

INSTANTIATE_TEST_SUITE_P(Shapes, BeyondTheEngine,
                         ::testing::Values(BeyondCase{"LongAfterEffects", Path::AfterEffects, 16385, 1, 8},
                                           BeyondCase{"TallSmartFX", Path::SmartFX, 1, 16385, 32},
                                           BeyondCase{"LongPremiere", Path::Premiere, 16385, 2, 16},
                                           BeyondCase{"TallAfterEffects", Path::AfterEffects, 3, 16385, 16}),
                         NamedBy(&BeyondCase::name));

class EngineBound : public HostTest, public ::testing::WithParamInterface<Path> {};

// An output the script grows past what GL takes (16385 pixels wide, for an input that fits)
// fails with the frame's size and the engine's bound at frame set-up, before the host makes an
// output of that size: the input never stands in for the frame.
TEST_P(EngineBound, AnOutputBeyondItFails) {
  SetUpEffect(OnePassScript("pass") + "function preRender(w, h) { QV_setOutputExtent(16385, h); }\n",
              {ShaderMember("pass", PassShader)}, OptionsFor(GetParam()));
  auto input = PatternWorld(8, 4, 8);
  Frame frame(*host, instance, *input, SettingsFor(GetParam()));
  EXPECT_EQ(frame.run(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(frame.error.find("The frame of 16385 x 4 pixels is larger than the effect renders: at most 8192 x 8192 "
                             "pixels (67,108,864 in any shape) and "),
            std::string::npos)
      << frame.error;
  EXPECT_EQ(frame.output, nullptr);
  EXPECT_EQ(host->records().copies, 0);
}

// An input the engine refuses after an earlier frame rendered fails: the input texture still
// holds the earlier frame's pixels, which must never come out as this frame.
TEST_P(EngineBound, ARefusedInputFailsInsteadOfTheFrameBefore) {
  SetUpEffect(OnePassScript("pass") + "function preRender(w, h) { QV_setOutputExtent(8, 4); }\n",
              {ShaderMember("pass", PassShader)}, OptionsFor(GetParam()));
  auto first = PatternWorld(8, 4, 8);
  Frame earlier(*host, instance, *first, SettingsFor(GetParam()));
  ASSERT_EQ(earlier.run(), PF_Err_NONE) << earlier.error;
  ASSERT_EQ(earlier.output->pixels(), first->pixels());

  auto wide = PatternWorld(16385, 4, 8);
  Frame frame(*host, instance, *wide, SettingsFor(GetParam()));
  EXPECT_EQ(frame.run(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_NE(frame.error.find("The input of 16385 x 4 pixels is larger than the effect takes: at most 8192 x 8192 "
                             "pixels (67,108,864 in any shape) and "),
            std::string::npos)
      << frame.error;
  ASSERT_TRUE(frame.output);
  const std::vector<uint8_t> out = frame.output->pixels();
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
}

INSTANTIATE_TEST_SUITE_P(Paths, EngineBound, ::testing::Values(Path::AfterEffects, Path::SmartFX, Path::Premiere),
                         [](const auto& info) { return std::string(PathName(info.param)); });

struct LockCase {
  App app;
  A_short major, minor;
  bool locked;
};

class FrameLockRule : public HostTest, public ::testing::WithParamInterface<LockCase> {};

// FRAME_SETUP and SMART_PRE_RENDER take the frame lock (the plug-in's GL context current while
// they ask the host for values), except under After Effects 13.0 and 13.1.
TEST_P(FrameLockRule, AtFrameSetupAndSmartPreRender) {
  const LockCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  options.version = {c.major, c.minor};
  SetUpEffect("var p; function setup() { p = QV_initParam('p', QV_Type.FLOAT, 'P'); }", {}, options);
  World input(2, 2, 8);
  std::vector<bool> current;
  auto note = [&] { current.push_back(CurrentGLContext() != nullptr); };

  host->inject(Callback::CheckoutParam, Fault::Run(note).only(1));
  Frame frame(*host, instance, input);
  ASSERT_EQ(frame.frameSetup(), PF_Err_NONE);
  ASSERT_EQ(current.size(), 1u);
  EXPECT_EQ(current[0], c.locked);
  ASSERT_EQ(frame.frameSetdown(), PF_Err_NONE);

  if (c.app == App::AfterEffects) {
    // The second layer checkout comes after the lock rule.
    host->inject(Callback::CheckoutLayer, Fault::Run(note).after(1).only(1));
    FrameSettings smart;
    smart.smart = true;
    Frame smartFrame(*host, instance, input, smart);
    ASSERT_EQ(smartFrame.smartPreRender(), PF_Err_NONE);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[1], c.locked);
  }
  EXPECT_EQ(CurrentGLContext(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Versions, FrameLockRule,
                         ::testing::Values(LockCase{App::AfterEffects, 13, 1, false},
                                           LockCase{App::AfterEffects, 13, 0, false},
                                           LockCase{App::AfterEffects, 13, 2, true},
                                           LockCase{App::AfterEffects, 12, 0, true},
                                           LockCase{App::Premiere, 13, 1, true}),
                         [](const auto& info) {
                           const LockCase& c = info.param;
                           return ParamName(std::string(c.app == App::Premiere ? "Premiere " : "AE ") +
                                                std::to_string(c.major) + "." + std::to_string(c.minor),
                                            info.index);
                         });

// SMART_PRE_RENDER on a 1920 x 1080 layer the host asks for whole:
// an unchanged extent answers the layer's rectangle with RETURNS_EXTRA_PIXELS (its right edge
// reaches the request's); 2000 x 1200 is centred on the layer.
TEST_F(Frames, SmartPreRenderRectangles) {
  SetUpEffect(
      "var e; function setup() { e = QV_initParam('e', QV_Type.POINT2D, 'Extent'); "
      "QV_setParamValue(e, [0, 0]); }\n"
      "function preRender(w, h) { var v = QV_getParamValue(e); QV_setOutputExtent(v[0], v[1]); }\n",
      {});
  World input(1920, 1080, 8);
  FrameSettings smart;
  smart.smart = true;
  {
    Frame frame(*host, instance, input, smart);
    ASSERT_EQ(frame.smartPreRender(), PF_Err_NONE) << frame.error;
    const PF_PreRenderOutput& o = frame.preRender;
    EXPECT_EQ(std::vector<A_long>({o.result_rect.left, o.result_rect.top, o.result_rect.right, o.result_rect.bottom}),
              std::vector<A_long>({0, 0, 1920, 1080}));
    EXPECT_EQ(std::vector<A_long>(
                  {o.max_result_rect.left, o.max_result_rect.top, o.max_result_rect.right, o.max_result_rect.bottom}),
              std::vector<A_long>({0, 0, 1920, 1080}));
    EXPECT_EQ(o.flags, PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
    // The probe asks for nothing, the second checkout for the whole layer.
    const std::vector<hostsim::LayerCheckout> checkouts = host->records().layerCheckouts;
    ASSERT_EQ(checkouts.size(), 2u);
    EXPECT_EQ(checkouts[0].id, 0x123455);
    EXPECT_EQ(checkouts[0].request.rect.right, 0);
    EXPECT_EQ(checkouts[0].request.channel_mask, PF_ChannelMask_ARGB);
    EXPECT_TRUE(checkouts[0].request.preserve_rgb_of_zero_alpha);
    EXPECT_EQ(checkouts[1].id, 0x123456);
    EXPECT_EQ(checkouts[1].request.rect.right, 1920);
    EXPECT_EQ(checkouts[1].request.rect.bottom, 1080);
  }
  ASSERT_TRUE(host->setPoint(host->findParam("Extent"), 2000, 1200));
  Frame frame(*host, instance, input, smart);
  ASSERT_EQ(frame.smartPreRender(), PF_Err_NONE) << frame.error;
  const PF_PreRenderOutput& o = frame.preRender;
  EXPECT_EQ(std::vector<A_long>({o.result_rect.left, o.result_rect.top, o.result_rect.right, o.result_rect.bottom}),
            std::vector<A_long>({-40, -60, 1960, 1140}));
  EXPECT_LE(o.max_result_rect.left, -40);
  EXPECT_LE(o.max_result_rect.top, -60);
  EXPECT_GE(o.max_result_rect.right, 1960);
  EXPECT_GE(o.max_result_rect.bottom, 1140);
  EXPECT_EQ(o.flags, PF_RenderOutputFlag_RETURNS_EXTRA_PIXELS);
}

// A failed probe is the answer, and no second checkout follows; a failed checkout at
// SMART_RENDER is its answer, and the output stays as the host made it.
TEST_F(Frames, SmartCheckoutFailuresAreTheAnswer) {
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)});
  auto input = PatternWorld(3, 2, 8);
  FrameSettings smart;
  smart.smart = true;
  {
    host->inject(Callback::CheckoutLayer, Fault::Error(PF_Interrupt_CANCEL));
    Frame frame(*host, instance, *input, smart);
    EXPECT_EQ(frame.smartPreRender(), PF_Interrupt_CANCEL);
    const std::vector<Callback> calls = host->records().calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), Callback::CheckoutLayer), 1);
    host->clearFaults();
  }
  for (Callback failing : {Callback::CheckoutLayerPixels, Callback::CheckoutOutput}) {
    Frame frame(*host, instance, *input, smart);
    ASSERT_EQ(frame.smartPreRender(), PF_Err_NONE);
    host->inject(failing, Fault::Error(PF_Err_OUT_OF_MEMORY));
    EXPECT_EQ(frame.smartRender(), PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(frame.output->pixels(), std::vector<uint8_t>(3 * 2 * 4, 0));
    host->clearFaults();
  }
}

// This engine feeds no earlier frames back: no suite of the feedback loop is asked for while
// frames render.
TEST_F(Frames, NoEarlierFramesAreAskedFor) {
  SetUpEffect(OnePassScript("pass"), {ShaderMember("pass", PassShader)});
  World input(2, 2, 8);
  for (bool smart : {false, true}) {
    FrameSettings settings;
    settings.smart = smart;
    settings.time = 10;
    Frame frame(*host, instance, input, settings);
    ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  }
  for (const std::string& suite : host->records().suitesAsked)
    for (const char* feedback : {kAEGPEffectSuite, kAEGPLayerRenderOptionsSuite, kAEGPRenderSuite, kAEGPWorldSuite})
      EXPECT_EQ(suite.rfind(feedback, 0), std::string::npos) << suite;
}

// The host's earlier frames, as an effect that feeds them back asks for them during a frame: an
// effect reference, render options at a time, a receipt whose world is the layer; an object given
// back twice is a violation.
TEST_F(Frames, TheHostGivesEarlierFrames) {
  SetUpEffect("var p; function setup() { p = QV_initParam('p', QV_Type.FLOAT, 'P'); }\nfunction draw() {}", {});
  auto input = PatternWorld(3, 2, 8);
  PF_EffectWorld earlier{};
  std::vector<A_Err> results;
  auto fetch = [&] {
    SPBasicSuite* basic = hostsim::BasicSuite();
    auto acquire = [&](const char* name, int32_t version) {
      const void* suite = nullptr;
      EXPECT_EQ(basic->AcquireSuite(name, version, &suite), kSPNoError) << name;
      return suite;
    };
    auto* effects = static_cast<const AEGP_PFInterfaceSuite1*>(acquire(kAEGPPFInterfaceSuite, 1));
    auto* options = static_cast<const AEGP_LayerRenderOptionsSuite1*>(acquire(kAEGPLayerRenderOptionsSuite, 1));
    auto* renders = static_cast<const AEGP_RenderSuite5*>(acquire(kAEGPRenderSuite, 5));
    auto* worlds = static_cast<const AEGP_WorldSuite3*>(acquire(kAEGPWorldSuite, 3));
    auto* disposal = static_cast<const AEGP_EffectSuite3*>(acquire(kAEGPEffectSuite, 3));
    AEGP_EffectRefH effect = nullptr;
    AEGP_LayerRenderOptionsH renderOptions = nullptr;
    AEGP_FrameReceiptH receipt = nullptr;
    AEGP_WorldH world = nullptr;
    results = {effects->AEGP_GetNewEffectForEffect(101, host->effectReference(), &effect),
               options->AEGP_NewFromUpstreamOfEffect(101, effect, &renderOptions),
               options->AEGP_SetTime(renderOptions, A_Time{9, 30}),
               renders->AEGP_RenderAndCheckoutLayerFrame(renderOptions, nullptr, nullptr, &receipt),
               renders->AEGP_GetReceiptWorld(receipt, &world),
               worlds->AEGP_FillOutPFEffectWorld(world, &earlier),
               renders->AEGP_CheckinFrame(receipt),
               options->AEGP_Dispose(renderOptions),
               disposal->AEGP_DisposeEffect(effect),
               disposal->AEGP_DisposeEffect(effect)};
    basic->ReleaseSuite(kAEGPPFInterfaceSuite, 1);
    basic->ReleaseSuite(kAEGPLayerRenderOptionsSuite, 1);
    basic->ReleaseSuite(kAEGPRenderSuite, 5);
    basic->ReleaseSuite(kAEGPWorldSuite, 3);
    basic->ReleaseSuite(kAEGPEffectSuite, 3);
  };
  host->inject(Callback::CheckoutParam, Fault::Run(fetch).only(1));
  Frame frame(*host, instance, *input);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(results, std::vector<A_Err>({A_Err_NONE, A_Err_NONE, A_Err_NONE, A_Err_NONE, A_Err_NONE, A_Err_NONE,
                                         A_Err_NONE, A_Err_NONE, A_Err_NONE, A_Err_PARAMETER}));
  EXPECT_EQ(earlier.data, input->def()->data);
  EXPECT_EQ(earlier.width, 3);
  const std::vector<std::string> problems = host->violations();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("AEGP_DisposeEffect"), std::string::npos) << problems[0];
  expectNoViolations = false;
}

}  // namespace
}  // namespace velmora::test
