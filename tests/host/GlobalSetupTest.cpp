#include "HostTestSupport.h"
#include "ParamNames.h"

#include <EGL/egl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace velmora::test {
namespace {

const char* const Script = GainScript;

std::string AboutConfig(const std::string& about) { return ConfigXml({{"ABOUT", about}, {"AGEP_ID", "Zarvel Test"}}); }

// Restores an environment switch of the stand-ins at the end of a test.
class EnvSwitch {
public:
  explicit EnvSwitch(const char* name) : name(name) { setenv(name, "1", 1); }
  ~EnvSwitch() { unsetenv(name); }

private:
  const char* name;
};

using About = HostTest;

TEST_F(About, AfterEffectsShowsTheTextAndTwoLineFeeds) {
  StartScript(Script);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  std::string message;
  EXPECT_EQ(host->about(&message), PF_Err_NONE);
  EXPECT_EQ(message, "Test\n\n");
  EXPECT_EQ(host->records().messages, std::vector<std::string>{"Test\n\n"});
}

// An empty About text still gives the two line feeds after it.
TEST_F(About, AnEmptyTextGivesTwoLineFeeds) {
  StartScript(Script, {}, AboutConfig(""));
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  std::string message = "unchanged?";
  EXPECT_EQ(host->about(&message), PF_Err_NONE);
  EXPECT_EQ(message, "\n\n");
}

TEST_F(About, PremiereLeavesTheMessageAlone) {
  HostOptions options;
  options.app = App::Premiere;
  StartScript(Script, options);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  hostsim::Call call(*host, PF_Cmd_ABOUT);
  std::strcpy(call.out.return_msg, "host's own");
  EXPECT_EQ(call.send(), PF_Err_NONE);
  EXPECT_STREQ(call.out.return_msg, "host's own");
}

TEST_F(About, BeforeGlobalSetupTheMessageStaysEmpty) {
  StartScript(Script);
  std::string message = "unchanged?";
  EXPECT_EQ(host->about(&message), PF_Err_NONE);
  EXPECT_EQ(message, "");
  EXPECT_TRUE(host->records().calls.empty());
  // Global set-up still works afterwards.
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->about(&message), PF_Err_NONE);
  EXPECT_EQ(message, "Test\n\n");
}

// The message holds 255 characters: a longer About text is cut so that it and the two line
// feeds fit, never in the middle of a UTF-8 sequence, and nothing is written past the field
// (the host would report it).
struct LongAboutCase {
  const char* name;
  std::string about;
  std::string shown;
};

void PrintTo(const LongAboutCase& c, std::ostream* os) { *os << c.name; }

class LongAbout : public HostTest, public ::testing::WithParamInterface<LongAboutCase> {};

TEST_P(LongAbout, IsCutToTheMessageField) {
  StartScript(Script, {}, AboutConfig(GetParam().about));
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  std::string message;
  EXPECT_EQ(host->about(&message), PF_Err_NONE);
  EXPECT_EQ(message, GetParam().shown + "\n\n");
}

INSTANTIATE_TEST_SUITE_P(Texts, LongAbout,
                         ::testing::Values(LongAboutCase{"TooLong", std::string(300, 'a'), std::string(253, 'a')},
                                           LongAboutCase{"JustFits", std::string(253, 'a'), std::string(253, 'a')},
                                           // "\xC3\xA9" straddles the last byte that fits.
                                           LongAboutCase{"Utf8AtTheEdge",
                                                         std::string(252, 'b') + "\xC3\xA9"
                                                                                 "cc",
                                                         std::string(252, 'b')}),
                         NamedBy(&LongAboutCase::name));

struct FlagsCase {
  const char* name;
  App app;
  const char* flags;
  const char* flags2;
  A_u_long outFlags;
  A_u_long outFlags2;
  std::vector<PrPixelFormat> formats;
};

void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.name; }

class GlobalSetupFlags : public HostTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(GlobalSetupFlags, ReportsVersionFlagsAndPixelFormats) {
  const FlagsCase& c = GetParam();
  HostOptions options;
  options.app = c.app;
  StartScript(Script, options,
              ConfigXml({{"MAJOR_VERSION", "1"},
                         {"MINOR_VERSION", "2"},
                         {"BUILD_VERSION", "0"},
                         {"STAGE_VERSION", "3"},
                         {"FLAGS", c.flags},
                         {"FLAGS2", c.flags2},
                         {"AGEP_ID", "Zarvel Test"}}));
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::Records r = host->records();
  EXPECT_EQ(r.version, 0x00090600u);
  EXPECT_EQ(r.outFlags, c.outFlags);
  EXPECT_EQ(r.outFlags2, c.outFlags2);
  EXPECT_EQ(r.pixelFormats, c.formats);
  EXPECT_EQ(r.pixelFormatClears, c.app == App::Premiere ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, GlobalSetupFlags,
    ::testing::Values(FlagsCase{"AfterEffects", App::AfterEffects, "33554432", "5120", 0x06008005u, 0x1400u, {}},
                      FlagsCase{
                          "Premiere",
                          App::Premiere,
                          "33554432",
                          "5120",
                          0x04008005u,
                          0x8400u,
                          {PrPixelFormat_BGRA_4444_8u, PrPixelFormat_BGRX_4444_8u, PrPixelFormat_BGRX_4444_16u,
                           PrPixelFormat_BGRA_4444_16u, PrPixelFormat_BGRA_4444_32f, PrPixelFormat_BGRX_4444_32f}},
                      FlagsCase{"PremiereEightBitsOnly",
                                App::Premiere,
                                "0",
                                "0",
                                0x04008005u,
                                0x8000u,
                                {PrPixelFormat_BGRA_4444_8u, PrPixelFormat_BGRX_4444_8u}},
                      // Further configured bits pass through unchanged.
                      FlagsCase{"OtherBits", App::AfterEffects, "64", "1", 0x04008045u, 0x1u, {}}),
    NamedBy(&FlagsCase::name));

struct VersionCase {
  const char* major;
  const char* minor;
  const char* build;
  const char* stage;
  A_u_long expected;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << c.major << "." << c.minor << " build " << c.build << " stage " << c.stage;
}

class VersionRepacking : public HostTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionRepacking, FitsTheHostsFields) {
  const VersionCase& c = GetParam();
  StartScript(Script, {},
              ConfigXml({{"MAJOR_VERSION", c.major},
                         {"MINOR_VERSION", c.minor},
                         {"BUILD_VERSION", c.build},
                         {"STAGE_VERSION", c.stage},
                         {"AGEP_ID", "x"}}));
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_EQ(host->records().version, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionRepacking,
                         ::testing::Values(VersionCase{"1", "2", "0", "3", 0x00090600u},
                                           // Sub-version keeps 4 bits of the minor, build 9 bits.
                                           VersionCase{"1", "17", "513", "3", PF_VERSION(1, 1, 0, 3, 1)},
                                           // Versions past 7 go to the high bits.
                                           VersionCase{"12", "0", "0", "0", PF_VERSION(12, 0, 0, 0, 0)},
                                           VersionCase{"63", "15", "511", "2", PF_VERSION(63, 15, 0, 2, 511)}),
                         NamedAsPrinted());

using GlobalSetup = HostTest;

TEST_F(GlobalSetup, AfterEffectsRegistersAndKeepsThePluginId) {
  StartScript(Script);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::Records r = host->records();
  ASSERT_EQ(r.registrations.size(), 1u);
  EXPECT_EQ(r.registrations[0].name, "Zarvel Test");
  const std::vector<uint8_t> global = host->handleBytes(host->globalData());
  ASSERT_EQ(global.size(), 8u);
  EXPECT_EQ(global[0], 1);
  AEGP_PluginID id;
  std::memcpy(&id, global.data() + 4, 4);
  EXPECT_EQ(id, r.registrations[0].id);
}

TEST_F(GlobalSetup, PremiereKeepsTheMarkerWithoutRegistering) {
  HostOptions options;
  options.app = App::Premiere;
  StartScript(Script, options);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_TRUE(host->records().registrations.empty());
  EXPECT_EQ(host->handleBytes(host->globalData()), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(GlobalSetup, ARefusedRegistrationIsReturnedAndNoGlobalDataKept) {
  StartScript(Script);
  host->inject(Callback::RegisterWithAEGP, Fault::Error(7));
  EXPECT_EQ(host->globalSetup(), 7);
  EXPECT_EQ(host->globalData(), nullptr);
  EXPECT_EQ(host->liveHandleCount(), 0u);
}

struct HandleFailure {
  const char* name;
  App app;
  Callback callback;
  PF_Err expected;
  size_t formats;
};

void PrintTo(const HandleFailure& c, std::ostream* os) { *os << c.name; }

class GlobalHandleFailures : public HostTest, public ::testing::WithParamInterface<HandleFailure> {};

// Without a handle, or with one that cannot be locked, the set-up fails (and an unlockable one is
// given back). Premiere's pixel formats are declared in both cases.
TEST_P(GlobalHandleFailures, LeaveNoGlobalData) {
  const HandleFailure& c = GetParam();
  HostOptions options;
  options.app = c.app;
  StartScript(Script, options);
  host->inject(c.callback, Fault::Error(PF_Err_OUT_OF_MEMORY));
  EXPECT_EQ(host->globalSetup(), c.expected);
  EXPECT_EQ(host->globalData(), nullptr);
  EXPECT_EQ(host->liveHandleCount(), 0u);
  EXPECT_TRUE(host->records().registrations.empty());
  EXPECT_EQ(host->records().pixelFormats.size(), c.formats);
}

INSTANTIATE_TEST_SUITE_P(
    Handles, GlobalHandleFailures,
    ::testing::Values(
        HandleFailure{"NoHandleAE", App::AfterEffects, Callback::NewHandle, PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
        HandleFailure{"NoHandlePremiere", App::Premiere, Callback::NewHandle, PF_Err_INTERNAL_STRUCT_DAMAGED, 6},
        HandleFailure{"NotLockableAE", App::AfterEffects, Callback::LockHandle, PF_Err_INTERNAL_STRUCT_DAMAGED, 0},
        HandleFailure{"NotLockablePremiere", App::Premiere, Callback::LockHandle, PF_Err_INTERNAL_STRUCT_DAMAGED, 6}),
    NamedBy(&HandleFailure::name));

// Without the suite to register with, the set-up fails with the suite handler's 516, and the
// handle made for the global data is unlocked and given back, not left to nobody.
TEST_F(GlobalSetup, WithoutTheUtilitySuiteTheGlobalHandleIsGivenBack) {
  StartScript(Script);
  host->withholdSuite(kAEGPUtilitySuite);
  EXPECT_EQ(host->globalSetup(), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(host->globalData(), nullptr);
  EXPECT_EQ(host->liveHandleCount(), 0u);
  const std::vector<Callback> calls = host->records().calls;
  EXPECT_EQ(std::count(calls.begin(), calls.end(), Callback::LockHandle),
            std::count(calls.begin(), calls.end(), Callback::UnlockHandle));
  EXPECT_TRUE(EntryLockFree());
}

TEST_F(GlobalSetup, PremiereWithoutThePixelFormatSuiteDeclaresNoFormat) {
  HostOptions options;
  options.app = App::Premiere;
  StartScript(Script, options);
  host->withholdSuite(kPFPixelFormatSuite);
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
  EXPECT_TRUE(host->records().pixelFormats.empty());
  // The deep-colour flags stay as configured when no format took their place.
  EXPECT_EQ(host->records().outFlags, 0x06008005u);
}

// No GL context: the engine's set-up fails with 512, the host is asked to show why, and the
// out-data stays as the host passed it otherwise.
TEST_F(GlobalSetup, FailingEngineSetUpSaysWhyAndTouchesNothingElse) {
  EnvSwitch noContext(NoGLContextKnob);
  StartScript(Script);
  hostsim::Call call(*host, PF_Cmd_GLOBAL_SETUP);
  call.out.my_version = 0x1234;
  call.out.out_flags = 0x55;
  call.out.out_flags2 = 0x66;
  EXPECT_EQ(call.send(), PF_Err_INTERNAL_STRUCT_DAMAGED);
  EXPECT_EQ(std::string(call.out.return_msg).rfind("No OpenGL context could be made (error ", 0), 0u)
      << call.out.return_msg;
  EXPECT_EQ(call.out.my_version, 0x1234u);
  EXPECT_EQ(call.out.out_flags, 0x55u | PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_EQ(call.out.out_flags2, 0x66u);
  EXPECT_EQ(call.out.global_data, nullptr);
  EXPECT_EQ(host->liveHandleCount(), 0u);
}

// The host sets the module down and up again, as when a second project session starts: the
// second set-up makes a new GL context and destroys the first one's, instead of keeping a
// context alive for every cycle.
TEST_F(GlobalSetup, AgainAfterSetDownDestroysTheFirstContext) {
  const std::string plugin = ScriptPlugin("var p; function setup() { p = QV_initParam('p', QV_Type.FLOAT, 'P'); }");
  std::string error;
  module = hostsim::Module::Load(plugin, error);
  ASSERT_TRUE(module) << error;
  World input(2, 2, 8);
  // The plug-in's context, current while FRAME_SETUP asks the host for values.
  auto pluginContext = [&] {
    EGLContext seen = EGL_NO_CONTEXT;
    EGLDisplay display = EGL_NO_DISPLAY;
    Instance made;
    EXPECT_EQ(host->sequenceSetup(made), PF_Err_NONE);
    host->inject(Callback::CheckoutParam, Fault::Run([&] {
                                            seen = eglGetCurrentContext();
                                            display = eglGetCurrentDisplay();
                                          }).only(1));
    Frame frame(*host, made, input);
    EXPECT_EQ(frame.frameSetup(), PF_Err_NONE);
    EXPECT_EQ(frame.frameSetdown(), PF_Err_NONE);
    host->clearFaults();
    return std::make_pair(display, seen);
  };
  std::pair<EGLDisplay, EGLContext> first, second;
  for (auto* context : {&first, &second}) {
    host.reset();
    host = std::make_unique<Host>(*module);
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
    *context = pluginContext();
    ASSERT_NE(context->second, EGL_NO_CONTEXT);
  }
  EGLint id = 0;
  EXPECT_EQ(eglQueryContext(second.first, second.second, EGL_CONFIG_ID, &id), EGL_TRUE);
  // The second context may take the first one's freed place; otherwise the first is gone.
  if (first.second != second.second) {
    EXPECT_EQ(eglQueryContext(first.first, first.second, EGL_CONFIG_ID, &id), EGL_FALSE);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
  }
}

}  // namespace
}  // namespace velmora::test
