#include "RowSchedule.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "WorkerPool.h"

namespace ImageLib::detail {

namespace {

// Pixels per band of an independent pass: enough that taking a band costs nothing beside it,
// few enough that the workers finish together.
constexpr std::uint64_t kBandPixels = 16384;

// Steps per piece of a band's work, at most: a band publishes its progress after each piece, and
// the band below trails it by about a piece, so shorter pieces shorten the wavefront's start-up
// and the chain of bands at the price of more publishing (32 loses on small palettes, whose
// pieces are quick; 128 loses everywhere).
constexpr std::uint64_t kPiece = 64;

// The shortest piece a band starts while the band above is still on its last row: shorter ones
// would cost more in publishing than they gain.
constexpr std::uint64_t kMinPiece = 16;

// Rows per band: rows that advance together overlap their searches, each of which otherwise waits
// on the one before.
constexpr std::uint32_t kBandRows = 4;

// Bands that may be under way at once, per worker: a worker whose band has to wait for the band
// above takes up another (the topmost that can go on, or a new one below the others), so that the
// wavefront holds more bands than workers and a slow band holds up only the bands below it.
constexpr unsigned kBandsPerWorker = 2;

// The slots of the bands under way: band b in slot b % kSlots.
constexpr unsigned kSlots = kBandsPerWorker * kMaxWorkers;

// Pauses a worker waits for the band above before it leaves its band for another: a microsecond or
// so, less than a piece takes, so that the worker rather does something else than wait for a band
// that is slow, and the band is taken up again by whichever worker is free when it can go on.
constexpr unsigned kHoldSpins = 64;

// A worker with nothing to do looks again after a few pauses; after kYieldAfter it yields between
// looks (which costs nothing while the processor has nothing else to run, and hands it over when
// it has), and after kSleepAfter it sleeps until a band it could take moves on. Waits that long
// are rare (a band far slower than the rest, a worker that lost its processor); waking a sleeper
// costs tens of microseconds.
constexpr unsigned kIdlePauses = 8;
constexpr std::chrono::microseconds kYieldAfter{50};
constexpr std::chrono::microseconds kSleepAfter{200};

// One band under way. `done` is y * width + the positions its last row (y) has finished; the value
// only grows, also from one band in the slot to the next, so that a stale value is never taken for
// enough. `band` is the band in the slot (kNoBand before the first), `next` its next step; `held` is
// 1 while a worker runs the band's pieces or takes the slot for a new band.
constexpr std::uint32_t kNoBand = 0xFFFFFFFFu;

struct alignas(64) BandSlot {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> next{0};
  std::atomic<std::uint32_t> band{kNoBand};
  std::atomic<std::uint32_t> held{0};
};

// Band b of a pass over `height` rows: its rows and all its steps.
DiffusionSteps BandSteps(std::uint32_t width, std::uint32_t height, std::uint32_t lead, std::uint32_t b) {
  const std::uint32_t y = b * kBandRows;
  const std::uint32_t rows = std::min(kBandRows, height - y);
  return DiffusionSteps{y, rows, lead, 0, std::uint64_t(width) + std::uint64_t(rows - 1) * lead, false, 0};
}

// The wavefront of one pass over the workers (see DiffuseRows): the bands under way, and the
// workers that wait for one that can go on. Band b's piece that ends at step `end` may start once
// the row above the band has finished end - 1 + lead: its errors to the band's first row are all
// in by then.
class Wavefront {
public:
  Wavefront(std::uint32_t width, std::uint32_t height, std::uint32_t lead, DiffusionWork work, void* context)
      : m_width(width),
        m_height(height),
        m_lead(lead),
        m_bands((height - 1) / kBandRows + 1),
        m_work(work),
        m_context(context) {}

  // Worker `index` of `count`: runs bands as they can go on, until every band is done.
  void run(unsigned index, unsigned count);

private:
  DiffusionSteps band(std::uint32_t b) const { return BandSteps(m_width, m_height, m_lead, b); }
  std::uint64_t totalOf(std::uint32_t b) const { return band(b).end; }
  std::uint64_t reach(std::uint32_t b, std::uint64_t begin, std::memory_order order) const;
  void wake();
  void progressed(std::uint32_t b);
  std::uint32_t take(std::uint32_t inFlight, std::memory_order order);
  std::uint32_t findBand(std::uint32_t inFlight);
  std::uint32_t sleepForBand(std::uint32_t inFlight);
  bool runBand(std::uint32_t b, unsigned index);

  const std::uint32_t m_width, m_height, m_lead;
  const std::uint32_t m_bands;
  const DiffusionWork m_work;
  void* const m_context;
  BandSlot m_slots[kSlots];
  std::atomic<std::uint32_t> m_started{0};   // bands taken up so far (in order)
  std::atomic<std::uint32_t> m_finished{0};  // bands done; band b is done whenever b < finished
  std::atomic<std::uint32_t> m_sleepers{0};
  std::mutex m_mutex;
  std::condition_variable m_woken;
};

// Where band b's piece from step `begin` may end now: the band's first row may visit position p
// once the row above has finished p + lead (then every error it gets from that row is in), so the
// piece runs up to what the band above has done, at most kPiece steps; `begin` when that is less
// than kMinPiece steps and not the band's end.
std::uint64_t Wavefront::reach(std::uint32_t b, std::uint64_t begin, std::memory_order order) const {
  const std::uint64_t total = totalOf(b);
  std::uint64_t end = std::min(total, begin + kPiece);
  if (b != 0 && b - 1 >= m_finished.load(order)) {
    const std::uint64_t row = std::uint64_t(b) * kBandRows - 1;  // the row above the band
    const std::uint64_t done = m_slots[(b - 1) % kSlots].done.load(order);
    const std::uint64_t above = done <= row * m_width ? 0 : std::min<std::uint64_t>(done - row * m_width, m_width);
    if (above < m_width) end = std::min(end, above > m_lead ? above - m_lead : 0);
  }
  return end >= begin + kMinPiece || end == total ? end : begin;
}

// Sleepers are counted before they look for work a last time, and publishers look at the count
// after their store (both sequentially consistent): either the publisher sees the sleeper and
// wakes it, or the sleeper sees the new progress. Taking the mutex once after the store is
// enough: a sleeper either has not yet looked under it (and will see the new value) or is
// waiting already.
void Wavefront::wake() {
  { std::lock_guard<std::mutex> lock(m_mutex); }
  m_woken.notify_all();
}

// After band b's progress: the sleepers only need waking when it lets on a band that nobody
// holds (a worker that holds one is awake, and looks for work itself when it lets it go).
void Wavefront::progressed(std::uint32_t b) {
  if (m_sleepers.load(std::memory_order_seq_cst) == 0) return;
  const std::uint32_t below = b + 1;
  const std::uint32_t last = m_started.load(std::memory_order_seq_cst);
  if (below < m_bands && (below >= last || m_slots[below % kSlots].held.load(std::memory_order_seq_cst) == 0)) wake();
}

// A band that can go on and that nobody runs: the topmost under way first (the bands below wait
// on it), else a new one, while fewer than `inFlight` are under way. Returns the band, held by
// the caller, or m_bands for none.
std::uint32_t Wavefront::take(std::uint32_t inFlight, std::memory_order order) {
  const std::uint32_t first = m_finished.load(order), last = m_started.load(order);
  for (std::uint32_t b = first; b < last; ++b) {
    BandSlot& slot = m_slots[b % kSlots];
    if (slot.held.load(std::memory_order_relaxed) != 0 || slot.band.load(std::memory_order_relaxed) != b) continue;
    const std::uint64_t next = slot.next.load(std::memory_order_relaxed);
    if (next >= totalOf(b) || reach(b, next, order) == next) continue;
    std::uint32_t expected = 0;
    if (!slot.held.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_relaxed)) continue;
    // Held now: the band may have moved on (or finished, and the slot gone to another band)
    // since it was looked at.
    if (slot.band.load(std::memory_order_relaxed) == b && slot.next.load(std::memory_order_relaxed) < totalOf(b))
      return b;
    slot.held.store(0, std::memory_order_release);
  }
  std::uint32_t b = last;
  if (b >= m_bands || b - first >= inFlight || reach(b, 0, order) == 0) return m_bands;
  // A new band: its slot is held before the band is counted as taken up, so that nobody else
  // takes the slot for it. (The slot's last band, b - kSlots, is done: fewer bands than slots
  // are under way. A worker that looked at it may hold the slot for a moment; then the band
  // is left for the next look.)
  BandSlot& slot = m_slots[b % kSlots];
  std::uint32_t expected = 0;
  if (!slot.held.compare_exchange_strong(expected, 1, std::memory_order_acq_rel, std::memory_order_relaxed))
    return m_bands;
  if (!m_started.compare_exchange_strong(b, b + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
    slot.held.store(0, std::memory_order_release);
    return m_bands;
  }
  slot.next.store(0, std::memory_order_relaxed);
  slot.band.store(b, std::memory_order_relaxed);
  return b;
}

// A band to run, held by the caller, for a worker with nothing in hand: it looks, spinning, then
// yielding, then asleep. m_bands when the pass is over.
std::uint32_t Wavefront::findBand(std::uint32_t inFlight) {
  const auto idle = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration waited{};
  std::uint32_t b;
  for (unsigned tries = 1; (b = take(inFlight, std::memory_order_acquire)) == m_bands; ++tries) {
    if (m_finished.load(std::memory_order_acquire) == m_bands) return m_bands;
    if (tries % 16 == 0) waited = std::chrono::steady_clock::now() - idle;
    if (waited >= kSleepAfter) return sleepForBand(inFlight);
    if (waited >= kYieldAfter) {
      std::this_thread::yield();
    } else {
      for (unsigned i = 0; i < kIdlePauses; ++i) Pause();
    }
  }
  return b;
}

// findBand's last resort: asleep until a band it could take moves on (see wake).
std::uint32_t Wavefront::sleepForBand(std::uint32_t inFlight) {
  std::uint32_t b = m_bands;
  m_sleepers.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_finished.load(std::memory_order_seq_cst) != m_bands &&
           (b = take(inFlight, std::memory_order_seq_cst)) == m_bands)
      m_woken.wait(lock);
  }
  m_sleepers.fetch_sub(1, std::memory_order_relaxed);
  return b;
}

// Runs the pieces of band b, which the caller holds, while the band above is far enough ahead.
// True when the band was left unfinished, for whichever worker finds it able to go on.
bool Wavefront::runBand(std::uint32_t b, unsigned index) {
  BandSlot& slot = m_slots[b % kSlots];
  DiffusionSteps steps = band(b);
  const std::uint64_t total = steps.end;
  const std::uint64_t last = steps.y + steps.rows - 1;
  std::uint64_t begin = slot.next.load(std::memory_order_relaxed);
  while (begin < total) {
    std::uint64_t end = reach(b, begin, std::memory_order_acquire);
    for (unsigned spins = 0; end == begin && spins < kHoldSpins; ++spins) {
      Pause();
      end = reach(b, begin, std::memory_order_acquire);
    }
    if (end == begin) return true;
    steps.begin = begin;
    steps.end = end;
    steps.worker = index;
    m_work(m_context, steps);
    // What the band's last row has finished.
    const std::uint64_t behind = std::uint64_t(steps.rows - 1) * m_lead;
    const std::uint64_t done = end > behind ? std::min<std::uint64_t>(end - behind, m_width) : 0;
    slot.next.store(end, std::memory_order_relaxed);
    slot.done.store(last * m_width + done, std::memory_order_seq_cst);
    progressed(b);
    begin = end;
  }
  return false;
}

void Wavefront::run(unsigned index, unsigned count) {
  const std::uint32_t inFlight = std::min(kSlots, kBandsPerWorker * count);
  for (;;) {
    const std::uint32_t b = findBand(inFlight);
    if (b == m_bands) return;
    const bool blocked = runBand(b, index);
    m_slots[b % kSlots].held.store(0, std::memory_order_seq_cst);
    // A band let go may have become able to go on meanwhile; a band done may let a new one
    // be taken up (or end the pass).
    if (!blocked) m_finished.fetch_add(1, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) wake();
  }
}

}  // namespace

void ForEachRowBand(std::uint32_t width, std::uint32_t height, RowBand band, void* context) {
  if (width == 0 || height == 0) return;
  const std::uint32_t rows = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, kBandPixels / width));
  const std::uint64_t bands = (std::uint64_t(height) + rows - 1) / rows;
  auto item = [&](std::uint64_t b, unsigned worker) {
    const auto first = static_cast<std::uint32_t>(b * rows);
    band(context, first, static_cast<std::uint32_t>(std::min<std::uint64_t>(height, std::uint64_t(first) + rows)),
         worker);
  };
  ForEachItem(bands, std::uint64_t(width) * height, item);
}

std::uint32_t DiffusionLead(std::uint64_t reach) {
  const std::uint64_t lead = reach == 0 ? 1 : 2 * reach;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(lead, 0xFFFFFFFFu));
}

void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t lead, bool serpentine, DiffusionWork work,
                 void* context) {
  if (width == 0 || height == 0) return;
  if (serpentine) {
    for (std::uint32_t y = 0; y < height; ++y) work(context, DiffusionSteps{y, 1, lead, 0, width, (y & 1u) != 0, 0});
    return;
  }
  const std::uint32_t bands = (height - 1) / kBandRows + 1;
  const unsigned workers = WorkersFor(std::uint64_t(width) * height, bands);
  if (workers <= 1) {
    for (std::uint32_t b = 0; b < bands; ++b) work(context, BandSteps(width, height, lead, b));
    return;
  }
  Wavefront wavefront(width, height, lead, work, context);
  auto job = [&wavefront](unsigned index, unsigned count) { wavefront.run(index, count); };
  WorkerPool::Run(workers, job);
}

}  // namespace ImageLib::detail
