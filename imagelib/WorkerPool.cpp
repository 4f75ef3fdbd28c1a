#include "WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "imagelib/FloatEnvironment.h"

namespace ImageLib {

namespace {

std::atomic<unsigned> s_Workers{0};  // 0: as many as the hardware runs at once
std::atomic<std::uint64_t> s_ParallelMinimum{detail::kDefaultParallelMinimum};

unsigned HardwareWorkers() {
  static const unsigned count = [] {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, detail::kMaxWorkers);
  }();
  return count;
}

// The helper threads sleep on a condition variable between runs: they take no processor time
// while the effect is not quantising.
class Pool {
public:
  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_threads) t.join();
  }

  unsigned run(unsigned wanted, detail::WorkerPool::Job job, void* context) {
    // One run at a time. A second caller (Quantize is documented as not re-entrant, but a
    // misuse must not deadlock) or a job that starts another run gets the calling thread alone.
    std::unique_lock<std::mutex> busy(m_busy, std::try_to_lock);
    unsigned count = 1;
    if (busy.owns_lock() && wanted > 1) count = 1 + grow(wanted - 1);
    FloatEnvironment env;  // worker 0's, as every helper's
    if (count == 1) {
      job(context, 0, 1);
      return 1;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_job = job;
      m_context = context;
      m_count = count;
      m_pending = count - 1;
      ++m_generation;
    }
    m_wake.notify_all();
    job(context, 0, count);
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_pending == 0; });
    return count;
  }

private:
  // Makes helper threads until there are `helpers` of them; returns how many there are (fewer
  // when the system refuses a thread: the run then simply uses fewer workers).
  unsigned grow(unsigned helpers) {
    while (m_threads.size() < helpers) {
      std::uint64_t generation;
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        generation = m_generation;
      }
      const auto index = static_cast<unsigned>(m_threads.size() + 1);
      try {
        m_threads.emplace_back([this, index, generation] { helper(index, generation); });
      } catch (...) {
        break;
      }
    }
    return std::min(helpers, static_cast<unsigned>(m_threads.size()));
  }

  void helper(unsigned index, std::uint64_t seen) {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_wake.wait(lock, [&] { return m_stop || m_generation != seen; });
      if (m_stop) return;
      seen = m_generation;
      if (index >= m_count) continue;  // not needed for this run
      const detail::WorkerPool::Job job = m_job;
      void* const context = m_context;
      const unsigned count = m_count;
      lock.unlock();
      {
        FloatEnvironment env;
        job(context, index, count);
      }
      lock.lock();
      if (--m_pending == 0) m_done.notify_one();
    }
  }

  std::mutex m_busy;  // held for the whole of a run
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_done;
  std::vector<std::thread> m_threads;  // helper i + 1 is m_threads[i]; only grown under m_busy
  std::uint64_t m_generation = 0;
  detail::WorkerPool::Job m_job = nullptr;
  void* m_context = nullptr;
  unsigned m_count = 0;
  unsigned m_pending = 0;
  bool m_stop = false;
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

}  // namespace

void SetWorkerCount(unsigned workers) {
  s_Workers.store(std::min(workers, detail::kMaxWorkers), std::memory_order_relaxed);
}

unsigned WorkerCount() {
  const unsigned n = s_Workers.load(std::memory_order_relaxed);
  return n ? n : HardwareWorkers();
}

void SetParallelMinimum(std::uint64_t pixels) { s_ParallelMinimum.store(pixels, std::memory_order_relaxed); }

std::uint64_t ParallelMinimum() { return s_ParallelMinimum.load(std::memory_order_relaxed); }

namespace detail {

unsigned WorkersFor(std::uint64_t pixels, std::uint64_t useful) {
  if (pixels < ParallelMinimum() || useful < 2) return 1;
  return static_cast<unsigned>(std::min<std::uint64_t>(WorkerCount(), useful));
}

void ForEachItem(std::uint64_t count, std::uint64_t pixels, Item item, void* context) {
  const unsigned workers = WorkersFor(pixels, count);
  if (workers <= 1) {
    for (std::uint64_t i = 0; i < count; ++i) item(context, i, 0);
    return;
  }
  std::atomic<std::uint64_t> next{0};
  auto job = [&](unsigned worker, unsigned) {
    for (std::uint64_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) item(context, i, worker);
  };
  WorkerPool::Run(workers, job);
}

unsigned WorkerPool::Run(unsigned wanted, Job job, void* context) {
  if (wanted <= 1) {
    FloatEnvironment env;
    job(context, 0, 1);
    return 1;
  }
  return ThePool().run(std::min(wanted, kMaxWorkers), job, context);
}

}  // namespace detail
}  // namespace ImageLib

namespace ImageLib {

unsigned RunOnWorkers(unsigned wanted, WorkerJob job, void* context) {
  return detail::WorkerPool::Run(wanted, job, context);
}

}  // namespace ImageLib
