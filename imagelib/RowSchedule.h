#pragma once
// Internal: how the passes share an image's rows among the workers.

#include <cstdint>

namespace ImageLib::detail {

// A pass whose pixels do not depend on one another (plain mapping, ordered dithering, the 8-bit
// conversion): rows first .. end-1 of each band, bands handed out to the workers as they come
// free; `worker` is the one doing the band.
using RowBand = void (*)(void* context, std::uint32_t first, std::uint32_t end, unsigned worker);
void ForEachRowBand(std::uint32_t width, std::uint32_t height, RowBand band, void* context);

template <class F>
void ForEachRowBand(std::uint32_t width, std::uint32_t height, F& f) {
  ForEachRowBand(
      width, height,
      [](void* context, std::uint32_t first, std::uint32_t end, unsigned worker) {
        (*static_cast<F*>(context))(first, end, worker);
      },
      &f);
}

// Error diffusion works through the image in bands of rows that advance together, each row
// `stagger` scan positions behind the one above it: at step s, row y + r of a band is at scan
// position s - r * stagger (column x = position, or width - 1 - position on a reversed row).
// One piece of a band's work is its steps begin .. end-1; positions outside the row are skipped.
// Within a piece, any order is right in which no row visits a position before the row above it
// has visited that position + stagger (for example row after row, or step after step with the
// upper rows first).
struct DiffusionSteps {
  std::uint32_t y;        // first row of the band
  std::uint32_t rows;     // rows in the band
  std::uint32_t stagger;  // = the lead below
  std::uint64_t begin, end;
  bool reversed;    // right to left (serpentine scanning's odd rows; bands of one row)
  unsigned worker;  // the worker doing this piece, 0 .. workers - 1
};
using DiffusionWork = void (*)(void* context, const DiffusionSteps& steps);

// How far a row must run ahead of the row below for a kernel whose widest column offset is
// `reach`: 2 * reach columns (and at least reach + 1). Then every error a pixel receives has been
// added before the pixel is visited, and the errors reaching one pixel arrive in the order of a
// plain top-to-bottom scan (all of row y-2's before any of row y-1's, and so on): each sum is
// formed in the same order, so the result is the plain scan's, bit for bit.
std::uint32_t DiffusionLead(std::uint64_t reach);

// Without serpentine scanning, bands of rows run as a wavefront over the workers, a piece of a
// band starting only once the row above the band is `lead` columns ahead of where the piece ends.
// The bands go to the workers as they can go on: a worker whose band has to wait for the band
// above leaves it and takes up another, and a later piece of the band may run on another worker
// (a piece starts from what is in memory, `worker` says which). Even on one thread the rows of a
// band advance together, whose searches do not wait for one another. Serpentine scanning starts
// each row where the previous one ended: one chain, run on the calling thread a row at a time.
void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t lead, bool serpentine, DiffusionWork work,
                 void* context);

template <class F>
void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t lead, bool serpentine, F& f) {
  DiffuseRows(
      width, height, lead, serpentine,
      [](void* context, const DiffusionSteps& steps) { (*static_cast<F*>(context))(steps); }, &f);
}

}  // namespace ImageLib::detail
