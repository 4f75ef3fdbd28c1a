// Quantises a saved frame a given number of times and nothing else: the load-independent side of
// the benchmarks. Instruction counts of our passes come from running it under callgrind:
//
//   bench_imagelib --save-frame frame.rgb
//   valgrind --tool=callgrind --toggle-collect='ImageLib::Quantize*' run_imagelib frame.rgb 1920 1080 7 2 0
//
// Arguments: packed 8-bit RGB file, width, height, colour mode, dithering mode, amount, frames
// (default 1), serpentine (0 or 1, default 1) and workers (default: the hardware's; under
// callgrind, which runs one thread at a time, give 1). The frame reaches the library as the
// benchmarks hand it over: bytes / 255, alpha 1; with colour mode 1 it is turned grey first, as
// the benchmarks do.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagelib/ImageLib.h"
#include "WorkerPool.h"

int main(int argc, char** argv) {
  using ImageLib::Pixel32;
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s FRAME.rgb WIDTH HEIGHT COLOUR_MODE DITHERING AMOUNT [FRAMES [SERPENTINE [WORKERS]]]\n",
                 argv[0]);
    return 2;
  }
  const unsigned long width = std::strtoul(argv[2], nullptr, 10);
  const unsigned long height = std::strtoul(argv[3], nullptr, 10);
  const unsigned mode = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
  const auto dither = static_cast<ImageLib::DitheringMode>(std::strtoul(argv[5], nullptr, 10));
  const float amount = std::strtof(argv[6], nullptr);
  const long frames = argc > 7 ? std::strtol(argv[7], nullptr, 10) : 1;
  const bool serpentine = argc > 8 ? std::strtol(argv[8], nullptr, 10) != 0 : true;
  if (argc > 9) ImageLib::SetWorkerCount(static_cast<unsigned>(std::strtoul(argv[9], nullptr, 10)));
  if (width == 0 || height == 0 || width > 16384 || height > 16384) {
    std::fprintf(stderr, "bad size\n");
    return 2;
  }

  std::vector<unsigned char> rgb(width * height * 3);
  std::FILE* f = std::fopen(argv[1], "rb");
  if (!f || std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) {
    std::fprintf(stderr, "cannot read %lu x %lu RGB pixels from %s\n", width, height, argv[1]);
    if (f) std::fclose(f);
    return 1;
  }
  std::fclose(f);

  ImageLib::Surface<Pixel32> source(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
  for (std::size_t i = 0; i < width * height; ++i) {
    const unsigned char* p = &rgb[i * 3];
    Pixel32 c{1.0f, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
    if (mode == 1) {
      const float l = c.luma();
      c = Pixel32{c.a, l, l, l};
    }
    source.data[i] = c;
  }

  ImageLib::Surface<Pixel32> work(source.width, source.height);
  for (long n = 0; n < frames; ++n) {
    std::memcpy(work.data, source.data, std::size_t(source.stride) * source.height);
    ImageLib::Quantize(work, mode, dither, amount, serpentine);
  }
  // FNV-1a over every bit of the result: equal checksums before and after a change of the
  // library are a quick first check that its results did not move.
  std::uint64_t checksum = 14695981039346656037ull;
  const auto* bytes = reinterpret_cast<const unsigned char*>(work.data);
  for (std::size_t i = 0; i < std::size_t(work.stride) * work.height; ++i)
    checksum = (checksum ^ bytes[i]) * 1099511628211ull;
  std::printf(
      "%ld frame(s) of %lux%lu, colour mode %u, dithering %u, serpentine %d, %u worker(s): result checksum "
      "%016llx\n",
      frames, width, height, mode, static_cast<unsigned>(dither), serpentine ? 1 : 0, ImageLib::WorkerCount(),
      static_cast<unsigned long long>(checksum));
  return 0;
}
