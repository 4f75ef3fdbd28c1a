#pragma once

// Passes over a whole frame (copies, widening and narrowing of channels, conversions to and from
// the quantiser's floats) in bands, shared between the calling thread and helpers of the
// quantiser's thread pool. Every band is worked under the quantiser's floating-point environment
// (round to nearest even, no flushing), whichever thread takes it, so a pass gives the same bytes
// on any number of threads.

#include "imagelib/FloatEnvironment.h"
#include "imagelib/Workers.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>

namespace Bands {

// Frames are shared in bands of about this many bytes; frames of fewer bytes than two bands stay
// on the calling thread.
constexpr size_t BandBytes = size_t(1) << 20;
// The passes are bound by memory, not by arithmetic: a few threads reach the bandwidth.
constexpr unsigned MaxThreads = 4;

// band(i) for every band below count, on the calling thread and the pool's helpers; first() runs
// on the calling thread before it takes bands, so a helper that wakes late only leaves it more.
template <class First, class Band>
void Share(size_t count, First&& first, Band&& band) {
  if (count < 2) {
    ImageLib::FloatEnvironment env;
    first();
    for (size_t i = 0; i < count; ++i) band(i);
    return;
  }
  std::atomic<size_t> next{0};
  auto job = [&](unsigned worker, unsigned) {
    if (worker == 0) first();
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) band(i);
  };
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, MaxThreads);
  ImageLib::RunOnWorkers(unsigned(std::min<size_t>(threads, count)), job);
}

// span(from, to) over [0, items) in bands of about BandBytes, items of itemBytes each; first()
// runs on the calling thread beside them, as in Share.
template <class First, class Span>
void ShareItems(size_t items, size_t itemBytes, First&& first, Span&& span) {
  const size_t total = items * itemBytes;
  const size_t perBand =
      total < 2 * BandBytes ? items : std::max<size_t>(1, BandBytes / std::max<size_t>(itemBytes, 1));
  const size_t count = items ? (items + perBand - 1) / perBand : 0;
  Share(count, first, [&](size_t band) {
    const size_t from = band * perBand;
    span(from, std::min(items, from + perBand));
  });
}

template <class Span>
void ShareItems(size_t items, size_t itemBytes, Span&& span) {
  ShareItems(
      items, itemBytes, [] {}, span);
}

}  // namespace Bands
