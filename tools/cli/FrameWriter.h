// The frames of a render written on threads of their own while the next frames render: the
// encoders (PNG's and TIFF's deflate, EXR's compression) take several times as long as a frame of
// the packaged effect, and a sequence would otherwise wait for them one frame at a time.
//
// Frames wait in a queue bounded by their memory, so that a renderer faster than the encoders
// cannot fill the memory with finished frames. Each file is written whole under a temporary name
// and renamed as soon as it is complete (hostsim::WriteImage). The first write that fails stops
// the writing: later frames not begun are dropped, the ones being written are finished and kept,
// and earlier ones are still written. What became of every frame handed over is kept, for an
// account that names each frame not written.
#pragma once

#include "HostSim.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::cli {

class FrameWriter {
public:
  // What became of a frame handed over.
  struct Outcome {
    enum State { Written, Failed, Dropped } state;  // Dropped: not begun once an earlier frame had failed
    int64_t frame;
    std::string name;
    A_long width, height;
    std::string reason;  // why a frame Failed: the system's reason (hostsim::WriteImage's, after the name)
  };

  // The threads that write; 0 for one a processor. The frames waiting and being written hold at
  // most budget bytes together, or one frame whatever its size. Works with as many of the threads
  // as the system starts; throws std::system_error when it starts none.
  explicit FrameWriter(unsigned threads = 0, size_t budget = DefaultBudget);
  // Waits for the frames handed over.
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  static constexpr size_t DefaultBudget = size_t(1) << 30;
  // The memory of a frame's pixels.
  static size_t Bytes(const hostsim::World& world);

  // Waits until a frame of the given size may be made without passing the budget: call it
  // before rendering the frame. False once a write has failed.
  bool reserve(size_t bytes);
  // A rendered frame, to be written as name.
  void add(int64_t frame, std::string name, std::unique_ptr<hostsim::World> world);
  // Waits until every frame handed over is written, or dropped after a failed write.
  void finish();
  // What became of every frame handed over, in the order of the frames: complete once finish
  // has returned.
  std::vector<Outcome> outcomes() const;

private:
  struct Job {
    int64_t frame;
    std::string name;
    std::unique_ptr<hostsim::World> world;
    size_t bytes;
  };
  void work();
  // Writes a frame, or drops it once an earlier frame failed; keeps what became of it.
  void write(Job job);
  bool failed() const { return firstFailed != NoneFailed; }

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> queue;
  size_t budget;
  size_t held = 0;      // bytes of the frames queued and being written
  size_t inFlight = 0;  // frames queued and being written
  bool closing = false;
  static constexpr int64_t NoneFailed = std::numeric_limits<int64_t>::max();
  int64_t firstFailed = NoneFailed;  // the lowest frame whose write failed
  std::vector<Outcome> done;
  std::vector<std::thread> threads;
};

}  // namespace velmora::cli
