// Parameter values from the host reaching the script, with the downsample compensation, layers
// uploaded on the render pass only, a failed checkout ending a transfer; and the UI state the
// script sets reaching the host.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <OpenGL/OpenGL.h>

#include <algorithm>
#include <cmath>

namespace velmora::test {
namespace {

// Parameters of several kinds, and a shader that writes their values as float pixels: pixel 0
// (width-scaled slider, RemoveScale point), pixel 1 (plain point, height-scaled slider, angle),
// pixel 2 the colour. In host order each pixel reads (A, R, G, B) = (w, x, y, z) of the vec4.
const char* const ValuesScript =
    "var shader, params = [];\n"
    "function add(name, type, label, flags) {\n"
    "  var p = QV_initParam(name, type, label);\n"
    "  if (flags) QV_setParamFlags(p, flags);\n"
    "  params.push(p);\n"
    "  return p;\n"
    "}\n"
    "function setup() {\n"
    "  add('sw', QV_Type.FLOAT, 'Width Slider', QV_ParamFlags.ScaleByWidth);\n"
    "  QV_setParamMinMax(params[0], -1000, 1000);\n"
    "  add('rp', QV_Type.POINT2D, 'Scaled Point', QV_ParamFlags.RemoveScale);\n"
    "  add('pp', QV_Type.POINT2D, 'Plain Point', 0);\n"
    "  add('sh', QV_Type.FLOAT, 'Height Slider', QV_ParamFlags.ScaleByHeight);\n"
    "  QV_setParamMinMax(params[3], -1000, 1000);\n"
    "  add('ang', QV_Type.ANGLE, 'Angle', 0);\n"
    "  add('col', QV_Type.COLOR, 'Colour', 0);\n"
    "  QV_setParamValue(params[5], [0, 0, 0, 0]);\n"
    "  shader = QV_initShader('values');\n"
    "}\n"
    "function draw() {\n"
    "  for (var i = 0; i < params.length; ++i) QV_setShaderParam(shader, params[i]);\n"
    "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
    "}\n";

const char* const ValuesShader =
    "uniform float sw; uniform vec2 rp; uniform vec2 pp; uniform float sh; uniform float ang; uniform vec4 col;\n"
    "void main() {\n"
    "  if (gl_FragCoord.x < 1.0) gl_FragColor = vec4(rp.x, rp.y, 0.0, sw);\n"
    "  else if (gl_FragCoord.x < 2.0) gl_FragColor = vec4(pp.x, pp.y, sh, ang);\n"
    "  else gl_FragColor = col;\n"
    "}\n";

struct Values {
  float sw, rpx, rpy, ppx, ppy, sh, angle;
  float color[4] = {};  // as the engine stores it: red, green, blue, alpha
};

class ParameterValues : public HostTest {
protected:
  // The effect with an instance made as After Effects makes one (UPDATE_PARAMS_UI follows
  // SEQUENCE_SETUP), or as a host that sends no UI update.
  void Begin(bool uiUpdate = true) {
    if (uiUpdate) {
      SetUpEffect(ValuesScript, {ShaderMember("values", ValuesShader)});
      return;
    }
    Host& h = Start(Plugin(
        {ShaderMember("values", ValuesShader), Member("fx.js", ValuesScript), Member("config.xml", DefaultConfig())}));
    ASSERT_EQ(h.globalSetup(), PF_Err_NONE);
    ASSERT_EQ(h.paramsSetup(), PF_Err_NONE);
    hostsim::Call call(h, PF_Cmd_SEQUENCE_SETUP, &instance);
    ASSERT_EQ(call.send(), PF_Err_NONE);
    instance.sequenceData = call.out.sequence_data;
  }

  PF_ParamIndex Index(const char* label) {
    const PF_ParamIndex i = host->findParam(label);
    EXPECT_GT(i, 0) << label;
    return i;
  }

  void Set(double sw, double rpx, double rpy, double ppx, double ppy, double sh, double angle) {
    ASSERT_TRUE(host->setFloat(Index("Width Slider"), sw));
    ASSERT_TRUE(host->setPoint(Index("Scaled Point"), rpx, rpy));
    ASSERT_TRUE(host->setPoint(Index("Plain Point"), ppx, ppy));
    ASSERT_TRUE(host->setFloat(Index("Height Slider"), sh));
    ASSERT_TRUE(host->setAngle(Index("Angle"), angle));
  }

  // UPDATE_PARAMS_UI in which the host counts no parameter but the input: the map from host
  // indices is made, and nothing is checked out.
  void MapWithoutValues() {
    hostsim::Call call(*host, PF_Cmd_UPDATE_PARAMS_UI, &instance);
    call.in.num_params = 1;
    ASSERT_EQ(call.send(), PF_Err_NONE);
  }

  // The values the script hands its shader, read back from a float frame; with checkouts false
  // the host counts no parameter in the frame's commands, so that none is transferred.
  Values Render(const FrameSettings& settings = {}, bool checkouts = true) {
    World input(3, 1, 32);
    Frame frame(*host, instance, input, settings);
    if (!checkouts) frame.adjust = [](PF_InData& in) { in.num_params = 1; };
    EXPECT_EQ(frame.run(), PF_Err_NONE) << frame.error;
    const std::vector<double> px = Channels(*frame.output);
    Values v;
    v.sw = float(px[0]);
    v.rpx = float(px[1]);
    v.rpy = float(px[2]);
    v.ppx = float(px[5]);
    v.ppy = float(px[6]);
    v.sh = float(px[7]);
    v.angle = float(px[4]);
    // (A, R, G, B) of the colour pixel
    v.color[0] = float(px[9]);
    v.color[1] = float(px[10]);
    v.color[2] = float(px[11]);
    v.color[3] = float(px[8]);
    return v;
  }
};

struct CompensationCase {
  const char* name;
  PF_RationalScale downsample, par;
  Values in, out;
};

void PrintTo(const CompensationCase& c, std::ostream* os) { *os << c.name; }

class Compensation : public ParameterValues, public ::testing::WithParamInterface<CompensationCase> {};

// At half resolution a ScaleByWidth slider of 100 reaches the script as 50 and
// a RemoveScale point (30, 40) as (60, 80), an unflagged point unchanged; with pixel aspect 2 at
// full resolution a RemoveScale point (10, 10) becomes (20, 10) and a ScaleByWidth slider keeps
// its value. An angle of 90 degrees is 90.
TEST_P(Compensation, ReachesTheScript) {
  const CompensationCase& c = GetParam();
  Begin();
  Set(c.in.sw, c.in.rpx, c.in.rpy, c.in.ppx, c.in.ppy, c.in.sh, c.in.angle);
  FrameSettings settings;
  settings.downsampleX = settings.downsampleY = c.downsample;
  settings.pixelAspect = c.par;
  const Values v = Render(settings);
  EXPECT_FLOAT_EQ(v.sw, c.out.sw);
  EXPECT_FLOAT_EQ(v.rpx, c.out.rpx);
  EXPECT_FLOAT_EQ(v.rpy, c.out.rpy);
  EXPECT_FLOAT_EQ(v.ppx, c.out.ppx);
  EXPECT_FLOAT_EQ(v.ppy, c.out.ppy);
  EXPECT_FLOAT_EQ(v.sh, c.out.sh);
  EXPECT_FLOAT_EQ(v.angle, c.out.angle);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Compensation,
    ::testing::Values(
        CompensationCase{
            "FullResolution", {1, 1}, {1, 1}, {100, 30, 40, 30, 40, 20, 90}, {100, 30, 40, 30, 40, 20, 90}},
        CompensationCase{"HalfResolution", {1, 2}, {1, 1}, {100, 30, 40, 30, 40, 20, 90}, {50, 60, 80, 30, 40, 10, 90}},
        CompensationCase{
            "WidePixels", {1, 1}, {2, 1}, {100, 10, 10, 10, 10, 20, -45.5}, {100, 20, 10, 10, 10, 20, -45.5}}),
    NamedBy(&CompensationCase::name));

// A colour arrives as (red, green, blue, alpha) from the host's colour suite, at the precision the
// user chose it.
TEST_F(ParameterValues, ColourArrivesRedGreenBlueAlpha) {
  Begin();
  ASSERT_TRUE(host->setColor(Index("Colour"), PF_PixelFloat{0.75f, 0.5f, 0.25f, 0.125f}));
  const Values v = Render();
  EXPECT_EQ(std::vector<float>(v.color, v.color + 4), std::vector<float>({0.5f, 0.25f, 0.125f, 0.75f}));
}

// Before the host's first UPDATE_PARAMS_UI the adapter knows no host index: the transfer stores
// nothing, and the script renders with the values it set itself.
TEST_F(ParameterValues, NothingIsTransferredBeforeTheFirstUIUpdate) {
  Begin(false);
  ASSERT_TRUE(host->setFloat(Index("Width Slider"), 100));
  EXPECT_EQ(Render().sw, 0.0f);
  ASSERT_EQ(host->updateParamsUI(instance), PF_Err_NONE);
  EXPECT_EQ(Render().sw, 100.0f);
}

// A downsample factor that scales to nothing leaves values as the user set them, instead of
// making them infinite or zero. The values come from UPDATE_PARAMS_UI; the frame transfers none.
TEST_F(ParameterValues, UnusableFactorsCompensateNothing) {
  Begin();
  Set(100, 30, 40, 30, 40, 20, 90);
  FrameSettings broken;
  broken.downsampleX = {1, 0};
  broken.downsampleY = {0, 1};
  broken.pixelAspect = {-1, 1};
  ASSERT_EQ(host->updateParamsUI(instance, broken), PF_Err_NONE);
  const Values v = Render({}, false);
  EXPECT_EQ(v.sw, 100.0f);
  EXPECT_EQ(std::make_pair(v.rpx, v.rpy), std::make_pair(30.0f, 40.0f));
  EXPECT_EQ(v.sh, 20.0f);
}

struct FailedValueCase {
  const char* name;
  Callback failing;
  int skip;  // calls of it that pass first
  bool smart;
  // Sends the command whose value fails (and what the host sends before it); its result.
  PF_Err (*send)(Host&, Instance&, Frame&);
};

void PrintTo(const FailedValueCase& c, std::ostream* os) { *os << c.name; }

// The six mapped parameters of the values script, checked out by each set-up command.
constexpr int SetupCheckouts = 6;

PF_Err SetupThenRender(Host&, Instance&, Frame& frame) {
  const bool smart = frame.settings.smart;
  const PF_Err setup = smart ? frame.smartPreRender() : frame.frameSetup();
  if (setup) return setup;
  return smart ? frame.smartRender() : frame.render();
}

PF_Err SetupOnly(Host&, Instance&, Frame& frame) {
  return frame.settings.smart ? frame.smartPreRender() : frame.frameSetup();
}

class FailedValues : public ParameterValues, public ::testing::WithParamInterface<FailedValueCase> {};

// A value the host fails to give (its checkout, or the colour suite's conversion) ends the
// transfer: the parameter is checked in, no later one is checked out, and the command answers the
// host's own error instead of going on with values the user did not set. Every command does the
// same.
TEST_P(FailedValues, AreTheCommandsAnswer) {
  const FailedValueCase& c = GetParam();
  Begin();
  Set(7, 1, 2, 3, 4, 5, 6);
  ASSERT_TRUE(host->setColor(Index("Colour"), PF_PixelFloat{1.0f, 0.5f, 0.25f, 0.125f}));
  World input(3, 1, 32);
  FrameSettings settings;
  settings.smart = c.smart;
  Frame frame(*host, instance, input, settings);
  host->inject(c.failing, Fault::Error(PF_Interrupt_CANCEL).after(c.skip).only(1));
  const size_t before = host->records().calls.size();
  EXPECT_EQ(c.send(*host, instance, frame), PF_Interrupt_CANCEL);

  const std::vector<Callback> calls = host->records().calls;
  int seen = 0, out = 0, in = 0;
  bool failed = false, checkedOutAfter = false;
  for (size_t i = before; i < calls.size(); ++i) {
    if (calls[i] == Callback::CheckoutParam) {
      checkedOutAfter = checkedOutAfter || failed;
      ++out;
    }
    if (calls[i] == Callback::CheckinParam) ++in;
    if (calls[i] == c.failing && seen++ == c.skip) failed = true;
  }
  EXPECT_TRUE(failed);
  EXPECT_FALSE(checkedOutAfter);
  EXPECT_EQ(out, in);
  host->clearFaults();
  if (!c.smart) {
    EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FailedValues,
    ::testing::Values(
        FailedValueCase{"FrameSetup", Callback::CheckoutParam, 1, false, SetupOnly},
        FailedValueCase{"Render", Callback::CheckoutParam, SetupCheckouts + 2, false, SetupThenRender},
        FailedValueCase{"SmartPreRender", Callback::CheckoutParam, 1, true, SetupOnly},
        FailedValueCase{"SmartRender", Callback::CheckoutParam, SetupCheckouts + 2, true, SetupThenRender},
        FailedValueCase{"UpdateParamsUI", Callback::CheckoutParam, 1, false,
                        [](Host& h, Instance& i, Frame&) { return h.updateParamsUI(i); }},
        FailedValueCase{"ColourAtFrameSetup", Callback::GetFloatingPointColor, 0, false, SetupOnly},
        FailedValueCase{"ColourAtRender", Callback::GetFloatingPointColor, 1, false, SetupThenRender},
        FailedValueCase{"ColourChangedByTheUser", Callback::GetFloatingPointColor, 0, false,
                        [](Host& h, Instance& i, Frame&) { return h.userChangedParam(i, h.findParam("Colour")); }}),
    NamedBy(&FailedValueCase::name));

// Every check-in fails: the values still arrive, and no command leaves a checkout behind (the
// host counts a check-in it failed as given back; the fixture fails the test on a violation).
TEST_F(ParameterValues, FailedCheckinsLeaveNoCheckoutBehind) {
  Begin();
  Set(7, 1, 2, 3, 4, 5, 6);
  host->inject(Callback::CheckinParam, Fault::Error(PF_Err_INVALID_CALLBACK));
  const Values v = Render();
  EXPECT_EQ(v.sw, 7.0f);
  EXPECT_EQ(std::make_pair(v.rpx, v.rpy), std::make_pair(1.0f, 2.0f));
}

// Values are checked out at the in-data's current time.
TEST_F(ParameterValues, CheckedOutAtTheCurrentTime) {
  Begin();
  FrameSettings settings;
  settings.time = 1001;
  settings.timeStep = 1001;
  settings.timeScale = 30000;
  const size_t before = host->records().checkouts.size();
  Render(settings);
  const std::vector<hostsim::ParamCheckout> checkouts = host->records().checkouts;
  ASSERT_GT(checkouts.size(), before);
  for (size_t i = before; i < checkouts.size(); ++i) {
    EXPECT_EQ(checkouts[i].time, 1001);
    EXPECT_EQ(checkouts[i].timeStep, 1001);
    EXPECT_EQ(checkouts[i].timeScale, 30000u);
  }
}

// USER_CHANGED_PARAM hands the one changed value to the engine from the command's own array.
TEST_F(ParameterValues, UserChangedParamStoresTheOneValue) {
  Begin(false);
  Host& h = *host;
  // The map from host indices is made by the UI update; values are then changed one at a time.
  MapWithoutValues();
  ASSERT_TRUE(h.setFloat(h.findParam("Height Slider"), 12.5));
  ASSERT_TRUE(h.setFloat(h.findParam("Width Slider"), 3));
  ASSERT_EQ(h.userChangedParam(instance, h.findParam("Height Slider")), PF_Err_NONE);
  EXPECT_EQ(h.userChangedParam(instance, 0), PF_Err_NONE);
  EXPECT_EQ(h.userChangedParam(instance, 99), PF_Err_NONE);
  // Rendered with no value checked out: only the changed value reached the engine.
  const Values v = Render({}, false);
  EXPECT_EQ(v.sh, 12.5f);
  EXPECT_EQ(v.sw, 0.0f);
}

// Layers: a layer parameter's world is checked out and uploaded on the render pass only, and the
// shader samples its pixels; FRAME_SETUP and UPDATE_PARAMS_UI leave it alone.
TEST_F(HostTest, LayersAreUploadedOnTheRenderPassOnly) {
  const char* const script =
      "var matte, shader;\n"
      "function setup() { matte = QV_initParam('matte', QV_Type.LAYER, 'Matte'); shader = QV_initShader('matte'); }\n"
      "function draw() {\n"
      "  QV_setTextureParam(matte, QV_GL.TEXTURE_MIN_FILTER, QV_GL.NEAREST);\n"
      "  QV_setTextureParam(matte, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);\n"
      "  QV_setShaderParam(shader, matte);\n"
      "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
      "}\n";
  const char* const shader =
      "uniform sampler2D matte;\n"
      "void main() { gl_FragColor = texture2D(matte, gl_TexCoord[0].xy); }\n";
  SetUpEffect(script, {ShaderMember("matte", shader)});
  auto layer = PatternWorld(2, 2, 8, 4);
  const PF_ParamIndex matte = host->findParam("Matte");
  ASSERT_TRUE(host->setLayer(matte, layer.get()));
  ASSERT_EQ(host->updateParamsUI(instance), PF_Err_NONE);

  auto checkedOut = [&](size_t from, size_t to) {
    const std::vector<hostsim::ParamCheckout> c = host->records().checkouts;
    return std::any_of(c.begin() + long(from), c.begin() + long(to),
                       [&](const hostsim::ParamCheckout& k) { return k.index == matte; });
  };
  EXPECT_FALSE(checkedOut(0, host->records().checkouts.size()));
  World input(2, 2, 8);
  Frame frame(*host, instance, input);
  const size_t start = host->records().checkouts.size();
  ASSERT_EQ(frame.frameSetup(), PF_Err_NONE);
  const size_t setup = host->records().checkouts.size();
  ASSERT_EQ(frame.render(), PF_Err_NONE) << frame.error;
  const size_t rendered = host->records().checkouts.size();
  EXPECT_FALSE(checkedOut(start, setup));
  EXPECT_TRUE(checkedOut(setup, rendered));
  EXPECT_EQ(frame.output->pixels(), layer->pixels());
  ASSERT_EQ(frame.frameSetdown(), PF_Err_NONE);
}

// What updateUIFlags() does to a parameter's Disabled flag reaches the host's UI as the disabled
// UI flag, and clearing it clears the flag; labels reach the host cut to its 31-byte field.
TEST_F(HostTest, DisabledFlagsAndLabelsReachTheHostUI) {
  const char* const script =
      "var enable, strength;\n"
      "function setup() {\n"
      "  enable = QV_initParam('enable', QV_Type.BOOL, 'Enable');\n"
      "  strength = QV_initParam('strength', QV_Type.FLOAT, 'Strength of the effect over the whole frame');\n"
      "  QV_setParamValue(enable, 1);\n"
      "}\n"
      "function updateUIFlags() { QV_setParamEnabled(strength, QV_getParamValue(enable)); }\n";
  SetUpEffect(script, {});
  const PF_ParamIndex enable = host->findParam("Enable");
  const PF_ParamIndex strength = 2;
  auto last = [&](PF_ParamIndex index) {
    const std::vector<hostsim::UIUpdate> updates = host->records().uiUpdates;
    for (auto it = updates.rbegin(); it != updates.rend(); ++it)
      if (it->index == index) return *it;
    ADD_FAILURE() << "no UI update of parameter " << index;
    return hostsim::UIUpdate{};
  };
  EXPECT_EQ(last(strength).def.ui_flags & PF_PUI_DISABLED, 0);
  EXPECT_EQ(last(strength).name, std::string("Strength of the effect over the whole frame").substr(0, 31));
  EXPECT_EQ(last(strength).name.size(), 31u);

  ASSERT_TRUE(host->setCheckbox(enable, false));
  ASSERT_EQ(host->updateParamsUI(instance), PF_Err_NONE);
  EXPECT_NE(last(strength).def.ui_flags & PF_PUI_DISABLED, 0);
  EXPECT_EQ(last(enable).def.ui_flags & PF_PUI_DISABLED, 0);
  EXPECT_NE(host->param(strength)->ui_flags & PF_PUI_DISABLED, 0);  // the host keeps the UI state

  ASSERT_TRUE(host->setCheckbox(enable, true));
  ASSERT_EQ(host->updateParamsUI(instance), PF_Err_NONE);
  EXPECT_EQ(last(strength).def.ui_flags & PF_PUI_DISABLED, 0);
}

struct MissingSuiteCase {
  const char* name;
  const char* suite;
  PF_Err expected;
  const char* message;
};

void PrintTo(const MissingSuiteCase& c, std::ostream* os) { *os << c.name; }

class MissingSuites : public ParameterValues, public ::testing::WithParamInterface<MissingSuiteCase> {};

// A frame whose suites the host lacks: the colour suite is 516 (a colour is transferred at
// FRAME_SETUP), the pixel-data suite 13 (the input's pixels at RENDER), the world suite the
// message "Couldn't load suite." with the frame refused. The locks are free afterwards.
TEST_P(MissingSuites, EndTheFrameWithTheirCode) {
  const MissingSuiteCase& c = GetParam();
  Begin();
  host->withholdSuite(c.suite);
  World input(3, 1, 32);
  Frame frame(*host, instance, input);
  EXPECT_EQ(frame.run(), c.expected);
  EXPECT_NE(frame.error.find(c.message), std::string::npos) << frame.error;
  EXPECT_EQ(CurrentGLContext(), nullptr);
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(
    Suites, MissingSuites,
    ::testing::Values(MissingSuiteCase{"ColorParam", kPFColorParamSuite, PF_Err_BAD_CALLBACK_PARAM, "FRAME_SETUP"},
                      MissingSuiteCase{"PixelData", kPFPixelDataSuite, A_Err_MISSING_SUITE, "RENDER"},
                      MissingSuiteCase{"World", kPFWorldSuite, PF_Err_INTERNAL_STRUCT_DAMAGED, "Couldn't load suite."}),
    NamedBy(&MissingSuiteCase::name));

}  // namespace
}  // namespace velmora::test
