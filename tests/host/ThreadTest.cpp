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
// deadlock). Threads that ended are joined, so that their thread-local objects are gone before
// the test is; stuck ones are detached, so that they fail the test instead of hanging it.
bool RunAll(std::vector<std::function<void()>> jobs, std::chrono::seconds limit) {
  struct Shared {
    std::atomic<size_t> left;
    std::promise<void> done;
  };
  auto shared = std::make_shared<Shared>();
  shared->left = jobs.size();
  std::future<void> finished = shared->done.get_future();
  std::vector<std::thread> threads;
  for (auto& job : jobs) {
    threads.emplace_back([shared, job = std::move(job)] {
      job();
      if (--shared->left == 0) shared->done.set_value();
    });
  }
  const bool ended = finished.wait_for(limit) == std::future_status::ready;
  for (std::thread& thread : threads) ended ? thread.join() : thread.detach();
  return ended;
}

using Threads = HostTest;

// Hosts render and answer on several threads. Every command holds the entry lock, so the
// host's callbacks never see two commands inside the plug-in at once (each callback waits a
// little to widen the window), nothing deadlocks, and after every command, global set-up with
// its GL work included, each thread finds its own GL context current (macOS), or its own or none
// (Windows): never the plug-in's. The thread's context is made current again before the next.
TEST_F(Threads, CommandsAreSerialisedAndEachThreadKeepsItsContext) {
  HostOptions options;
  options.callbackDelay = std::chrono::microseconds(300);
  StartScript(Script, options);
  Host& h = *host;
  std::atomic<int> contextLost{0}, failed{0};

  auto check = [&](PF_Err err, const GLTestContext* own) {
    if (err) ++failed;
    if (!CallerContextKept(own)) ++contextLost;
    if (own) own->makeCurrent();
  };
  auto worker = [&](bool withContext) {
    std::unique_ptr<GLTestContext> gl;
    if (withContext) gl = std::make_unique<GLTestContext>();
    const GLTestContext* own = gl.get();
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
    check(h.globalSetup(), &gl);
    check(h.paramsSetup(), &gl);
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

// Frames of several instances rendered on several threads at once, on both paths and at every
// depth: each comes out exactly as it would alone, and each thread finds after each frame what
// the flavour leaves: its own GL context (macOS) or none (Windows).
TEST_F(Threads, FramesOfSeveralInstancesRenderAtOnce) {
  HostOptions options;
  options.callbackDelay = std::chrono::microseconds(100);
  Start(Plugin({ShaderMember("pass", PassShader), Member("fx.js", OnePassScript("pass")),
                Member("config.xml", DefaultConfig())}),
        options);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  std::atomic<int> wrong{0}, failed{0}, contextLost{0};
  std::vector<std::function<void()>> jobs;
  for (int t = 0; t < 3; ++t) {
    jobs.push_back([&, t] {
      GLTestContext gl;
      Instance own;
      if (host->sequenceSetup(own) != PF_Err_NONE) ++failed;
      const int bpc = t == 0 ? 8 : t == 1 ? 16 : 32;
      for (int round = 0; round < 4; ++round) {
        auto input = PatternWorld(7 + t, 3 + round, bpc);
        FrameSettings settings;
        settings.smart = (round + t) % 2 == 1;
        Frame frame(*host, own, *input, settings);
        if (frame.run() != PF_Err_NONE) {
          ++failed;
          continue;
        }
        std::vector<double> expected = Channels(*input);
        if (bpc == 16)
          for (double& v : expected) v = Narrow16(Widen16(uint16_t(v)));
        if (Channels(*frame.output) != expected) ++wrong;
        if (CurrentGLContext() != ContextAfterFrameRelease(gl)) ++contextLost;
        gl.makeCurrent();
      }
      if (host->sequenceSetdown(own) != PF_Err_NONE) ++failed;
    });
  }
  ASSERT_TRUE(RunAll(std::move(jobs), std::chrono::seconds(240)));
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(contextLost, 0);
  EXPECT_EQ(host->liveHandleCount(), 1u);  // the global data
}

}  // namespace
}  // namespace velmora::test
