#include "imagelib/Quantizers/OctreeQuant.h"

#include "imagelib/FloatEnvironment.h"
#include "imagelib/Pixel8.h"

namespace ImageLib::Quantizers::detail {

void BuildOctreePalette(const Surface<Pixel32>& image, OctreeQuantEngine& engine, unsigned colors,
                        NearestColour& search)
{
    FloatEnvironment env;
    // Same pixels, same order and same steps as work() on a packed Pixel8 copy of the image, but
    // converted a strip at a time: no width x height x 4 buffer is allocated, so an out-of-memory
    // failure cannot come from here.
    constexpr std::uint32_t kStrip = 1024;
    Pixel8 strip[kStrip];

    engine.begin();
    std::uint32_t remaining = image.width * image.height; // the 32-bit pixel count of work()
    for (std::uint32_t y = 0; y < image.height && remaining > 0; ++y) {
        const Pixel32* row = image.row(y);
        for (std::uint32_t x = 0; x < image.width && remaining > 0;) {
            std::uint32_t n = image.width - x;
            n = n < kStrip ? n : kStrip;
            n = n < remaining ? n : remaining;
            ConvertPixels(row + x, strip, n);
            engine.add(reinterpret_cast<const unsigned char*>(strip), n);
            x += n;
            remaining -= n;
        }
    }
    if (image.width * image.height != 0)
        engine.finish(colors);
    search.build(engine.palette, colors);
}

} // namespace ImageLib::Quantizers::detail
