#include "HostTestSupport.h"
#include "ParamNames.h"

#include <algorithm>
#include <cstring>

namespace velmora::test {
namespace {

const char* const Script = GainScript;

// The fields of the instance data the host can see, at their places in the 8192 bytes.
struct Seen {
  uint32_t words[5];
  uint8_t recordFrame;
  uint8_t resetupAllowed;
  bool block;     // an engine instance is named
  bool restZero;  // everything past the fields is zero
};

Seen Read(const std::vector<uint8_t>& bytes) {
  Seen seen{};
  std::memcpy(seen.words, bytes.data(), sizeof seen.words);
  seen.recordFrame = bytes[20];
  seen.resetupAllowed = bytes[21];
  void* block = nullptr;
  std::memcpy(&block, bytes.data() + 24, sizeof block);
  seen.block = block != nullptr;
  seen.restZero = std::all_of(bytes.begin() + 36, bytes.end(), [](uint8_t b) { return b == 0; });
  return seen;
}

class Instances : public HostTest {
protected:
  Host& Set(App app = App::AfterEffects, PF_SpecVersion version = {13, 28}) {
    HostOptions options;
    options.app = app;
    options.version = version;
    return SetUpScript(Script, options);
  }
};

TEST_F(Instances, SetupFlattenResetupSetdownInOrder) {
  HostOptions options;
  options.dropUnflattened = false;  // the flatten command itself: the instance keeps its data
  SetUpScript(Script, options);
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  ASSERT_TRUE(host->isLive(instance.sequenceData));
  const std::vector<uint8_t> bytes = host->handleBytes(instance.sequenceData);
  ASSERT_EQ(bytes.size(), 8192u);
  Seen seen = Read(bytes);
  EXPECT_TRUE(seen.block);
  EXPECT_EQ(seen.recordFrame, 0);
  EXPECT_EQ(seen.resetupAllowed, 0);
  EXPECT_EQ(seen.words[0] | seen.words[1] | seen.words[2] | seen.words[3] | seen.words[4], 0u);
  EXPECT_TRUE(seen.restZero);

  std::vector<uint8_t> saved;
  ASSERT_EQ(host->sequenceFlatten(instance, saved), PF_Err_NONE);
  EXPECT_EQ(saved, std::vector<uint8_t>(8192, 0));
  EXPECT_TRUE(host->isLive(instance.sequenceData));  // the instance keeps its own data

  Instance reopened;
  ASSERT_EQ(host->sequenceResetup(saved, reopened), PF_Err_NONE);
  seen = Read(host->handleBytes(reopened.sequenceData));
  EXPECT_TRUE(seen.block);
  EXPECT_EQ(seen.recordFrame, 1);
  EXPECT_EQ(seen.resetupAllowed, 1);

  EXPECT_EQ(host->sequenceSetdown(instance), PF_Err_NONE);
  EXPECT_EQ(host->sequenceSetdown(reopened), PF_Err_NONE);
  EXPECT_EQ(host->liveHandleCount(), 1u);  // only the global data
}

TEST_F(Instances, ResetupUnderPremiereRecordsNoFrames) {
  Set(App::Premiere);
  Instance reopened;
  ASSERT_EQ(host->sequenceResetup(std::vector<uint8_t>(8192, 0), reopened), PF_Err_NONE);
  const Seen seen = Read(host->handleBytes(reopened.sequenceData));
  EXPECT_EQ(seen.recordFrame, 0);
  EXPECT_EQ(seen.resetupAllowed, 1);
}

TEST_F(Instances, SetupTwiceReleasesTheFirstInstance) {
  Set();
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  const PF_Handle first = instance.sequenceData;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  EXPECT_FALSE(host->isLive(first));
  EXPECT_TRUE(host->isLive(instance.sequenceData));
  EXPECT_NE(instance.sequenceData, first);
  EXPECT_EQ(host->liveHandleCount(), 2u);
}

struct VersionCase {
  App app;
  A_short major;
  A_short minor;
  bool forced;
};

void PrintTo(const VersionCase& c, std::ostream* os) {
  *os << (c.app == App::Premiere ? "Premiere " : "AE ") << c.major << "." << c.minor;
}

class ResetupVersions : public Instances, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(ResetupVersions, ForceARerenderBefore13_9) {
  const VersionCase& c = GetParam();
  Set(c.app, {c.major, c.minor});
  std::vector<uint8_t> saved(8192, 0);
  PF_Handle flat = host->newHandle(saved.size());
  Instance from{flat};
  hostsim::Call call(*host, PF_Cmd_SEQUENCE_RESETUP, &from);
  ASSERT_EQ(call.send(), PF_Err_NONE);
  EXPECT_EQ((call.out.out_flags & PF_OutFlag_FORCE_RERENDER) != 0, c.forced);
  EXPECT_NE(call.out.out_flags & PF_OutFlag_REFRESH_UI, 0u);
  Instance made{call.out.sequence_data};
  host->sequenceSetdown(made);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, ResetupVersions,
    ::testing::Values(VersionCase{App::AfterEffects, 13, 8, true}, VersionCase{App::AfterEffects, 13, 9, false},
                      VersionCase{App::AfterEffects, 13, 27, false}, VersionCase{App::AfterEffects, 12, 1, true},
                      VersionCase{App::AfterEffects, 12, 20, true}, VersionCase{App::AfterEffects, 14, 0, true},
                      VersionCase{App::Premiere, 12, 1, false}, VersionCase{App::Premiere, 13, 8, false}),
    NamedAsPrinted());

// Without a sequence handle the three commands answer 0, call nothing and leave the out-data's
// handle as the host passed it.
TEST_F(Instances, CommandsWithoutAHandleDoNothing) {
  Set();
  const size_t calls = host->records().calls.size();
  for (PF_Cmd cmd : {PF_Cmd_SEQUENCE_RESETUP, PF_Cmd_SEQUENCE_FLATTEN, PF_Cmd_SEQUENCE_SETDOWN}) {
    SCOPED_TRACE(cmd);
    hostsim::Call call(*host, cmd);
    PF_Handle marker = host->newHandle(4);
    call.out.sequence_data = marker;
    EXPECT_EQ(call.send(), PF_Err_NONE);
    EXPECT_EQ(call.out.sequence_data, marker);
    EXPECT_EQ(call.out.out_flags, 0u);
  }
  // The markers are the host's own: the plug-in called nothing.
  EXPECT_EQ(host->records().calls.size(), calls);
}

TEST_F(Instances, SetdownClearsTheInDataHandle) {
  Set();
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  hostsim::Call call(*host, PF_Cmd_SEQUENCE_SETDOWN, &instance);
  EXPECT_EQ(call.send(), PF_Err_NONE);
  EXPECT_EQ(call.in.sequence_data, nullptr);
  EXPECT_FALSE(host->isLive(instance.sequenceData));
  instance.sequenceData = nullptr;
}

// Data that are not an instance block (empty, or fewer bytes than the block: a project of
// another version) are disposed without being read as one.
TEST_F(Instances, SetdownOfForeignDataReadsNothing) {
  Set();
  for (size_t size : {size_t(0), size_t(4), size_t(16)}) {
    SCOPED_TRACE(size);
    PF_Handle foreign = host->newHandle(size);
    if (size) std::memset(*foreign, 0xAB, size);
    Instance instance{foreign};
    EXPECT_EQ(host->sequenceSetdown(instance), PF_Err_NONE);
    EXPECT_FALSE(host->isLive(foreign));
  }
}

// Saved data naming an instance that is gone (the project saved the live bytes, or the host
// kept a copy) are neither read as it nor freed a second time.
TEST_F(Instances, SetdownOfAReleasedInstanceFreesNothing) {
  Set();
  Instance first;
  ASSERT_EQ(host->sequenceSetup(first), PF_Err_NONE);
  const std::vector<uint8_t> bytes = host->handleBytes(first.sequenceData);
  ASSERT_EQ(host->sequenceSetdown(first), PF_Err_NONE);
  PF_Handle stale = host->newHandle(bytes.size());
  std::memcpy(*stale, bytes.data(), bytes.size());
  Instance again{stale};
  EXPECT_EQ(host->sequenceSetdown(again), PF_Err_NONE);
  EXPECT_FALSE(host->isLive(stale));
  EXPECT_TRUE(EntryLockFree());
}

// A handle the host cannot size is disposed unread; the instance it named is the plug-in's to
// free, and a new one works as ever (the address-sanitizer build sees the leak otherwise).
TEST_F(Instances, SetdownOfAHandleTheHostCannotSize) {
  Set();
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  host->inject(Callback::GetHandleSize, Fault::Error(PF_Err_OUT_OF_MEMORY));
  EXPECT_EQ(host->sequenceSetdown(instance), PF_Err_NONE);
  host->clearFaults();
  Instance fresh;
  ASSERT_EQ(host->sequenceSetup(fresh), PF_Err_NONE);
  EXPECT_TRUE(Read(host->handleBytes(fresh.sequenceData)).block);
  EXPECT_EQ(host->sequenceSetdown(fresh), PF_Err_NONE);
}

// Saved data without bytes re-create a fresh instance just the same.
TEST_F(Instances, ResetupFromEmptyData) {
  Set();
  Instance reopened;
  ASSERT_EQ(host->sequenceResetup({}, reopened), PF_Err_NONE);
  ASSERT_TRUE(host->isLive(reopened.sequenceData));
  EXPECT_TRUE(Read(host->handleBytes(reopened.sequenceData)).block);
}

struct HandleFailure {
  const char* name;
  PF_Cmd cmd;
  Callback callback;
  PF_Err expected;
};

void PrintTo(const HandleFailure& c, std::ostream* os) { *os << c.name; }

class InstanceHandleFailures : public Instances, public ::testing::WithParamInterface<HandleFailure> {};

// No handle, or one that cannot be locked: every command answers out of memory, and none gives
// the host a new handle or leaves one over (a flatten without one would save nothing).
TEST_P(InstanceHandleFailures, GiveTheHostNoNewHandle) {
  const HandleFailure& c = GetParam();
  Set();
  Instance existing;
  ASSERT_EQ(host->sequenceSetup(existing), PF_Err_NONE);
  const size_t live = host->liveHandleCount();
  host->inject(c.callback, Fault::Error(PF_Err_OUT_OF_MEMORY));
  Instance fresh;
  hostsim::Call call(*host, c.cmd, c.cmd == PF_Cmd_SEQUENCE_SETUP ? &fresh : &existing);
  EXPECT_EQ(call.send(), c.expected);
  EXPECT_EQ(call.out.sequence_data, call.in.sequence_data);
  EXPECT_EQ(host->liveHandleCount(), live);
  host->clearFaults();
}

INSTANTIATE_TEST_SUITE_P(
    Handles, InstanceHandleFailures,
    ::testing::Values(
        HandleFailure{"SetupNoHandle", PF_Cmd_SEQUENCE_SETUP, Callback::NewHandle, PF_Err_OUT_OF_MEMORY},
        HandleFailure{"SetupNotLockable", PF_Cmd_SEQUENCE_SETUP, Callback::LockHandle, PF_Err_OUT_OF_MEMORY},
        HandleFailure{"ResetupNoHandle", PF_Cmd_SEQUENCE_RESETUP, Callback::NewHandle, PF_Err_OUT_OF_MEMORY},
        HandleFailure{"ResetupNotLockable", PF_Cmd_SEQUENCE_RESETUP, Callback::LockHandle, PF_Err_OUT_OF_MEMORY},
        HandleFailure{"FlattenNoHandle", PF_Cmd_SEQUENCE_FLATTEN, Callback::NewHandle, PF_Err_OUT_OF_MEMORY},
        HandleFailure{"FlattenNotLockable", PF_Cmd_SEQUENCE_FLATTEN, Callback::LockHandle, PF_Err_OUT_OF_MEMORY}),
    NamedBy(&HandleFailure::name));

// A save whose flat handle cannot be locked is the host's to hear of: nothing is saved, and the
// instance goes on with its own data (After Effects keeps what it could not save).
TEST_F(Instances, FlattenWithAnUnlockableHandle) {
  Set();
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  const PF_Handle own = instance.sequenceData;
  host->inject(Callback::LockHandle, Fault::Error(PF_Err_OUT_OF_MEMORY));
  std::vector<uint8_t> saved;
  EXPECT_EQ(host->sequenceFlatten(instance, saved), PF_Err_OUT_OF_MEMORY);
  EXPECT_TRUE(saved.empty());
  EXPECT_EQ(instance.sequenceData, own);
  EXPECT_TRUE(host->isLive(own));
}

struct StorageCase {
  const char* name;
  App app;
  bool smart;
};

void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.name; }

// The script makes no render target or texture of its own, so a number past 1 in a frame is
// storage of an earlier instance that was never given back.
class FrameStorage : public HostTest, public ::testing::WithParamInterface<StorageCase> {
protected:
  // The render target's and input texture's numbers of one frame of the instance.
  std::pair<double, double> Frame(Instance& instance) {
    const StorageCase& c = GetParam();
    // Float, so that the numbers pass the render target unclamped.
    auto input = PatternWorld(16, 9, 32);
    FrameSettings settings;
    settings.smart = c.smart;
    hostsim::Frame frame(*host, instance, *input, settings);
    EXPECT_EQ(frame.run(), PF_Err_NONE) << frame.error;
    if (!frame.output) return {-1, -1};
    const std::vector<double> px = Channels(*frame.output);
    return {px[1], px[2]};
  }

  void SetUp() override {
    const StorageCase& c = GetParam();
    HostOptions options;
    options.app = c.app;
    HostTest::Start(Plugin({TagsShader(), Member("fx.js", TagsScript), Member("config.xml", DefaultConfig())}),
                    options);
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
};

// An instance set down gives back the render target and input texture its frames made: the next
// instance's frame is made in storage of the same numbers, cycle after cycle, instead of each
// set-down leaving a frame's worth behind.
TEST_P(FrameStorage, GoesWithTheInstanceAtSetdown) {
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    Instance instance;
    ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
    EXPECT_EQ(Frame(instance), std::make_pair(1.0, 1.0));
    ASSERT_EQ(host->sequenceSetdown(instance), PF_Err_NONE);
  }
}

// A save gives back the saved instance's frame storage (After Effects may drop the instance
// without a set-down, and does on every save): the instance made again from the saved data renders
// in storage of the same numbers, save after save. Without a drop, the saved instance renders on
// and makes its storage again.
TEST_P(FrameStorage, GoesWithTheSavedInstance) {
  Instance instance;
  ASSERT_EQ(host->sequenceSetup(instance), PF_Err_NONE);
  for (int save = 0; save < 3; ++save) {
    SCOPED_TRACE(save);
    EXPECT_EQ(Frame(instance), std::make_pair(1.0, 1.0));
    std::vector<uint8_t> saved;
    ASSERT_EQ(host->sequenceFlatten(instance, saved), PF_Err_NONE);
  }
  EXPECT_EQ(Frame(instance), std::make_pair(1.0, 1.0));
  ASSERT_EQ(host->sequenceSetdown(instance), PF_Err_NONE);
  EXPECT_EQ(host->liveHandleCount(), 1u);  // the global data
}

INSTANTIATE_TEST_SUITE_P(Paths, FrameStorage,
                         ::testing::Values(StorageCase{"AfterEffects", App::AfterEffects, false},
                                           StorageCase{"SmartFX", App::AfterEffects, true},
                                           StorageCase{"Premiere", App::Premiere, false}),
                         NamedBy(&StorageCase::name));

TEST_F(Instances, MissingHandleSuiteIs516) {
  Set();
  host->withholdSuite(kPFHandleSuite);
  Instance instance;
  EXPECT_EQ(host->sequenceSetup(instance), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(instance.sequenceData, nullptr);
  EXPECT_TRUE(EntryLockFree());
}

}  // namespace
}  // namespace velmora::test
