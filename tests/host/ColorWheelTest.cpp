// The colour wheel of the adapter linked into this test: its image, and its click, drag, draw and
// cursor events, sent by the host of our own through the adapter's entry point. The packaged
// effect enables the wheel for no parameter; these tests enable it for the colour at host index 1.
#include "ColorUI.h"
#include "Drawing.h"
#include "HostTestSupport.h"
#include "ImageFiles.h"
#include "ParamIndices.h"
#include "ParamNames.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>

// The allocation-failure cases ask for far more memory than there is; the sanitizer's allocator
// then answers null as the system's does, instead of stopping the test.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

// The adapter's entry point, linked into this test.
extern "C" PF_Err EntryPointFunc(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                                 PF_LayerDef* output, void* extra);

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
using hostsim::Canvas;
using hostsim::UIEvent;

// Host indices: 1 the colour, 2 a slider, 3 a 3D point.
const char* const Script =
    "function setup() {\n"
    "  QV_initParam('tint', QV_Type.COLOR, 'Tint');\n"
    "  QV_initParam('amount', QV_Type.FLOAT, 'Amount');\n"
    "  QV_initParam('where', QV_Type.POINT, 'Where');\n"
    "}\n";

constexpr PF_ParamIndex ColorIndex = 1;
constexpr PF_ParamIndex SliderIndex = 2;
constexpr PF_Err HostError = 0x2A;

// A 200 x 140 control in the 400 x 300 effect-controls window, and a 100 x 128 one.
constexpr PF_Rect Wide = {100, 80, 300, 220};
constexpr PF_Rect Tall = {20, 30, 120, 158};

const Canvas::Pixel Background = {38, 38, 38, 255};

uint32_t Alpha(uint32_t word) { return word >> 24; }

class ColorWheel : public HostTest {
protected:
  void SetUp() override { start(App::AfterEffects); }

  // Global and parameter set-up run once in a process, as a host sends them once per module load.
  void start(App app) {
    HostOptions options;
    options.app = app;
    module = hostsim::Module::InProcess(EntryPointFunc, ScriptPlugin(Script));
    host = std::make_unique<Host>(*module, options);
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    ASSERT_EQ(s_ColorsStart, 1u);
    ASSERT_EQ(s_PointsStart, 3u);
    s_arEnabled = {uint32_t(ColorIndex)};
    const hostsim::Records records = host->records();
    defs.assign(records.params.size() + 1, PF_ParamDef{});
    defs[0].param_type = PF_Param_LAYER;
    for (const hostsim::DeclaredParam& p : records.params) defs[size_t(p.index)] = p.def;
    params.clear();
    for (PF_ParamDef& def : defs) params.push_back(&def);
    setColor(255, 128, 0, 255);
  }

  void setColor(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    defs[ColorIndex].u.cd.value = {alpha, red, green, blue};
    defs[ColorIndex].uu.change_flags = PF_ChangeFlag_NONE;
  }
  const PF_Pixel& color() const { return defs[ColorIndex].u.cd.value; }

  PF_EventExtra record(PF_EventType type, PF_Rect frame = Wide, PF_Point point = {}, PF_ParamIndex index = ColorIndex) {
    UIEvent event;
    event.type = type;
    event.index = index;
    event.frame = frame;
    event.point = point;
    return host->eventRecord(event);
  }

  PF_Err send(PF_EventExtra& extra) { return host->event(extra, params.data()); }

  PF_Err draw(PF_Rect frame = Wide) {
    PF_EventExtra extra = record(PF_Event_DRAW, frame);
    return send(extra);
  }

  Canvas& window() { return host->window(); }

  std::vector<PF_ParamDef> defs;
  std::vector<PF_ParamDef*> params;
};

// ---- The image ----------------------------------------------------------------------------------

struct ImageCase {
  const char* name;
  int width, height;
  // Expected extents: wheel centre and radius, strip columns and rows, bar columns and rows
  // (ends included); no wheel, strip or bar when radius is 0.
  float cx, cy, radius;
  int stripLeft, stripRight, stripTop, stripBottom;
  int barLeft, barRight, barTop, barBottom;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class ImageExtents : public ColorWheel, public ::testing::WithParamInterface<ImageCase> {};

// Every pixel is in the wheel (opaque), the strip (white), the bar (grey, alpha 254) or
// transparent, and the three have exactly the extents of the control's size.
TEST_P(ImageExtents, HoldWheelStripAndBarAndNothingElse) {
  const ImageCase& c = GetParam();
  const uint32_t* image = getColorPickerImage(c.width, c.height, false);
  ASSERT_NE(image, nullptr);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const uint32_t word = image[size_t(y) * size_t(c.width) + size_t(x)];
      const float dx = float(x) - c.cx, dy = float(y) - c.cy;
      SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
      if (c.radius > 0 && std::sqrt(dx * dx + dy * dy) < c.radius) {
        ASSERT_EQ(Alpha(word), 255u);
      } else if (x >= c.stripLeft && x <= c.stripRight && y >= c.stripTop && y <= c.stripBottom) {
        ASSERT_EQ(word & 0xFFFFFF, 0xFFFFFFu);
        ASSERT_EQ(Alpha(word), uint32_t(float(x - c.stripLeft) / (2 * c.radius) * 255));
      } else if (x >= c.barLeft && x <= c.barRight && y >= c.barTop && y <= c.barBottom) {
        ASSERT_EQ(Alpha(word), 254u);
        ASSERT_EQ(word & 0xFF, (word >> 8) & 0xFF);
        ASSERT_EQ(word & 0xFF, (word >> 16) & 0xFF);
      } else {
        ASSERT_EQ(word, 0u);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, ImageExtents,
    ::testing::Values(ImageCase{"Wide200x140", 200, 140, 100, 70, 60, 40, 159, 132, 137, 164, 169, 10, 129},
                      ImageCase{"Tall100x128", 100, 128, 50, 64, 40, 10, 89, 120, 125, 94, 99, 10, 117},
                      ImageCase{"Low300x100", 300, 100, 150, 50, 40, 110, 189, 92, 97, 194, 199, 10, 89},
                      // No more than 20 pixels high: nothing at all.
                      ImageCase{"Flat200x20", 200, 20, 100, 10, 0, 1, 0, 1, 0, 1, 0, 1, 0}),
    NamedBy(&ImageCase::name));

struct PixelCase {
  const char* name;
  int x, y;
  uint32_t word;  // of the 200 x 140 image, packed red in bits 16-23
};

void PrintTo(const PixelCase& c, std::ostream* os) { *os << c.name; }

class ImagePixels : public ColorWheel, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(ImagePixels, OfTheWideControl) {
  const uint32_t* image = getColorPickerImage(200, 140, false);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image[GetParam().y * 200 + GetParam().x], GetParam().word)
      << std::hex << image[GetParam().y * 200 + GetParam().x];
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, ImagePixels,
    ::testing::Values(PixelCase{"CentreWhite", 100, 70, 0xFFFFFFFF},
                      // Right of the centre the hue angle is pi: (1 - s, 1, 1), cyan towards the rim.
                      PixelCase{"RightHalfway", 130, 70, 0xFF7FFFFF}, PixelCase{"RightAtTheRim", 159, 70, 0xFF04FFFF},
                      // Left of it: (1, 1 - s, 1 - s), red towards the rim.
                      PixelCase{"LeftHalfway", 70, 70, 0xFFFF7F7F}, PixelCase{"LeftAtTheRim", 41, 70, 0xFFFF0404},
                      // Above: between yellow and green; below: between blue and magenta.
                      PixelCase{"AboveHalfway", 100, 40, 0xFFBFFF7F}, PixelCase{"BelowHalfway", 100, 100, 0xFFBF7FFF},
                      PixelCase{"StripStartsTransparent", 40, 132, 0x00FFFFFF},
                      PixelCase{"StripMiddle", 100, 135, 0x7FFFFFFF}, PixelCase{"StripEnd", 159, 137, 0xFCFFFFFF},
                      PixelCase{"BarTopWhite", 164, 10, 0xFEFFFFFF}, PixelCase{"BarMiddle", 166, 70, 0xFE7F7F7F},
                      PixelCase{"BarBottom", 169, 129, 0xFE020202}),
    NamedBy(&PixelCase::name));

TEST_F(ColorWheel, ImageIsCachedBySizeWhateverThePacking) {
  // Red in the low byte when asked for.
  const uint32_t* first = getColorPickerImage(200, 140, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first[70 * 200 + 70], 0xFF7F7FFFu);
  EXPECT_EQ(getColorPickerImage(200, 140, false), first);
  EXPECT_EQ(first[70 * 200 + 70], 0xFF7F7FFFu);
  // A size of 0 matches the cached image's.
  EXPECT_EQ(getColorPickerImage(0, 140, false), first);
  EXPECT_EQ(getColorPickerImage(0, 0, false), first);
  // Another size rebuilds, in the packing asked for.
  ASSERT_NE(getColorPickerImage(100, 128, false), nullptr);
  const uint32_t* again = getColorPickerImage(200, 140, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again[70 * 200 + 70], 0xFFFF7F7Fu);
}

TEST_F(ColorWheel, ImageThatCannotBeMadeIsNull) {
  ASSERT_NE(getColorPickerImage(200, 140, false), nullptr);
  EXPECT_EQ(getColorPickerImage(-5, 140, false), nullptr);
  EXPECT_EQ(getColorPickerImage(0, 0, false), nullptr) << "the old image is gone";
  EXPECT_EQ(getColorPickerImage(200, -1, false), nullptr);
  // Rows longer than an int of bytes, and more pixels than there is memory for.
  EXPECT_EQ(getColorPickerImage(std::numeric_limits<int>::max() / 4 + 1, 1, false), nullptr);
  EXPECT_EQ(getColorPickerImage(1 << 20, 1 << 20, false), nullptr);
  ASSERT_NE(getColorPickerImage(100, 128, false), nullptr) << "and the next size is made";
}

// ---- EVENT with the wheel enabled ---------------------------------------------------------------

TEST_F(ColorWheel, EventInTheColourRangeButNotEnabledIsOnlyHandled) {
  PF_EventExtra extra = record(PF_Event_DRAW, Wide, {}, SliderIndex);
  const std::vector<uint8_t> before = window().bytes();
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(window().bytes(), before);
}

TEST_F(ColorWheel, OtherEventTypesDoNothing) {
  for (PF_EventType type : {PF_Event_NEW_CONTEXT, PF_Event_IDLE, PF_Event_KEYDOWN, PF_Event_MOUSE_EXITED}) {
    PF_EventExtra extra = record(type, Wide, {200, 150});
    const std::vector<uint8_t> before = window().bytes();
    EXPECT_EQ(send(extra), PF_Err_NONE);
    EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
    EXPECT_EQ(window().bytes(), before);
    EXPECT_EQ(color().red, 255);
  }
  EXPECT_TRUE(host->records().uiCapabilities.empty());
}

// ---- Click --------------------------------------------------------------------------------------

TEST_F(ColorWheel, ClickAsksForDragsAndIsHandled) {
  PF_EventExtra extra = record(PF_Event_DO_CLICK, Wide, {200, 150});
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_TRUE(extra.u.do_click.send_drag);
  EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
  EXPECT_EQ(host->records().uiCapabilities, std::vector<A_long>{14});
}

TEST_F(ColorWheel, ClickRefusedByTheHostStartsNoDrag) {
  host->inject(Callback::SetCustomUICapability, Fault::Error(HostError));
  PF_EventExtra extra = record(PF_Event_DO_CLICK, Wide, {200, 150});
  EXPECT_EQ(send(extra), HostError);
  EXPECT_FALSE(extra.u.do_click.send_drag);
  EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
}

TEST_F(ColorWheel, ClickWithoutTheHelperSuiteAnswers516) {
  host->withholdSuite(kAEPluginHelperSuite2);
  PF_EventExtra extra = record(PF_Event_DO_CLICK, Wide, {200, 150});
  EXPECT_EQ(send(extra), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_FALSE(extra.u.do_click.send_drag);
}

// ---- Drag ---------------------------------------------------------------------------------------

struct DragCase {
  const char* name;
  PF_Point relative;  // to the 100 x 128 control's corner
  PF_WindowType window;
  PF_EffectArea area;
  PF_Pixel expected;  // alpha, red, green, blue; from (255, 255, 128, 0) before
  bool changed;
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class Drags : public ColorWheel, public ::testing::WithParamInterface<DragCase> {};

TEST_P(Drags, SetTheColourOrItsAlpha) {
  const DragCase& c = GetParam();
  UIEvent event;
  event.type = PF_Event_DRAG;
  event.window = c.window;
  event.area = c.area;
  event.index = ColorIndex;
  event.frame = Tall;
  event.point = {Tall.left + c.relative.h, Tall.top + c.relative.v};
  PF_EventExtra extra = host->eventRecord(event);
  const bool reached = c.window == PF_Window_EFFECT && c.area == PF_EA_CONTROL;
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(color().alpha, c.expected.alpha);
  EXPECT_EQ(color().red, c.expected.red);
  EXPECT_EQ(color().green, c.expected.green);
  EXPECT_EQ(color().blue, c.expected.blue);
  EXPECT_EQ(defs[ColorIndex].uu.change_flags, c.changed ? PF_ChangeFlag_CHANGED_VALUE : PF_ChangeFlag_NONE);
  EXPECT_EQ(extra.u.do_click.continue_refcon[1], reached ? event.point.h : 0);
  EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
}

INSTANTIATE_TEST_SUITE_P(
    Points, Drags,
    ::testing::Values(
        // Outside the wheel and low in the control: alpha = x * 255 / width.
        DragCase{"LowOutsideTheWheel", {50, 120}, PF_Window_EFFECT, PF_EA_CONTROL, {127, 255, 128, 0}, true},
        // The wheel (centre 50, 64, radius 40): halfway right is (1 - s, 1, 1).
        DragCase{"WheelHalfwayRight", {70, 64}, PF_Window_EFFECT, PF_EA_CONTROL, {255, 127, 255, 255}, true},
        DragCase{"WheelCentre", {50, 64}, PF_Window_EFFECT, PF_EA_CONTROL, {255, 255, 255, 255}, true},
        DragCase{"HighOutsideTheWheel", {95, 10}, PF_Window_EFFECT, PF_EA_CONTROL, {255, 255, 128, 0}, false},
        // A drag goes on past the control's edges: the alpha stops at its ends.
        DragCase{"PastTheRightEdge", {130, 125}, PF_Window_EFFECT, PF_EA_CONTROL, {255, 255, 128, 0}, true},
        DragCase{"PastTheLeftEdge", {-10, 125}, PF_Window_EFFECT, PF_EA_CONTROL, {0, 255, 128, 0}, true},
        DragCase{"InTheCompositionWindow", {70, 64}, PF_Window_COMP, PF_EA_CONTROL, {255, 255, 128, 0}, false},
        DragCase{"OverTheTitle", {70, 64}, PF_Window_EFFECT, PF_EA_PARAM_TITLE, {255, 255, 128, 0}, false}),
    NamedBy(&DragCase::name));

// A parameter in the colour range that is no colour keeps its record whole.
TEST_F(ColorWheel, DragOverAnEnabledSliderChangesNothing) {
  s_arEnabled.push_back(uint32_t(SliderIndex));
  const PF_ParamDef slider = defs[SliderIndex];
  PF_EventExtra extra = record(PF_Event_DRAG, Tall, {Tall.left + 70, Tall.top + 64}, SliderIndex);
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(std::memcmp(&defs[SliderIndex], &slider, sizeof slider), 0);
}

// ---- Cursor -------------------------------------------------------------------------------------

struct CursorCase {
  const char* name;
  PF_Point point;  // in the window; the control is the wide one at (100, 80)
  PF_WindowType window;
  bool crosshairs;
};

void PrintTo(const CursorCase& c, std::ostream* os) { *os << c.name; }

class Cursors : public ColorWheel, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(Cursors, ChangeOverOpaquePixelsOnly) {
  UIEvent event;
  event.type = PF_Event_ADJUST_CURSOR;
  event.window = GetParam().window;
  event.index = ColorIndex;
  event.frame = Wide;
  event.point = GetParam().point;
  PF_EventExtra extra = host->eventRecord(event);
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(extra.u.adjust_cursor.set_cursor, GetParam().crosshairs ? PF_Cursor_CROSSHAIRS : PF_Cursor_NONE);
}

INSTANTIATE_TEST_SUITE_P(Points, Cursors,
                         ::testing::Values(CursorCase{"WheelCentre", {200, 150}, PF_Window_EFFECT, true},
                                           CursorCase{"TransparentCorner", {101, 81}, PF_Window_EFFECT, false},
                                           // The strip's first column has alpha 0, its second alpha 2.
                                           CursorCase{"StripFirstColumn", {140, 212}, PF_Window_EFFECT, false},
                                           CursorCase{"StripSecondColumn", {141, 212}, PF_Window_EFFECT, true},
                                           CursorCase{"GreyBar", {265, 150}, PF_Window_EFFECT, true},
                                           CursorCase{"LeftOfTheControl", {99, 150}, PF_Window_EFFECT, false},
                                           CursorCase{"RightOfTheControl", {300, 150}, PF_Window_EFFECT, false},
                                           CursorCase{"BelowTheControl", {200, 220}, PF_Window_EFFECT, false},
                                           CursorCase{"FarAway", {-2147483647, 2147483647}, PF_Window_EFFECT, false},
                                           CursorCase{"InTheLayerWindow", {200, 150}, PF_Window_LAYER, false}),
                         NamedBy(&CursorCase::name));

// ---- Draw ---------------------------------------------------------------------------------------

// What the wide control shows at a window pixel before any marker: the wheel's opaque pixels or
// the window through the transparent ones.
Canvas::Pixel Unmarked(int x, int y) {
  const uint32_t* image = getColorPickerImage(200, 140, false);
  if (!image) throw std::runtime_error("no image");
  const uint32_t word = image[(y - Wide.top) * 200 + (x - Wide.left)];
  if (Alpha(word) == 0) return Background;
  if (Alpha(word) != 255) throw std::runtime_error("a pixel of the strip or bar");
  return {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 255};
}

// The black ring of radius 3 around (cx, cy) on the wide control: the pixels it crosses are
// darker than the control there, its centre and a point beyond it are untouched.
void ExpectMarkerAt(const Canvas& canvas, float cx, float cy) {
  auto at = [](float v) { return int(std::floor(v)); };
  auto sum = [](Canvas::Pixel p) { return p.red + p.green + p.blue; };
  for (auto [dx, dy] : {std::pair{3.0f, 0.0f}, {-3.0f, 0.0f}, {0.0f, 3.0f}, {0.0f, -3.0f}}) {
    const int x = at(cx + dx), y = at(cy + dy);
    EXPECT_LT(sum(canvas.pixel(x, y)), 0.8 * sum(Unmarked(x, y))) << "ring at " << x << ", " << y;
  }
  EXPECT_EQ(canvas.pixel(at(cx), at(cy)), Unmarked(at(cx), at(cy))) << "centre " << cx << ", " << cy;
  EXPECT_EQ(canvas.pixel(at(cx), at(cy + 7)), Unmarked(at(cx), at(cy + 7))) << "beyond " << cx << ", " << cy;
}

// The golden image: the drawn control, compared pixel for pixel. When it differs (or is missing)
// the drawing is written out for a look.
void ExpectGolden(const Canvas& canvas, const std::string& name) {
  const std::vector<uint8_t> drawn = PngBytes(canvas.width(), canvas.height(), 4, canvas.bytes());
  std::vector<uint8_t> golden;
  int width = 0, height = 0;
  if (fs::exists(TestData(name))) golden = DecodePng(ReadFile(TestData(name)), width, height);
  if (golden != canvas.bytes() || width != canvas.width() || height != canvas.height()) {
    const fs::path out = fs::temp_directory_path() / name;
    WriteFile(out, drawn);
    ADD_FAILURE() << "the drawing differs from " << TestData(name) << "; it is written to " << out;
  }
}

TEST_F(ColorWheel, DrawsTheWheelAtTheControlsCornerWithItsMarker) {
  ASSERT_EQ(draw(), PF_Err_NONE);
  ExpectGolden(window(), "colorwheel.png");

  // The image lies at the control's corner: its centre (white) at (200, 150), its transparent
  // corner showing the window, and nothing outside the control.
  EXPECT_EQ(window().pixel(200, 150), (Canvas::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(window().pixel(100, 80), Background);
  EXPECT_EQ(window().pixel(99, 150), Background);
  EXPECT_EQ(window().pixel(300, 150), Background);
  // The wheel's left rim is red, its right rim cyan.
  EXPECT_EQ(window().pixel(141, 150), (Canvas::Pixel{255, 4, 4, 255}));
  EXPECT_EQ(window().pixel(259, 150), (Canvas::Pixel{4, 255, 255, 255}));

  // (255, 128, 0): saturation 1, hue 128/255 x pi/3.
  const float hue = 128.0f / 255.0f * 1.0471976f;
  ExpectMarkerAt(window(), 200 - std::cos(hue) * 60, 150 - std::sin(hue) * 60);
  EXPECT_EQ(host->records().uiCapabilities.size(), 0u);
}

struct MarkerCase {
  const char* name;
  PF_Pixel color;  // alpha, red, green, blue
  float dx, dy;    // of the marker from the wheel's centre
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class Markers : public ColorWheel, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(Markers, SitAtTheColoursHueAndSaturation) {
  const PF_Pixel& c = GetParam().color;
  setColor(c.red, c.green, c.blue, c.alpha);
  ASSERT_EQ(draw(), PF_Err_NONE);
  ExpectMarkerAt(window(), 200 + GetParam().dx, 150 + GetParam().dy);
}

INSTANTIATE_TEST_SUITE_P(
    Colors, Markers,
    ::testing::Values(MarkerCase{"Red", {255, 255, 0, 0}, -60, 0}, MarkerCase{"Cyan", {255, 0, 255, 255}, 60, 0},
                      MarkerCase{"HalfRed", {255, 255, 128, 128}, -30, 0},
                      // Green is at 120 degrees: from the centre, up and to the right on the screen.
                      MarkerCase{"Green", {255, 0, 255, 0}, 30, -51.961524f},
                      // No saturation: at the centre, whatever the brightness.
                      MarkerCase{"Grey", {255, 128, 128, 128}, 0, 0}, MarkerCase{"White", {255, 255, 255, 255}, 0, 0},
                      MarkerCase{"Black", {255, 0, 0, 0}, 0, 0}),
    NamedBy(&MarkerCase::name));

class PremiereColorWheel : public ColorWheel {
protected:
  void SetUp() override { start(App::Premiere); }
};

// Premiere shows a grey of its own, which has no saturation: the marker stays at the centre, and
// the parameter's colour is never asked for.
TEST_F(PremiereColorWheel, DrawsItsGreyCycleAtTheCentre) {
  setColor(255, 0, 0, 255);
  host->withholdSuite(kPFColorParamSuite);
  std::vector<uint8_t> first;
  for (int i = 0; i < 3; ++i) {
    window().fill(Background);
    ASSERT_EQ(draw(), PF_Err_NONE);
    ExpectMarkerAt(window(), 200, 150);
    if (i == 0) first = window().bytes();
    EXPECT_EQ(window().bytes(), first) << "draw " << i;
  }
  for (const std::string& suite : host->records().suitesAsked)
    EXPECT_EQ(suite.find(kPFColorParamSuite), std::string::npos);
}

TEST_F(ColorWheel, DrawOutsideTheControlAreaDrawsNothing) {
  UIEvent event;
  event.type = PF_Event_DRAW;
  event.index = ColorIndex;
  event.area = PF_EA_PARAM_TITLE;
  event.frame = Wide;
  PF_EventExtra extra = host->eventRecord(event);
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(extra.evt_out_flags, PF_EO_HANDLED_EVENT);
  Canvas untouched(400, 300, Background);
  EXPECT_EQ(window().bytes(), untouched.bytes());
}

struct DrawFailure {
  const char* name;
  std::function<void(Host&)> fail;
  PF_Err error;
  bool imageDrawn;
  bool thrown = false;  // the error leaves EVENT as a thrown code, before it marks the event
};

void PrintTo(const DrawFailure& c, std::ostream* os) { *os << c.name; }

class DrawFailures : public ColorWheel, public ::testing::WithParamInterface<DrawFailure> {};

// A failing step ends the drawing with its code; everything made so far is released (the host
// checks) and EVENT still marks the event handled, unless the code was thrown past it.
TEST_P(DrawFailures, EndTheDrawingWithTheFirstError) {
  GetParam().fail(*host);
  PF_EventExtra extra = record(PF_Event_DRAW);
  EXPECT_EQ(send(extra), GetParam().error);
  EXPECT_EQ(extra.evt_out_flags, GetParam().thrown ? PF_EO_NONE : PF_EO_HANDLED_EVENT);
  EXPECT_EQ(window().pixel(200, 150), (GetParam().imageDrawn ? Canvas::Pixel{255, 255, 255, 255} : Background));
  // No marker: the ring's pixels show the wheel (or the window) as it is.
  const float hue = 128.0f / 255.0f * 1.0471976f;
  const int x = int(200 - std::cos(hue) * 60 + 3), y = int(150 - std::sin(hue) * 60);
  const uint32_t* image = getColorPickerImage(200, 140, false);
  ASSERT_NE(image, nullptr);
  const uint32_t word = image[(y - 80) * 200 + (x - 100)];
  const Canvas::Pixel wheel = {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word), 255};
  EXPECT_EQ(window().pixel(x, y), GetParam().imageDrawn ? wheel : Background);
}

std::function<void(Host&)> Inject(Callback which) {
  return [which](Host& h) { h.inject(which, Fault::Error(HostError)); };
}

std::function<void(Host&)> Withhold(const char* suite) {
  return [suite](Host& h) { h.withholdSuite(suite); };
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DrawFailures,
    ::testing::Values(
        DrawFailure{"DrawingReference", Inject(Callback::GetDrawingReference), HostError, false},
        DrawFailure{"Supplier", Inject(Callback::GetSupplier), HostError, false},
        DrawFailure{"Surface", Inject(Callback::GetSurface), HostError, false},
        DrawFailure{"Colour", Inject(Callback::GetFloatingPointColor), HostError, false},
        DrawFailure{"NewImage", Inject(Callback::NewImageFromBuffer), HostError, false},
        DrawFailure{"DrawImage", Inject(Callback::DrawImage), HostError, false},
        DrawFailure{"NewPath", Inject(Callback::NewPath), HostError, true},
        DrawFailure{"AddArc", Inject(Callback::AddArc), HostError, true},
        DrawFailure{"NewPen", Inject(Callback::NewPen), HostError, true},
        DrawFailure{"StrokePath", Inject(Callback::StrokePath), HostError, true},
        DrawFailure{"NoDrawbotSuite", Withhold(kDRAWBOT_DrawSuite), PF_Err_BAD_CALLBACK_PARAM, false},
        DrawFailure{"NoSupplierSuite", Withhold(kDRAWBOT_SupplierSuite), PF_Err_BAD_CALLBACK_PARAM, false},
        DrawFailure{"NoSurfaceSuite", Withhold(kDRAWBOT_SurfaceSuite), PF_Err_BAD_CALLBACK_PARAM, false},
        DrawFailure{"NoPathSuite", Withhold(kDRAWBOT_PathSuite), PF_Err_BAD_CALLBACK_PARAM, false},
        DrawFailure{"NoCustomUISuite", Withhold(kPFEffectCustomUISuite), PF_Err_BAD_CALLBACK_PARAM, false},
        DrawFailure{"NoColorParamSuite", Withhold(kPFColorParamSuite), PF_Err_BAD_CALLBACK_PARAM, false, true}),
    NamedBy(&DrawFailure::name));

// A control too large for memory draws nothing and says so; one without area draws nothing.
TEST_F(ColorWheel, ControlWithoutAnImageDrawsNothing) {
  const std::vector<uint8_t> before = window().bytes();
  EXPECT_EQ(draw({0, 0, 1 << 20, 1 << 20}), PF_Err_OUT_OF_MEMORY);
  EXPECT_EQ(draw({100, 80, 100, 220}), PF_Err_NONE);
  EXPECT_EQ(draw({300, 80, 100, 220}), PF_Err_NONE);
  EXPECT_EQ(window().bytes(), before);
  // Nor does the cursor find anything to be over.
  PF_EventExtra extra = record(PF_Event_ADJUST_CURSOR, {0, 0, 1 << 20, 1 << 20}, {200, 150});
  EXPECT_EQ(send(extra), PF_Err_NONE);
  EXPECT_EQ(extra.u.adjust_cursor.set_cursor, PF_Cursor_NONE);
}

// An image larger than the window is cut at its edges.
TEST_F(ColorWheel, ControlReachingPastTheWindowIsCut) {
  ASSERT_EQ(draw({250, 200, 450, 340}), PF_Err_NONE);
  EXPECT_EQ(window().pixel(350, 270), (Canvas::Pixel{255, 255, 255, 255}));
  EXPECT_EQ(window().pixel(249, 270), Background);
}

// DrawEvent itself marks the event handled only when every step succeeded.
TEST_F(ColorWheel, DrawEventMarksHandledOnlyOnSuccess) {
  for (bool fail : {true, false}) {
    if (fail)
      host->inject(Callback::StrokePath, Fault::Error(HostError));
    else
      host->clearFaults();
    PF_EventExtra extra = record(PF_Event_DRAW);
    hostsim::Call call(*host, PF_Cmd_EVENT);
    EXPECT_EQ(DrawEvent(&call.in, &call.out, params.data(), &extra), fail ? HostError : PF_Err_NONE);
    EXPECT_EQ(extra.evt_out_flags, fail ? PF_EO_NONE : PF_EO_HANDLED_EVENT);
    EXPECT_TRUE(host->drawing().leftovers().empty());
  }
}

}  // namespace
}  // namespace velmora::test
