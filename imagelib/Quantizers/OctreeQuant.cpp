#include "Quantizers/OctreeQuant.h"

#include <algorithm>

#include "imagelib/FloatEnvironment.h"
#include "imagelib/Pixel8.h"
#include "WorkerPool.h"

namespace ImageLib::Quantizers::detail {

namespace {

// The builder's keys of n pixels, by way of the Pixel8 rule, a strip at a time.
void KeysOf(const Pixel32* pixels, std::uint32_t* keys, std::uint32_t n) {
  constexpr std::uint32_t kStrip = 256;
  Pixel8 strip[kStrip];
  for (std::uint32_t done = 0; done < n;) {
    const std::uint32_t m = n - done < kStrip ? n - done : kStrip;
    ConvertPixels(pixels + done, strip, m);
    OctreeQuantEngine::CellKeys(strip, keys + done, m);
    done += m;
  }
}

}  // namespace

void BuildOctreePalette(const Surface<Pixel32>& image, OctreeQuantEngine& engine, unsigned colors,
                        NearestColour& search) {
  FloatEnvironment env;
  // Same pixels, same order and same steps as work() on a packed Pixel8 copy of the image. The
  // pixels' keys do not depend on one another: with several workers they are worked out for
  // the whole image, a piece on each worker as the engine asks for them, and the engine shares
  // out what it can of adding them (its heap follows the order of the pixels). On one worker,
  // or without room for the keys, they are worked out a strip at a time; either way no
  // full-size 8-bit copy is made.
  const std::uint32_t total = image.width * image.height;  // the 32-bit pixel count of work()
  engine.begin();
  std::uint32_t* keys = nullptr;
  if (std::uint64_t(image.width) * image.height == total && ::ImageLib::detail::WorkersFor(total, image.height) > 1)
    keys = OctreeQuantEngine::KeyStorage(total);
  if (keys) {
    // Pixels first .. end-1, row by row.
    auto make = [&](std::size_t first, std::size_t end) {
      while (first < end) {
        const auto y = static_cast<std::uint32_t>(first / image.width);
        const auto x = static_cast<std::uint32_t>(first % image.width);
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(end - first, image.width - x));
        KeysOf(image.row(y) + x, keys + first, n);
        first += n;
      }
    };
    auto maker = [](void* context, std::size_t first, std::size_t end) {
      (*static_cast<decltype(make)*>(context))(first, end);
    };
    engine.addKeys(keys, total, maker, &make);
  } else {
    constexpr std::uint32_t kStrip = 1024;
    std::uint32_t strip[kStrip];
    std::uint32_t remaining = total;
    for (std::uint32_t y = 0; y < image.height && remaining > 0; ++y) {
      const Pixel32* row = image.row(y);
      for (std::uint32_t x = 0; x < image.width && remaining > 0;) {
        std::uint32_t n = image.width - x;
        n = n < kStrip ? n : kStrip;
        n = n < remaining ? n : remaining;
        KeysOf(row + x, strip, n);
        engine.addKeys(strip, n);
        x += n;
        remaining -= n;
      }
    }
  }
  if (total != 0) engine.finishPalette(colors);  // the palette is all the quantizer reads of the engine
  search.build(engine.palette, colors);
}

}  // namespace ImageLib::Quantizers::detail
