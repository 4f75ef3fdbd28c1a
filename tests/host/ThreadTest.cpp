#include "HostTestSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace velmora::test {
namespace {

const char* const Script =
    "function setup() {\n"
    "  QV_initParam('gain', QV_Type.FLOAT, 'Gain');\n"
    "  QV_initParam('tint', QV_Type.COLOR, 'Tint');\n"
    "}\n";

// Runs the jobs on threads of their own; false when they have not all ended in time (a
// deadlock). The threads are detached, so that a stuck one fails the test instead of hanging it.
bool RunAll(std::vector<std::function<void()>> jobs, std::chrono::seconds limit) {
  struct Shared {
    std::atomic<size_t> left;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  shared->left = jobs.size();
  std::future<void> finished = shared->done.get_future();
  for (auto& job : jobs) {
    std::thread([shared, job = std::move(job)] {
      job();
      if (--shared->left == 0) shared->done.set_value();
    }).detach();
  }
  return finished.wait_for(limit) == std::future_status::ready;
}

using Threads = HostTest;

// Hosts render and answer on several threads. Every command holds the entry lock, so the
// host's callbacks never see two commands inside the plug-in at once (each callback waits a
// little to widen the window), nothing deadlocks, and each thread finds its own GL context (or
// none) current after every command, global set-up with its GL work included.
TEST_F(Threads, CommandsAreSerialisedAndEachThreadKeepsItsContext) {
  HostOptions options;
  options.callbackDelay = std::chrono::microseconds(300);
  StartScript(Script, options);
  Host& h = *host;
  std::atomic<int> contextLost{0}, failed{0};

  auto check = [&](PF_Err err, void* own) {
    if (err) ++failed;
    if (CurrentGLContext() != own) ++contextLost;
  };
  auto worker = [&](bool withContext) {
    std::unique_ptr<GLTestContext> gl;
    if (withContext) gl = std::make_unique<GLTestContext>();
    void* own = gl ? gl->context() : nullptr;
    for (int round = 0; round < 15; ++round) {
      std::string message;
      check(h.about(&message), own);
      Instance instance, copy;
      check(h.sequenceSetup(instance), own);
      std::vector<uint8_t> saved;
      check(h.sequenceFlatten(instance, saved), own);
      check(h.sequenceResetup(saved, copy), own);
      check(h.sequenceSetdown(copy), own);
      check(h.sequenceSetdown(instance), own);
      check(h.send(PF_Cmd_DO_DIALOG), own);
    }
  };

  std::vector<std::function<void()>> jobs;
  jobs.push_back([&] {
    GLTestContext gl;
    check(h.globalSetup(), gl.context());
    check(h.paramsSetup(), gl.context());
  });
  for (int i = 0; i < 4; ++i) jobs.push_back([&, i] { worker(i != 0); });
  ASSERT_TRUE(RunAll(std::move(jobs), std::chrono::seconds(240)));

  EXPECT_EQ(failed, 0);
  EXPECT_EQ(contextLost, 0);
  EXPECT_EQ(h.records().params.size(), 2u);
  EXPECT_EQ(h.liveHandleCount(), 1u);  // the global data
}

// The entry lock is recursive: a command that reaches the entry point again on its own thread
// (here from inside a host callback) goes on instead of waiting for itself.
TEST_F(Threads, ACommandSentFromInsideACommandGoesThrough) {
  StartScript(Script);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  std::atomic<PF_Err> inner{-1};
  Host* h = host.get();
  host->inject(Callback::AddParam, Fault::Run([&] { inner = h->send(PF_Cmd_DO_DIALOG); }).only(1));
  ASSERT_TRUE(RunAll({[&] { EXPECT_EQ(h->paramsSetup(), PF_Err_NONE); }}, std::chrono::seconds(60)));
  EXPECT_EQ(inner, PF_Err_NONE);
  EXPECT_TRUE(EntryLockFree());
}

}  // namespace
}  // namespace velmora::test
