#include "imagelib/RowSchedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "imagelib/WorkerPool.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace ImageLib::detail {

namespace {

// Pixels per band of an independent pass: enough that taking a band costs nothing beside it,
// few enough that the workers finish together.
constexpr std::uint64_t kBandPixels = 16384;

// Pixels per segment of a diffused row: a row publishes its progress after each segment, and the
// row below trails it by about a segment, so shorter segments shorten the wavefront's start-up at
// the price of more publishing.
constexpr std::uint32_t kSegment = 64;

inline void Pause()
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_pause();
#endif
}

// One worker's progress through the diffused rows: y * width + positions finished in row y, for
// the row it is on. A worker's rows only go down, so the value only grows. The row below reads it
// after every segment; when it has to wait longer than a few segments take, the worker above has
// most likely lost its processor, and the waiter sleeps instead of taking processor time from it.
struct alignas(64) Progress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint32_t> sleepers{0};
    std::mutex mutex;
    std::condition_variable woken;

    void publish(std::uint64_t value)
    {
        // Sequentially consistent with the sleepers' count: either this sees a sleeper and wakes
        // it, or the sleeper, counted after this store, sees the new value before it sleeps.
        done.store(value, std::memory_order_seq_cst);
        if (sleepers.load(std::memory_order_seq_cst) != 0) {
            std::lock_guard<std::mutex> lock(mutex);
            woken.notify_all();
        }
    }

    // Waits until the value reaches `need`; returns what it read.
    std::uint64_t waitFor(std::uint64_t need)
    {
        for (unsigned spins = 0; spins < kSpins; ++spins) {
            const std::uint64_t seen = done.load(std::memory_order_acquire);
            if (seen >= need)
                return seen;
            Pause();
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        std::uint64_t seen;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while ((seen = done.load(std::memory_order_seq_cst)) < need)
                woken.wait(lock);
        }
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        return seen;
    }

    // About 30 microseconds of pauses, ten times what a segment takes.
    static constexpr unsigned kSpins = 512;
};

} // namespace

void ForEachRowBand(std::uint32_t width, std::uint32_t height, RowBand band, void* context)
{
    if (width == 0 || height == 0)
        return;
    const std::uint32_t rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandPixels / width));
    const std::uint64_t bands = (std::uint64_t(height) + rows - 1) / rows;
    const unsigned workers = WorkersFor(std::uint64_t(width) * height, bands);
    if (workers <= 1) {
        band(context, 0, height);
        return;
    }
    std::atomic<std::uint64_t> next{0};
    auto job = [&](unsigned, unsigned) {
        for (;;) {
            const std::uint64_t b = next.fetch_add(1, std::memory_order_relaxed);
            if (b >= bands)
                return;
            const auto first = static_cast<std::uint32_t>(b * rows);
            band(context, first, static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t(first) + rows)));
        }
    };
    WorkerPool::Run(workers, job);
}

void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t reach, bool serpentine, RowSegment segment,
                 void* context)
{
    if (width == 0 || height == 0)
        return;
    const unsigned workers = serpentine ? 1 : WorkersFor(std::uint64_t(width) * height, height);
    if (workers <= 1) {
        for (std::uint32_t y = 0; y < height; ++y)
            segment(context, y, 0, width, serpentine && (y & 1u));
        return;
    }

    Progress progress[kMaxWorkers];
    const std::uint64_t lead = 2 * std::uint64_t(reach);

    auto job = [&](unsigned index, unsigned count) {
        const unsigned above = (index + count - 1) % count; // the worker of the row above
        for (std::uint64_t y = index; y < height; y += count) {
            std::uint64_t seen = 0;
            for (std::uint32_t begin = 0; begin < width;) {
                const std::uint32_t end = std::min(width - begin, kSegment) + begin;
                if (y > 0 && count > 1) {
                    const std::uint64_t need = (y - 1) * width + std::min<std::uint64_t>(end + lead, width);
                    if (seen < need)
                        seen = progress[above].waitFor(need);
                }
                segment(context, static_cast<std::uint32_t>(y), begin, end, false);
                progress[index].publish(y * width + end);
                begin = end;
            }
        }
    };
    WorkerPool::Run(workers, job);
}

} // namespace ImageLib::detail
