#pragma once
// The library's worker threads, for a caller that has work of its own to spread over the cores
// (the engine's frame copies): the same pool that runs the quantiser's passes, so the process
// keeps one set of threads.

namespace ImageLib {

using WorkerJob = void (*)(void* context, unsigned index, unsigned count);

// Runs job(context, i, n) for i = 0 .. n-1 at the same time, i = 0 on the calling thread, each
// under the library's default floating-point environment, and returns when all have returned.
// n is at most `wanted`; it is smaller when threads could not be made, and 1 when the pool is
// already running a job (a second caller, or a job that runs another), so a job must work for
// any n. Jobs must not throw. Returns n.
unsigned RunOnWorkers(unsigned wanted, WorkerJob job, void* context);

template <class F>
unsigned RunOnWorkers(unsigned wanted, F& f) {
  return RunOnWorkers(
      wanted, [](void* context, unsigned index, unsigned count) { (*static_cast<F*>(context))(index, count); }, &f);
}

}  // namespace ImageLib
