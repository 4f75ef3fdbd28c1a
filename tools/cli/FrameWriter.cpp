#include "FrameWriter.h"

#include "Images.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>

namespace velmora::cli {

size_t FrameWriter::Bytes(const hostsim::World& world) {
  return size_t(world.def().rowbytes) * size_t(std::max<A_long>(world.height(), 0));
}

FrameWriter::FrameWriter(unsigned count, size_t bytes) : budget(bytes) {
  if (count == 0) count = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { work(); });
}

FrameWriter::~FrameWriter() {
  std::string ignored;
  finish(ignored);
}

bool FrameWriter::reserve(size_t bytes) {
  std::unique_lock lock(mutex);
  // Twice as many frames as writers keep every writer busy while the renderer runs ahead.
  const size_t most = 2 * threads.size();
  changed.wait(lock, [&] { return !failure.empty() || inFlight == 0 || (held + bytes <= budget && inFlight < most); });
  return failure.empty();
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
      // After a failed write the frames not begun are dropped.
      if (!failure.empty()) {
        held -= job.bytes;
        --inFlight;
        lock.unlock();
        job.world.reset();
        changed.notify_all();
        continue;
      }
    }
    std::string error;
    const bool ok = hostsim::WriteImage(*job.world, job.name, error);
    const Written record{job.frame, job.name, job.world->width(), job.world->height()};
    job.world.reset();
    {
      std::lock_guard lock(mutex);
      held -= job.bytes;
      --inFlight;
      if (ok)
        done.push_back(record);
      else if (failure.empty())
        failure = error;
    }
    changed.notify_all();
  }
}

bool FrameWriter::finish(std::string& error) {
  {
    std::lock_guard lock(mutex);
    closing = true;
  }
  changed.notify_all();
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex);
  error = failure;
  return failure.empty();
}

std::vector<FrameWriter::Written> FrameWriter::written() const {
  std::lock_guard lock(mutex);
  std::vector<Written> files = done;
  std::sort(files.begin(), files.end(), [](const Written& a, const Written& b) { return a.frame < b.frame; });
  return files;
}

}  // namespace velmora::cli
