// ImageLib::Quantize on arbitrary float images: any lane value (NaN, infinities, denormals, as
// the input's bytes give them), sizes from 0 to 4096 on a side, every colour mode, dithering
// mode, amount and serpentine setting. Besides surviving, the result must hold only colours the
// quantizer can give, and the pairs that select nothing must leave the image as it was.
//
// Input: width (2 bytes), height (2), colour mode (1), dithering mode (1), serpentine (1),
// amount (4, a float's bits), then lanes as floats, repeated over the image as often as needed.
#include "imagelib/ImageLib.h"

#include "FuzzCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <tuple>

namespace {

constexpr uint32_t MaxSide = 4096;
// Keeps one run short: a long row or a tall column, not both.
constexpr uint32_t MaxPixels = 1u << 15;

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint32_t Take(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i, ++at) v |= uint32_t(at < size ? data[at] : 0) << (8 * i);
    return v;
  }
};

using Key = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>;
Key KeyOf(const ImageLib::Pixel32& p) {
  uint32_t lanes[4];
  std::memcpy(lanes, &p, sizeof lanes);
  return {lanes[0], lanes[1], lanes[2], lanes[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  uint32_t width = in.Take(2) % (MaxSide + 1);
  uint32_t height = in.Take(2) % (MaxSide + 1);
  if (width && uint64_t(width) * height > MaxPixels) height = MaxPixels / width;
  const unsigned colourMode = in.Take(1) % 24;  // 22 and 23 select nothing
  const uint32_t dithering = in.Take(1) % 17;   // 15 and 16 select nothing
  const bool serpentine = in.Take(1) & 1;
  const uint32_t amountBits = in.Take(4);
  float amount;
  std::memcpy(&amount, &amountBits, sizeof amount);

  ImageLib::Surface<ImageLib::Pixel32> image(width, height);
  const size_t lanes = (size - std::min(size, in.at)) / 4;
  float* out = &image.data[0].a;
  for (size_t i = 0; i < size_t(width) * height * 4; ++i) {
    if (lanes == 0) {
      out[i] = 0.0f;
    } else {
      std::memcpy(&out[i], data + in.at + 4 * (i % lanes), 4);
    }
  }
  ImageLib::Surface<ImageLib::Pixel32> before(width, height);
  if (width && height) std::memcpy(before.data, image.data, size_t(width) * height * sizeof(ImageLib::Pixel32));

  ImageLib::Quantize(image, colourMode, ImageLib::DitheringMode(dithering), amount, serpentine);

  const size_t count = size_t(width) * height;
  const bool selectsNothing =
      colourMode == 0 || colourMode == 8 || colourMode >= 22 || dithering == 1 || dithering == 11 || dithering >= 15;
  if (selectsNothing) {
    FUZZ_CHECK(count == 0 || std::memcmp(before.data, image.data, count * sizeof(ImageLib::Pixel32)) == 0);
  } else if (colourMode == 1) {
    for (size_t i = 0; i < count; ++i)
      FUZZ_CHECK(ImageLib::SameBits(image.data[i], ImageLib::Pixel32::one) ||
                 ImageLib::SameBits(image.data[i], ImageLib::Pixel32::alpha_zero));
  } else if (colourMode <= 7) {
    // An octree palette holds at most 8, 16, ..., 256 colours.
    std::set<Key> colours;
    for (size_t i = 0; i < count; ++i) colours.insert(KeyOf(image.data[i]));
    FUZZ_CHECK(colours.size() <= (4u << (colourMode - 1)));
  } else {
    const auto palette = ImageLib::HWPalette(colourMode - 8);
    const ImageLib::Pixel32* entries = ImageLib::GetPalette(palette);
    const uint32_t length = ImageLib::GetPaletteLen(palette);
    std::set<Key> allowed;
    for (uint32_t e = 0; e < length; ++e) allowed.insert(KeyOf(entries[e]));
    for (size_t i = 0; i < count; ++i) FUZZ_CHECK(allowed.count(KeyOf(image.data[i])) == 1);
  }
  return 0;
}
