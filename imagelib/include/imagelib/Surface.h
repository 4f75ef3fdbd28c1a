#pragma once
// ImageLib::Surface<P>: a rectangle of pixels, owned or borrowed, addressed row by row through
// its stride.

#include <concepts>
#include <cstddef>
#include <cstdint>

#include "imagelib/Pixel32.h"
#include "imagelib/Pixel8.h"
#include "imagelib/SurfaceBase.h"

namespace ImageLib {

template <class P>
struct Surface : SurfaceBase {
  static constexpr std::uint32_t kBits = sizeof(P) == sizeof(Pixel32) ? 32 : 8;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t stride = 0;  // bytes from one row to the next
  std::uint32_t bits = kBits;
  P* data = nullptr;
  bool owns = false;

  // Allocating form: packed rows, contents undefined.
  Surface(std::uint32_t w, std::uint32_t h)
      : width(w),
        height(h),
        stride(std::uint64_t(w) * sizeof(P)),
        data(new P[std::size_t(w) * std::size_t(h)]),
        owns(true) {}

  // Borrowing form: the pixels stay the caller's (the static dithering kernels are built so).
  constexpr Surface(std::uint32_t w, std::uint32_t h, P* pixels)
      : width(w), height(h), stride(std::uint64_t(w) * sizeof(P)), data(pixels), owns(false) {}

  // The 8-bit copy the octree builder reads: same size, packed rows, each pixel by the Pixel8
  // rule, rows in the same order.
  explicit Surface(const Surface<Pixel32>& src) requires std::same_as<P, Pixel8> : Surface(src.width, src.height) {
    for (std::uint32_t y = 0; y < height; ++y) ConvertPixels(src.row(y), row(y), width);
  }

  ~Surface() override {
    if (owns && data) delete[] data;
  }

  // The system never copies a surface; a copy of an owning one would free its pixels twice.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  P* row(std::uint32_t y) { return reinterpret_cast<P*>(reinterpret_cast<std::byte*>(data) + y * stride); }
  const P* row(std::uint32_t y) const {
    return reinterpret_cast<const P*>(reinterpret_cast<const std::byte*>(data) + y * stride);
  }
  P& at(std::uint32_t x, std::uint32_t y) { return row(y)[x]; }
  const P& at(std::uint32_t x, std::uint32_t y) const { return row(y)[x]; }
};

}  // namespace ImageLib
