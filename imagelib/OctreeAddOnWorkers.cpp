// Adding pixels to the octree on the workers: the pixels' keys made on every worker, and, from 4
// workers on, the cells' records counted on all of them while the calling thread takes the heap's
// steps in pixel order. The result is addInOrder's, to the bit.
#include "OctreeQuantEngine.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "WorkerPool.h"
#include "detail/OctreeArena.h"
#include "detail/OctreeCells.h"

namespace ImageLib {

using namespace detail;

namespace detail {

// A pixel that moves the heap while pixels are added on several workers: its number, its cell
// and its cell's record after it (a count of 1: it opened the cell's leaf; of 128: the record
// goes to the leaf).
struct AddEvent {
  std::uint32_t pixel;
  std::uint32_t cell;
  std::uint32_t record;
};

}  // namespace detail

namespace {

constexpr std::size_t kEventChunk = 4096;

// One pixel on its cell's record as addInOrder counts it when every leaf can be opened: 0, or
// the record to hand to the heap when the pixel opens the cell's leaf or completes 128 pixels.
inline std::uint32_t CountPixel(std::uint32_t* partial, std::uint32_t key) {
  const std::uint32_t cell = key & kCellMask;
  const std::uint32_t before = partial[cell];
  const std::uint32_t after = before + kPartialStep[key >> 21];
  if (before != 0 && (after & 0xFF) != kPartialFlush) [[likely]] {
    partial[cell] = after;
    return 0;
  }
  if (before == 0) {
    partial[cell] = kHasLeaf | after;
    return kHasLeaf | after;
  }
  partial[cell] = kHasLeaf;
  return after;
}

// Workers for sharing out the records: on 3, the extra passes cost more than they save (1080p
// frames, measured). One of them takes the heap's steps; there is a list of cells for each of
// the others, at most kMaxAddLists (more would mostly cost the thread that takes the steps).
constexpr unsigned kMinAddWorkers = 4;
constexpr unsigned kMaxAddLists = 16;

// The list (and so the worker) a cell's pixels go to: by the 64-byte line of its record, so that
// no two workers write to one line, spread by a multiplicative hash (its top byte). `lineOffset`
// is the records' offset in their line.
inline unsigned ListOf(std::uint32_t key, std::uint32_t lineOffset, unsigned lists) {
  const std::uint32_t line = ((key & kCellMask) + lineOffset) >> 4;
  return (((line * 0x9E3779B1u) >> 24) * lists) >> 8;
}

// A step of waiting for another worker: a pause while it is likely to come soon, then yields,
// which hand the processor over if someone else needs it.
inline void Wait(unsigned spins) {
  if (spins < 1024)
    ::ImageLib::detail::Pause();
  else
    std::this_thread::yield();
}

// Pixels per block of sorted keys: a block's pixel numbers fit in 16 bits, and its heap steps are
// put in pixel order in buffers that stay in the caches.
constexpr std::uint32_t kSortBlock = 4096;

// Per block of sorted keys: where each list starts (lists + 1 numbers), how many heap steps each
// list noted in it (lists), and whether it is sorted yet (1), each part laid out for kMaxAddLists.
constexpr std::size_t kPerBlock = 2 * kMaxAddLists + 2;

// Each list's records, and its heap steps in chunks, linked. A list is counted a block at a time,
// in order, by whichever worker holds it (`busy`), as far as the blocks are sorted; `done` counts
// the blocks whose steps it has noted, for the thread that takes them.
struct alignas(64) AddList {
  std::atomic<std::size_t> done{0};
  std::atomic<bool> busy{false};
  std::uint32_t firstChunk = 0, chunk = 0, fill = 0;
  bool started = false;
};

// The cells' records of one build shared out among the workers (see addOnWorkers): the helpers
// make the keys a block at a time, sort each block by list (a counting sort) and count each list's
// pixels into their records in pixel order, noting the heap's steps; the calling thread takes the
// steps of all lists in pixel order, a block at a time as they come in. Its memory is the
// library's (malloc, kept for the next build), not the tree's.
class SharedAdding {
public:
  // Room in the arena for sharing out `count` pixels among `lists` lists; false when it cannot
  // be had (then the pixels are added in order).
  static bool MakeRoom(std::size_t count, unsigned lists) {
    const std::size_t blocks = BlocksOf(count), chunks = ChunksOf(count, lists);
    return KeepRoom(s_Arena.sortedKeys, s_Arena.sortedKeyCapacity, count) &&
           KeepRoom(s_Arena.sortedPixels, s_Arena.sortedPixelCapacity, count) &&
           KeepRoom(s_Arena.blockStarts, s_Arena.blockStartCapacity, blocks * kPerBlock) &&
           KeepRoom(s_Arena.stepsByPixel, s_Arena.stepCapacity, 2 * kSortBlock) &&
           KeepRoom(s_Arena.events, s_Arena.eventCapacity, chunks * kEventChunk) &&
           KeepRoom(s_Arena.chunkNext, s_Arena.chunkCapacity, chunks);
  }

  // Once MakeRoom has made room: the keys are written to `keys` by make(context, first, end).
  SharedAdding(std::uint32_t* keys, std::size_t count, unsigned lists, OctreeQuantEngine::KeyMaker make, void* context)
      : m_keys(keys),
        m_count(count),
        m_lists(lists),
        m_blocks(BlocksOf(count)),
        m_chunks(ChunksOf(count, lists)),
        m_make(make),
        m_context(context),
        m_partial(s_Arena.partial),
        m_lineOffset(static_cast<std::uint32_t>((reinterpret_cast<std::uintptr_t>(m_partial) & 63) / 4)) {
    std::memset(m_sortedFlags, 0, m_blocks * sizeof(std::uint32_t));
  }

  // A helper counts whatever list can go on, and otherwise sorts the next block, until every
  // list is through: the lists follow close behind the sorting, so that the steps can be taken
  // from the first blocks on. `w` spreads the helpers over the lists.
  void help(unsigned w);

  // The heap's steps in pixel order, a block at a time once every list has noted its steps in
  // it: open(cell) opens a cell's leaf (false when it cannot), count(cell, record) counts a
  // record of 128 pixels into its leaf. Stops at the first leaf that cannot be opened (see
  // failedAt), or at the first block not noted for want of room; returns the pixel from which
  // addInOrder must go on (count when all went in).
  template <class Open, class Count>
  std::size_t takeSteps(Open open, Count count);

  // The pixel whose leaf could not be opened; the pixel count when there is none.
  std::uint64_t failedAt() const { return m_failedAt; }

private:
  static std::size_t BlocksOf(std::size_t count) { return (count + kSortBlock - 1) / kSortBlock; }
  // Every cell opens at most once and completes 128 pixels at most count / 128 times in all:
  // that many steps, in chunks, each list starting one.
  static std::size_t ChunksOf(std::size_t count, unsigned lists) {
    const std::size_t cells = count < kCellCount ? count : kCellCount;
    return (cells + count / kPartialFlush) / kEventChunk + 1 + lists;
  }

  bool isSorted(std::size_t b) const {
    return std::atomic_ref<std::uint32_t>(m_sortedFlags[b]).load(std::memory_order_acquire) != 0;
  }
  // Makes block b's keys and sorts them by list.
  void sortBlock(std::size_t b);
  // Counts list l from its next block on, as far as the blocks are sorted. The caller holds it.
  void countList(unsigned l);
  void waitForBlock(std::size_t b) const;
  // Block b's steps of every list, put by pixel and read back in pixel order; how many.
  std::uint32_t orderSteps(std::size_t b);
  // Fetches what the step k places ahead of the one being taken will read.
  void fetchAhead(std::uint32_t k, std::uint32_t n) const;

  std::uint32_t* const m_keys;
  const std::size_t m_count;
  const unsigned m_lists;  // one per worker but the one that takes the heap's steps
  const std::size_t m_blocks;
  const std::size_t m_chunks;
  const OctreeQuantEngine::KeyMaker m_make;
  void* const m_context;
  std::uint32_t* const m_partial;
  // The records' offset in their 64-byte line.
  const std::uint32_t m_lineOffset;
  std::uint32_t* const m_sortedKeys = s_Arena.sortedKeys;
  std::uint16_t* const m_sortedPixels = s_Arena.sortedPixels;
  std::uint32_t* const m_blockStarts = s_Arena.blockStarts;                                // (lists + 1) per block
  std::uint32_t* const m_blockNoted = m_blockStarts + m_blocks * (kMaxAddLists + 1);       // lists per block
  std::uint32_t* const m_sortedFlags = m_blockStarts + m_blocks * (2 * kMaxAddLists + 1);  // one per block
  AddEvent* const m_events = s_Arena.events;
  std::uint32_t* const m_chunkNext = s_Arena.chunkNext;
  AddEvent* const m_byPixel = s_Arena.stepsByPixel;
  AddEvent* const m_ordered = m_byPixel + kSortBlock;

  AddList m_list[kMaxAddLists];
  // What the helpers share, on a line of its own.
  alignas(64) std::atomic<std::size_t> m_nextSort{0};
  std::atomic<std::uint32_t> m_nextChunk{0};
  std::atomic<bool> m_overflow{false};

  // The calling thread's, while it takes the steps: where it reads each list's steps, and which
  // pixels of the block have one.
  struct Cursor {
    const AddEvent* at;
    std::uint32_t chunk, left;  // left in the chunk
  };
  alignas(64) Cursor m_cursors[kMaxAddLists];
  bool m_reading[kMaxAddLists] = {};
  std::uint64_t m_marks[kSortBlock / 64] = {};
  std::uint64_t m_failedAt = m_count;
};

void SharedAdding::sortBlock(std::size_t b) {
  const std::size_t first = b * kSortBlock;
  const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(m_count - first, kSortBlock));
  m_make(m_context, first, first + size);
  std::uint32_t start[kMaxAddLists + 1] = {};
  std::uint8_t listOf[kSortBlock];
  for (std::uint32_t j = 0; j < size; ++j) {
    const unsigned l = ListOf(m_keys[first + j], m_lineOffset, m_lists);
    listOf[j] = static_cast<std::uint8_t>(l);
    ++start[l + 1];
  }
  for (unsigned l = 0; l < m_lists; ++l) start[l + 1] += start[l];
  std::copy(start, start + m_lists + 1, m_blockStarts + b * (m_lists + 1));
  for (std::uint32_t j = 0; j < size; ++j) {
    const std::uint32_t at = start[listOf[j]]++;
    m_sortedKeys[first + at] = m_keys[first + j];
    m_sortedPixels[first + at] = static_cast<std::uint16_t>(j);
  }
}

void SharedAdding::countList(unsigned l) {
  AddList& mine = m_list[l];
  if (!mine.started) {
    mine.started = true;
    mine.chunk = mine.firstChunk = m_nextChunk.fetch_add(1, std::memory_order_relaxed);
    if (mine.chunk >= m_chunks) {
      // Cannot happen (see ChunksOf); the steps are then left to addInOrder.
      m_overflow.store(true, std::memory_order_relaxed);
      mine.done.store(m_blocks, std::memory_order_release);
      return;
    }
  }
  std::uint32_t chunk = mine.chunk, fill = mine.fill;
  // The records, scattered over 8 MB, are fetched some pixels ahead.
  constexpr std::uint32_t kAhead = 48;
  std::size_t b = mine.done.load(std::memory_order_relaxed);
  for (; b < m_blocks && isSorted(b); ++b) {
    const std::size_t first = b * kSortBlock;
    const std::uint32_t* const listKeys = m_sortedKeys + first;
    const std::uint32_t* const starts = m_blockStarts + b * (m_lists + 1);
    const std::uint32_t begin = starts[l], end = starts[l + 1];
    std::uint32_t noted = 0;
    for (std::uint32_t k = begin; k < end; ++k) {
      if (k + kAhead < end) __builtin_prefetch(&m_partial[listKeys[k + kAhead] & kCellMask], 1);
      const std::uint32_t key = listKeys[k];
      const std::uint32_t record = CountPixel(m_partial, key);
      if (record == 0) [[likely]]
        continue;
      if (fill == kEventChunk) {
        const std::uint32_t more = m_nextChunk.fetch_add(1, std::memory_order_relaxed);
        if (more >= m_chunks) {
          m_overflow.store(true, std::memory_order_relaxed);
          mine.done.store(m_blocks, std::memory_order_release);
          return;
        }
        m_chunkNext[chunk] = more;
        chunk = more;
        fill = 0;
      }
      const auto pixel = static_cast<std::uint32_t>(first + m_sortedPixels[first + k]);
      m_events[std::size_t(chunk) * kEventChunk + fill++] = AddEvent{pixel, key & kCellMask, record};
      ++noted;
    }
    m_blockNoted[b * m_lists + l] = noted;
    mine.done.store(b + 1, std::memory_order_release);
  }
  mine.chunk = chunk;
  mine.fill = fill;
}

void SharedAdding::help(unsigned w) {
  for (unsigned spins = 0;;) {
    bool worked = false, finished = true;
    for (unsigned k = 0; k < m_lists; ++k) {
      const unsigned l = (w + k) % m_lists;
      const std::size_t next = m_list[l].done.load(std::memory_order_acquire);
      if (next >= m_blocks) continue;
      finished = false;
      if (!isSorted(next) || m_list[l].busy.exchange(true, std::memory_order_acquire)) continue;
      countList(l);
      m_list[l].busy.store(false, std::memory_order_release);
      worked = true;
    }
    if (finished) return;
    if (!worked) {
      const std::size_t b = m_nextSort.fetch_add(1, std::memory_order_relaxed);
      if (b < m_blocks) {
        sortBlock(b);
        std::atomic_ref<std::uint32_t>(m_sortedFlags[b]).store(1, std::memory_order_release);
        worked = true;
      }
    }
    if (worked)
      spins = 0;
    else
      Wait(spins++);
  }
}

void SharedAdding::waitForBlock(std::size_t b) const {
  for (unsigned l = 0; l < m_lists; ++l)
    for (unsigned spins = 0; m_list[l].done.load(std::memory_order_acquire) <= b; ++spins) Wait(spins);
}

std::uint32_t SharedAdding::orderSteps(std::size_t b) {
  const auto first = static_cast<std::uint32_t>(b * kSortBlock);
  std::uint32_t n = 0;
  for (unsigned l = 0; l < m_lists; ++l) {
    Cursor& c = m_cursors[l];
    if (!m_reading[l]) {
      m_reading[l] = true;
      c = Cursor{m_events + std::size_t(m_list[l].firstChunk) * kEventChunk, m_list[l].firstChunk, kEventChunk};
    }
    for (std::uint32_t k = m_blockNoted[b * m_lists + l]; k > 0; --k, ++n) {
      if (c.left == 0) {
        c.chunk = m_chunkNext[c.chunk];
        c.at = m_events + std::size_t(c.chunk) * kEventChunk;
        c.left = kEventChunk;
      }
      __builtin_prefetch(c.at + 16);
      const std::uint32_t at = c.at->pixel - first;
      m_byPixel[at] = *c.at++;
      --c.left;
      m_marks[at >> 6] |= std::uint64_t(1) << (at & 63);
    }
  }
  for (std::uint32_t word = 0, m = 0; m < n; ++word) {
    for (std::uint64_t bits = m_marks[word]; bits; bits &= bits - 1)
      m_ordered[m++] = m_byPixel[word * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits))];
    m_marks[word] = 0;
  }
  return n;
}

void SharedAdding::fetchAhead(std::uint32_t k, std::uint32_t n) const {
  constexpr unsigned kAhead = 8, kLeafAhead = 4;
  if (k + kAhead < n) {
    const AddEvent& later = m_ordered[k + kAhead];
    const std::uint32_t path = PathOf(later.cell);
    __builtin_prefetch(&s_Arena.leafOfPath[path], 1);
    if ((later.record & 0xFF) != kPartialFlush) {
      __builtin_prefetch(&s_Arena.exists[kExistsOffset[7] + (path >> 6)], 1);
      __builtin_prefetch(&s_Arena.exists[kExistsOffset[6] + (path >> 9)], 1);
    }
  }
  if (k + kLeafAhead < n && (m_ordered[k + kLeafAhead].record & 0xFF) == kPartialFlush) {
    // Its leaf's record, once the leaf's number is in (a number not written yet fetches in
    // vain, and harmlessly).
    const std::uint32_t leaf = s_Arena.leafOfPath[PathOf(m_ordered[k + kLeafAhead].cell)];
    if (leaf < s_Arena.leafCapacity) __builtin_prefetch(&s_Arena.leaves[leaf], 1);
  }
}

template <class Open, class Count>
std::size_t SharedAdding::takeSteps(Open open, Count count) {
  for (std::size_t b = 0; b < m_blocks; ++b) {
    waitForBlock(b);
    if (m_overflow.load(std::memory_order_relaxed)) return b * kSortBlock;
    const std::uint32_t n = orderSteps(b);
    for (std::uint32_t k = 0; k < n; ++k) {
      fetchAhead(k, n);
      const AddEvent& e = m_ordered[k];
      if ((e.record & 0xFF) == kPartialFlush) {
        count(e.cell, e.record);
      } else if (!open(e.cell)) {
        m_failedAt = e.pixel;
        return e.pixel + std::size_t(1);
      }
    }
  }
  return m_count;
}

}  // namespace

void OctreeQuantEngine::addKeys(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context) {
  if (m_records && m_pixels == 0 && addOnWorkers(keys, count, make, context)) {
    m_pixels = count;
    return;
  }
  auto piece = [&](std::uint64_t p, unsigned) {
    make(context, p * kSortBlock, std::min<std::size_t>(count, (p + 1) * kSortBlock));
  };
  ::ImageLib::detail::ForEachItem((count + kSortBlock - 1) / kSortBlock, count, piece);
  addKeys(keys, count);
}

bool OctreeQuantEngine::addOnWorkers(std::uint32_t* keys, std::size_t count, KeyMaker make, void* context) {
  // Of addInOrder's work, only the pixels that open a leaf or complete 128 in their cell (some
  // 5% of a photograph's) touch the heap and the pool, whose steps follow the pixel order; the
  // records of different cells do not depend on one another. So the cells are shared out among
  // lists, and the other workers make the keys a block at a time and sort them by list, and
  // count each list's pixels into their records, in pixel order, as addInOrder would if every
  // leaf could be opened, noting the heap's steps; meanwhile this thread takes the steps of all
  // lists in pixel order, a block at a time as they come in. Should a leaf fail to open,
  // the records are worked out again as addInOrder has them at that pixel, and addInOrder
  // carries on from there. The tree takes its memory at the same moments as addInOrder.
  const unsigned workers = ::ImageLib::detail::WorkersFor(count, kMaxAddLists + 1);
  if (workers < kMinAddWorkers || count >= (std::uint64_t(1) << 32)) return false;
  const unsigned lists = workers - 1;
  if (!SharedAdding::MakeRoom(count, lists)) return false;
  SharedAdding sharing(keys, count, lists, make, context);

  // Worker 0, the calling thread, takes the steps while the others sort and count; alone, it
  // sorts and counts first. (The heap and the pool are the calling thread's.)
  std::size_t resume = count;
  auto job = [&](unsigned w, unsigned running) {
    if (running == 1)
      sharing.help(0);
    else if (w > 0) {
      sharing.help(w - 1);
      return;
    }
    resume = sharing.takeSteps([this](std::uint32_t cell) { return openLeaf(cell); },
                               [this](std::uint32_t cell, std::uint32_t record) { countLeaf(cell, record); });
  };
  ::ImageLib::detail::WorkerPool::Run(lists + 1, job);
  if (resume == count) return true;

  // From there on, the lists' records are not addInOrder's: every record as addInOrder has it
  // after the pixels before, which all went in as the lists counted them; then addInOrder.
  std::uint32_t* const partial = s_Arena.partial;
  const std::uint64_t failedAt = sharing.failedAt();
  for (std::size_t i = 0; i < count; ++i) partial[keys[i] & kCellMask] = 0;
  for (std::size_t i = 0; i < resume; ++i)
    if (i != failedAt) CountPixel(partial, keys[i]);
  if (failedAt != count) {
    unsigned char pixel[4];
    BytesOfKey(keys[failedAt], pixel);
    keepOut(pixel);  // out of memory: this pixel does not enter the tree, and its cell has no leaf
  }
  addInOrder(keys + resume, count - resume);
  return true;
}

}  // namespace ImageLib
