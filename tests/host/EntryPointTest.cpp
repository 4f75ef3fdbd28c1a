#include "HostTestSupport.h"
#include "ParamNames.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace velmora::test {
namespace {

using EntryPoint = HostTest;

TEST_F(EntryPoint, UnhandledCommandsAnswerNothingAndLeaveTheLockFree) {
  SetUpScript(GainScript);
  GLTestContext caller;
  for (PF_Cmd cmd : std::initializer_list<PF_Cmd>{PF_Cmd_UNUSED_0, PF_Cmd_GLOBAL_SETDOWN, PF_Cmd_DO_DIALOG,
                                                  PF_Cmd_GET_EXTERNAL_DEPENDENCIES, PF_Cmd_COMPLETELY_GENERAL,
                                                  PF_Cmd_QUERY_DYNAMIC_FLAGS, PF_Cmd_AUDIO_RENDER, PF_Cmd_AUDIO_SETUP,
                                                  PF_Cmd_AUDIO_SETDOWN, PF_Cmd_ARBITRARY_CALLBACK, 25, 30, 1000, -1}) {
    SCOPED_TRACE(cmd);
    hostsim::Call call(*host, cmd);
    std::memset(call.out.return_msg, 'x', 10);
    const PF_OutData before = call.out;
    const size_t calls = host->records().calls.size();
    EXPECT_EQ(call.send(), PF_Err_NONE);
    EXPECT_EQ(std::memcmp(&before, &call.out, sizeof before), 0);
    EXPECT_EQ(host->records().calls.size(), calls);
    EXPECT_EQ(CurrentGLContext(), caller.context());
    EXPECT_TRUE(EntryLockFree());
  }
}

struct ThrowCase {
  const char* name;
  PF_Cmd cmd;
  const char* suite;  // withheld, or null
  Callback callback;  // the callback that fails, when throwBadAlloc
  bool throwBadAlloc;
  PF_Err expected;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class Exceptions : public HostTest, public ::testing::WithParamInterface<ThrowCase> {};

// A missing suite is thrown by the suite handler as an int, which becomes the command's result;
// an exception of the standard library becomes 515. Either way the lock is free afterwards and
// the GL context current is the one the flavour leaves after its own GL work.
TEST_P(Exceptions, BecomeErrorCodes) {
  const ThrowCase& c = GetParam();
  GLTestContext caller;
  StartScript(GainScript);
  if (c.cmd != PF_Cmd_GLOBAL_SETUP) {
    ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
    ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  }
  if (c.suite) host->withholdSuite(c.suite);
  if (c.throwBadAlloc) host->inject(c.callback, Fault::BadAlloc());
  Instance instance;
  PF_Err err = c.cmd == PF_Cmd_GLOBAL_SETUP ? host->globalSetup() : host->sequenceSetup(instance);
  EXPECT_EQ(err, c.expected);
  EXPECT_EQ(CurrentGLContext(), ContextAfterFrameRelease(caller));
  EXPECT_TRUE(EntryLockFree());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Exceptions,
    ::testing::Values(ThrowCase{"MissingHandleSuiteAtGlobalSetup", PF_Cmd_GLOBAL_SETUP, kPFHandleSuite, Callback::Count,
                                false, PF_Err_BAD_CALLBACK_PARAM},
                      ThrowCase{"MissingUtilitySuiteAtGlobalSetup", PF_Cmd_GLOBAL_SETUP, kAEGPUtilitySuite,
                                Callback::Count, false, PF_Err_BAD_CALLBACK_PARAM},
                      ThrowCase{"MissingHandleSuiteAtSequenceSetup", PF_Cmd_SEQUENCE_SETUP, kPFHandleSuite,
                                Callback::Count, false, PF_Err_BAD_CALLBACK_PARAM},
                      ThrowCase{"BadAllocAtGlobalSetup", PF_Cmd_GLOBAL_SETUP, nullptr, Callback::NewHandle, true,
                                PF_Err_INVALID_CALLBACK},
                      ThrowCase{"BadAllocAtSequenceSetup", PF_Cmd_SEQUENCE_SETUP, nullptr, Callback::LockHandle, true,
                                PF_Err_INVALID_CALLBACK},
                      // Thrown by the check-in that follows the parameter's transfer (the UI update that
                      // SEQUENCE_SETUP brings): the parameter is given back, nothing is left to undo.
                      ThrowCase{"BadAllocAtCheckin", PF_Cmd_SEQUENCE_SETUP, nullptr, Callback::CheckinParam, true,
                                PF_Err_NONE}),
    NamedBy(&ThrowCase::name));

TEST_F(EntryPoint, MalformedConfigurationBecomes515) {
  GLTestContext caller;
  StartScript(GainScript, {}, "<MAJOR_VERSION>1</MAJOR_VERSION> stray text <FLAGS>");
  hostsim::Call call(*host, PF_Cmd_GLOBAL_SETUP);
  EXPECT_EQ(call.send(), PF_Err_INVALID_CALLBACK);
  EXPECT_EQ(call.out.my_version, 0u);
  EXPECT_EQ(call.out.global_data, nullptr);
  EXPECT_EQ(CurrentGLContext(), caller.context());
  EXPECT_TRUE(EntryLockFree());
}

}  // namespace
}  // namespace velmora::test
