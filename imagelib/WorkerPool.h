#pragma once
// Internal: the threads that share the passes of one Quantize call.
//
// One pool, made on first use and kept until the library is unloaded: no thread is made per
// frame. The calling thread always takes part as worker 0, and a run returns only once every
// worker has finished, so a pass still happens entirely inside the caller's Quantize call, under
// the caller's lock. Every worker computes under the library's default floating-point
// environment, whatever the mode of the thread that made it.

#include <cstdint>

#include "imagelib/Workers.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace ImageLib {

// Internal settings for tests and benchmarks; the library has no user-facing option. The number
// of workers follows the hardware unless set (0 restores the hardware's count); passes over
// fewer pixels than the minimum stay on the calling thread, where threads would cost more than
// they save.
void SetWorkerCount(unsigned workers);
unsigned WorkerCount();
void SetParallelMinimum(std::uint64_t pixels);
std::uint64_t ParallelMinimum();

namespace detail {

inline constexpr std::uint64_t kDefaultParallelMinimum = 65536;

// One step of a worker's spin while it waits for another: tells the processor so (which saves
// power and leaves the pipeline to a sibling thread); nothing where there is no such hint.
inline void Pause() {
#if defined(__SSE2__) || defined(_M_X64)
  _mm_pause();
#endif
}
inline constexpr unsigned kMaxWorkers = 64;

// The workers a pass over `pixels` pixels asks for, at most `useful` (for example its rows).
unsigned WorkersFor(std::uint64_t pixels, std::uint64_t useful);

// item(context, i, worker) for every i below `count`, items handed out to the workers as they come
// free; `pixels` is the size of the pass, for WorkersFor.
using Item = void (*)(void* context, std::uint64_t i, unsigned worker);
void ForEachItem(std::uint64_t count, std::uint64_t pixels, Item item, void* context);

template <class F>
void ForEachItem(std::uint64_t count, std::uint64_t pixels, F& f) {
  ForEachItem(
      count, pixels, [](void* context, std::uint64_t i, unsigned worker) { (*static_cast<F*>(context))(i, worker); },
      &f);
}

class WorkerPool {
public:
  using Job = WorkerJob;

  // Runs job(context, i, n) for i = 0 .. n-1 at the same time, worker 0 on the calling thread,
  // each under the default floating-point environment, and returns when all have returned. n is at most `wanted`; it is
  // smaller when threads could not be made, and 1 when the pool is already running a job (a second caller, or a job
  // that runs another), so a job must work for any n. Jobs must not throw.
  static unsigned Run(unsigned wanted, Job job, void* context);

  template <class F>
  static unsigned Run(unsigned wanted, F& f) {
    return RunOnWorkers(wanted, f);
  }
};

}  // namespace detail
}  // namespace ImageLib
