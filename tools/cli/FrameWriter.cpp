#include "FrameWriter.h"

#include "Images.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <system_error>

namespace velmora::cli {

size_t FrameWriter::Bytes(const hostsim::World& world) {
  return size_t(world.def().rowbytes) * size_t(std::max<A_long>(world.height(), 0));
}

FrameWriter::FrameWriter(unsigned count, size_t bytes) : budget(bytes) {
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  threads.reserve(count);
  try {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
  } catch (const std::system_error& error) {
    // Under a limit of processes, as many writers as the system gives. None at all means the
    // limit is reached already, and the GL driver, which starts its threads first, may be short
    // of its own: the run ends here rather than wait for a driver thread that never started.
    if (threads.empty()) throw std::system_error(error.code(), "cannot start a thread to write frames");
  }
}

FrameWriter::~FrameWriter() { finish(); }

bool FrameWriter::reserve(size_t bytes) {
  std::unique_lock lock(mutex);
  // Twice as many frames as writers keep every writer busy while the renderer runs ahead.
  const size_t most = 2 * threads.size();
  changed.wait(lock, [&] { return failed() || inFlight == 0 || (held + bytes <= budget && inFlight < most); });
  return !failed();
}

void FrameWriter::add(int64_t frame, std::string name, std::unique_ptr<hostsim::World> world) {
#ifdef VELMORA_FRAMES_WRITTEN_NOWHERE
  // The benchmark's build of the tool: the frame path alone, each frame dropped as it is made.
  (void)frame;
  (void)name;
  world.reset();
  return;
#else
  const size_t bytes = Bytes(*world);
  {
    std::lock_guard lock(mutex);
    held += bytes;
    ++inFlight;
    queue.push_back({frame, std::move(name), std::move(world), bytes});
  }
  changed.notify_all();
#endif
}

namespace {

// A writer keeps a processor for a whole frame's encoding. Under a first-in first-out real-time
// policy (chrt -f, as the benchmarks run) nothing would take it back for the plug-in's thread or
// the GL driver's, which wait at the same priority: writers take turns with them instead
// (round-robin at the same priority). Under the ordinary policy the scheduler shares anyway.
void TakeTurns() {
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && policy == SCHED_FIFO)
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

}  // namespace

void FrameWriter::work() {
  TakeTurns();
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return closing || !queue.empty(); });
      if (queue.empty()) return;
      job = std::move(queue.front());
      queue.pop_front();
    }
    write(std::move(job));
  }
}

void FrameWriter::write(Job job) {
  Outcome outcome{Outcome::Dropped, job.frame, job.name, job.world->width(), job.world->height(), {}};
  bool begun;
  {
    std::lock_guard lock(mutex);
    // After a failed write the later frames not begun are dropped; an earlier one a writer took
    // from the queue before the failure, but had not begun, is still written.
    begun = job.frame < firstFailed;
  }
  if (begun) {
    std::string error;
    outcome.state = hostsim::WriteImage(*job.world, job.name, error) ? Outcome::Written : Outcome::Failed;
    // The reason alone, so that the frames that fail for one reason can be named together.
    const std::string named = "cannot write " + job.name + ": ";
    if (outcome.state == Outcome::Failed)
      outcome.reason = error.rfind(named, 0) == 0 ? error.substr(named.size()) : error;
  }
  job.world.reset();
  {
    std::lock_guard lock(mutex);
    held -= job.bytes;
    --inFlight;
    if (outcome.state == Outcome::Failed) firstFailed = std::min(firstFailed, job.frame);
    done.push_back(std::move(outcome));
  }
  changed.notify_all();
}

void FrameWriter::finish() {
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
}

std::vector<FrameWriter::Outcome> FrameWriter::outcomes() const {
  std::lock_guard lock(mutex);
  std::vector<Outcome> all = done;
  std::sort(all.begin(), all.end(), [](const Outcome& a, const Outcome& b) { return a.frame < b.frame; });
  return all;
}

}  // namespace velmora::cli
