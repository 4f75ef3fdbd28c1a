#pragma once
// Internal: how the passes share an image's rows among the workers.

#include <cstdint>

namespace ImageLib::detail {

// A pass whose pixels do not depend on one another (plain mapping, ordered dithering, the 8-bit
// conversion): rows first .. end-1 of each band, bands handed out to the workers as they come free.
using RowBand = void (*)(void* context, std::uint32_t first, std::uint32_t end);
void ForEachRowBand(std::uint32_t width, std::uint32_t height, RowBand band, void* context);

template <class F>
void ForEachRowBand(std::uint32_t width, std::uint32_t height, F& f)
{
    ForEachRowBand(
        width, height, [](void* context, std::uint32_t first, std::uint32_t end) { (*static_cast<F*>(context))(first, end); },
        &f);
}

// Error diffusion: segment(context, y, begin, end, reversed) visits the pixels of row y at scan
// positions begin .. end-1 (columns x = position, or width - 1 - position on a reversed row), in
// that order. Rows come top to bottom; on one thread each row is one segment.
//
// Without serpentine the rows run as a wavefront, row y on worker y mod n, a segment of row y
// starting only once row y-1 has finished every column up to its last column + 2 * reach, where
// reach is the kernel's widest column offset. Then every error a pixel receives has been added
// before the pixel is visited, and the errors reaching one pixel arrive in the order of one
// thread's scan (all of row y-2's before any of row y-1's, and so on): each sum is formed in the
// same order, so the result is the single-threaded one bit for bit. Serpentine scanning starts
// each row where the previous one ended: one chain, run on the calling thread.
using RowSegment = void (*)(void* context, std::uint32_t y, std::uint32_t begin, std::uint32_t end, bool reversed);
void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t reach, bool serpentine, RowSegment segment,
                 void* context);

template <class F>
void DiffuseRows(std::uint32_t width, std::uint32_t height, std::uint32_t reach, bool serpentine, F& f)
{
    DiffuseRows(
        width, height, reach, serpentine,
        [](void* context, std::uint32_t y, std::uint32_t begin, std::uint32_t end, bool reversed) {
            (*static_cast<F*>(context))(y, begin, end, reversed);
        },
        &f);
}

} // namespace ImageLib::detail
