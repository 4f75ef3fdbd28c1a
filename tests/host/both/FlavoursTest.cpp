// The two flavours side by side: the Zarvel bundle and the AEVelmora2 module the build made, each
// loaded as the host of its system loads it, report the same effect and render the same frames
// to the bit, at every depth, on both paths, in both hosts.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <functional>

namespace velmora::test {
namespace {

// One rendering setup run through both flavours: the host application, the input's bits per
// channel, whether frames go through the smart path, and the control settings applied after setup.
struct FrameCase {
  const char* name;
  App app;
  int bpc;
  bool smart;
  // Sets the effect's controls in the host, by their labels.
  std::function<void(Host&)> controls;
};

// Lets each case print as its name alone in test output.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

// A label the effect lacks fails the test, but the index is still returned, so the control setter
// that follows is called with it anyway.
PF_ParamIndex Index(Host& host, const char* label) {
  const PF_ParamIndex index = host.findParam(label);
  EXPECT_GT(index, 0) << label;
  return index;
}

// What one flavour made of the frames: each output's size and pixels, and what it reported.
struct Rendered {
  // One entry per frame that produced an output, in time order; sizes holds the same frames' width
  // and height at the same positions.
  std::vector<std::vector<uint8_t>> pixels;
  std::vector<std::pair<A_long, A_long>> sizes;
  // Read from the host's records once setup is done, before any control is changed.
  A_u_long version = 0;
  PF_OutFlags outFlags = 0;
  PF_OutFlags2 outFlags2 = 0;
  std::vector<std::string> params;
};

// Loads the plugin at the given path and runs global, parameter and sequence setup in that order.
// It records what the effect reported, applies the case's controls, then renders two frames at
// times 0 and 17 from a 61 by 43 pattern at the case's depth. It ends the sequence and expects the
// host to have logged no violations.
Rendered RenderThrough(const std::string& plugin, const FrameCase& c) {
  Rendered rendered;
  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(plugin, error);
  EXPECT_TRUE(module) << error;
  // If loading fails, an empty result comes back and the caller's frame-count assertion stops the
  // test.
  if (!module) return rendered;
  HostOptions options;
  options.app = c.app;
  Host host(*module, options);
  Instance instance;
  EXPECT_EQ(host.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host.paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(host.sequenceSetup(instance), PF_Err_NONE);
  const hostsim::Records records = host.records();
  rendered.version = records.version;
  rendered.outFlags = records.outFlags;
  rendered.outFlags2 = records.outFlags2;
  // Taken before the controls are set, so both flavours are compared on the names their setup
  // produced.
  rendered.params = host.paramNames();
  c.controls(host);

  // The same input serves both frames; only the time changes between them.
  const auto input = PatternWorld(61, 43, c.bpc);
  for (A_long time : {0, 17}) {
    FrameSettings settings;
    settings.smart = c.smart;
    settings.time = time;
    Frame frame(host, instance, *input, settings);
    EXPECT_EQ(frame.run(), PF_Err_NONE) << frame.error;
    // A frame without output adds nothing, so a flavour that drops a frame shows up as a shorter
    // pixels list.
    if (!frame.output) continue;
    rendered.pixels.push_back(frame.output->pixels());
    rendered.sizes.emplace_back(frame.output->width(), frame.output->height());
  }
  EXPECT_EQ(host.sequenceSetdown(instance), PF_Err_NONE);
  EXPECT_TRUE(host.violations().empty());
  return rendered;
}

class Flavours : public ::testing::TestWithParam<FrameCase> {};

// Both flavours render the same case, and everything the module reported and rendered must equal
// the bundle's.
TEST_P(Flavours, RenderTheSamePixels) {
  const Rendered bundle = RenderThrough(BuiltBundle(), GetParam());
  const Rendered module = RenderThrough(BuiltModule(), GetParam());
  // Two frames from the bundle are required before anything else is compared.
  ASSERT_EQ(bundle.pixels.size(), 2u);
  EXPECT_EQ(module.version, bundle.version);
  EXPECT_EQ(module.outFlags, bundle.outFlags);
  EXPECT_EQ(module.outFlags2, bundle.outFlags2);
  EXPECT_EQ(module.params, bundle.params);
  EXPECT_EQ(module.sizes, bundle.sizes);
  // Checked as an assertion, because the loop below indexes the module's frames by the bundle's
  // count.
  ASSERT_EQ(module.pixels.size(), bundle.pixels.size());
  for (size_t i = 0; i < bundle.pixels.size(); ++i) {
    EXPECT_EQ(module.pixels[i], bundle.pixels[i]) << "frame " << i;
    // A frame of one colour would agree whatever the flavours did.
    EXPECT_NE(std::count(bundle.pixels[i].begin(), bundle.pixels[i].end(), bundle.pixels[i][0]),
              std::ptrdiff_t(bundle.pixels[i].size()));
  }
}

// The five cases cover 8, 16 and 32 bits, the smart and the plain path, and both host
// applications, each with different controls changed.
INSTANTIATE_TEST_SUITE_P(Frames, Flavours,
                         ::testing::Values(FrameCase{"AfterEffects8WithFrame", App::AfterEffects, 8, false,
                                                     [](Host& h) {
                                                       h.setCheckbox(Index(h, "Frame"), true);
                                                       h.setFloat(Index(h, "Border Width"), 6);
                                                       h.setAngle(Index(h, "Hue Turn"), 40);
                                                     }},
                                           FrameCase{"SmartFX16Dithered", App::AfterEffects, 16, true,
                                                     [](Host& h) {
                                                       h.setPopup(Index(h, "Palette"), 3);  // 16 colours
                                                       h.setCheckbox(Index(h, "Dither"), true);
                                                     }},
                                           FrameCase{"SmartFX32Glowing", App::AfterEffects, 32, true,
                                                     [](Host& h) {
                                                       h.setFloat(Index(h, "Glow"), 80);
                                                       h.setFloat(Index(h, "Vignette"), 70);
                                                       h.setPoint(Index(h, "Vignette Offset"), 10, -5);
                                                     }},
                                           FrameCase{"AfterEffects32WithPalette", App::AfterEffects, 32, false,
                                                     [](Host& h) { h.setPopup(Index(h, "Palette"), 5); }},  // C64
                                           FrameCase{
                                               "Premiere16WithFrame", App::Premiere, 16, false,
                                               [](Host& h) {
                                                 h.setCheckbox(Index(h, "Frame"), true);
                                                 h.setColor(Index(h, "Tint"), PF_PixelFloat{1.0f, 0.2f, 0.6f, 0.9f});
                                               }}),
                         NamedBy(&FrameCase::name));

}  // namespace
}  // namespace velmora::test
