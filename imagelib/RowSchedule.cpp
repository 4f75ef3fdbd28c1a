#include "imagelib/RowSchedule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "imagelib/WorkerPool.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace ImageLib::detail {

namespace {

// Pixels per band of an independent pass: enough that taking a band costs nothing beside it,
// few enough that the workers finish together.
constexpr std::uint64_t kBandPixels = 16384;

// Steps per piece of a band's work: a band publishes its progress after each piece, and the band
// below trails it by about a piece, so shorter pieces shorten the wavefront's start-up at the
// price of more publishing.
constexpr std::uint64_t kPiece = 64;

// Rows per band: rows that advance together overlap their searches, each of which otherwise waits
// on the one before.
constexpr std::uint32_t kBandRows = 4;

inline void Pause()
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_pause();
#endif
}

// One worker's progress: y * width + positions finished in row y, for the last row of the band it
// is on. A worker's bands only go down, so the value only grows. The band below reads it before
// each piece; when it has to wait longer than a few pieces take, the worker above has most likely
// lost its processor, and the waiter sleeps instead of taking processor time from it.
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
            // Taking the mutex once after the store is enough: a sleeper either has not yet
            // looked at the value under it (and will see the new one) or is waiting already. The
            // notification comes after, so the woken thread does not find the mutex held.
            { std::lock_guard<std::mutex> lock(mutex); }
            woken.notify_all();
        }
    }

    // Waits until the value reaches `need`; returns what it read.
    std::uint64_t waitFor(std::uint64_t need)
    {
        for (unsigned spins = 0; spins < kSpins + kYields; ++spins) {
            const std::uint64_t seen = done.load(std::memory_order_acquire);
            if (seen >= need)
                return seen;
            if (spins < kSpins)
                Pause();
            else
                std::this_thread::yield();
        }
        sleepers.fetch_add(1, std::memory_order_seq_cst);
        std::uint64_t seen;
        {
            std::unique_lock<std::mutex> lock(mutex);
            while ((seen = done.load(std::memory_order_seq_cst)) < need)
                woken.wait(lock);
        }
        sleepers.fetch_sub(1, std::memory_order_relaxed);
        return seen;
    }

    // About 30 microseconds of pauses, several times what a piece takes; then yields, which cost
    // nothing while the processor has nothing else to run and hand it over when it has.
    static constexpr unsigned kSpins = 512;
    static constexpr unsigned kYields = 256;
};

} // namespace

void ForEachRowBand(std::uint32_t width, std::uint32_t height, RowBand band, void* context)
{
    if (width == 0 || height == 0)
        return;
    const std::uint32_t rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandPixels / width));
    const std::uint64_t bands = (std::uint64_t(height) + rows - 1) / rows;
    auto item = [&](std::uint64_t b, unsigned worker) {
        const auto first = static_cast<std::uint32_t>(b * rows);
        band(context, first, static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t(first) + rows)),
             worker);
    };
    ForEachItem(bands, std::uint64_t(width) * height, item);
}

std::uint32_t DiffusionLead(std::uint64_t reach)
{
    const std::uint64_t lead = reach == 0 ? 1 : 2 * reach;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(lead, 0xFFFFFFFFu));
}

void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t lead, bool serpentine, DiffusionWork work,
                 void* context)
{
    if (width == 0 || height == 0)
        return;
    if (serpentine) {
        for (std::uint32_t y = 0; y < height; ++y)
            work(context, DiffusionSteps{y, 1, lead, 0, width, (y & 1u) != 0, 0});
        return;
    }
    const std::uint32_t bands = (height - 1) / kBandRows + 1;
    auto band = [&](std::uint32_t b) {
        const std::uint32_t y = b * kBandRows;
        const std::uint32_t rows = std::min(kBandRows, height - y);
        return DiffusionSteps{y, rows, lead, 0, std::uint64_t(width) + std::uint64_t(rows - 1) * lead, false, 0};
    };
    const unsigned workers = WorkersFor(std::uint64_t(width) * height, bands);
    if (workers <= 1) {
        for (std::uint32_t b = 0; b < bands; ++b)
            work(context, band(b));
        return;
    }

    Progress progress[kMaxWorkers];
    auto job = [&](unsigned index, unsigned count) {
        const unsigned above = (index + count - 1) % count; // the worker of the band above
        for (std::uint64_t b = index; b < bands; b += count) {
            DiffusionSteps steps = band(static_cast<std::uint32_t>(b));
            const std::uint64_t total = steps.end;
            const std::uint64_t last = steps.y + steps.rows - 1;
            std::uint64_t seen = 0;
            for (std::uint64_t begin = 0; begin < total;) {
                const std::uint64_t end = std::min(total, begin + kPiece);
                if (steps.y > 0) {
                    // The band's first row reaches position end - 1: the row above must have
                    // finished end - 1 + lead.
                    const std::uint64_t need = (std::uint64_t(steps.y) - 1) * width + std::min<std::uint64_t>(end + lead, width);
                    if (seen < need)
                        seen = progress[above].waitFor(need);
                }
                steps.begin = begin;
                steps.end = end;
                steps.worker = index;
                work(context, steps);
                // What the band's last row has finished.
                const std::uint64_t behind = std::uint64_t(steps.rows - 1) * lead;
                const std::uint64_t done = end > behind ? std::min<std::uint64_t>(end - behind, width) : 0;
                progress[index].publish(last * width + done);
                begin = end;
            }
        }
    };
    WorkerPool::Run(workers, job);
}

} // namespace ImageLib::detail
