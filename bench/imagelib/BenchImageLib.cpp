// Benchmarks of ImageLib::Quantize on a 1920x1080 photograph, with ImageMagick (Magick++) and
// libimagequant measured in the same run on the same pixels.
//
//   bench_imagelib [--quick] [--image PATH] [Google Benchmark flags]
//   bench_imagelib --save-frame PATH [--quick] [--image PATH]
//
// --quick: a 480x270 image and one iteration per benchmark, for smoke runs in CI.
// --save-frame: writes the frame as packed 8-bit RGB and exits; run_imagelib (RunImageLib.cpp)
// quantises it under valgrind, which cannot run this binary (OpenImageIO's dependencies use
// instructions valgrind does not know).
// With repetitions (--benchmark_repetitions=K) the ratios use each benchmark's median.
//
// Ours runs twice: on every core (the library's own choice of workers) and on one. ImageMagick
// and libimagequant (both built with OpenMP) run at 1, N/2 and N threads, N the hardware's, set
// per benchmark through their own thread settings (ImageMagick's thread resource limit, OpenMP's
// thread count), and each is compared at its best setting.

#include <benchmark/benchmark.h>

#include <Magick++.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "imagelib/ImageLib.h"
#include "WorkerPool.h"

namespace {

using ImageLib::Pixel32;
using ImageLib::Surface;

// The photograph in two 8-bit layouts: RGBA is what libimagequant takes, and packed RGB is what
// ImageMagick, the quality check and --save-frame use.
struct Frame {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;  // 8-bit, alpha 255
  std::vector<unsigned char> rgb;
};

Frame g_frame;
// These surfaces and images are filled by LoadFrame. Every benchmark reads them and none writes
// them: each works on a copy.
std::unique_ptr<Surface<Pixel32>> g_colour;  // the frame as the engine hands it over: bytes / 255
std::unique_ptr<Surface<Pixel32>> g_grey;    // the same turned grey, as QV_surfaceQuantize does for two levels
std::unique_ptr<Magick::Image> g_magick;
std::unique_ptr<Magick::Image> g_magickPalette;

// This is the single hardware palette used by our palette cases, ImageMagick's remap and the
// remap's palette image.
constexpr unsigned kPalette = static_cast<unsigned>(ImageLib::HWPalette::C64);  // hardware palette used throughout
// The colour mode Quantize takes for that palette is the palette's enum value plus 8.
constexpr unsigned kPaletteColourMode = 8 + kPalette;

// Builds every form of the frame from one decode, so all three libraries see the same pixels. It
// must run after InitializeMagick, because it constructs Magick images.
bool LoadFrame(const std::string& path, int width, int height) {
  OIIO::ImageBuf frame;
  if (!bench::PhotographFrame(path, width, height, OIIO::TypeDesc::UINT8, frame)) return false;
  g_frame.width = width;
  g_frame.height = height;
  g_frame.rgb.resize(std::size_t(width) * height * 3);
  frame.get_pixels(frame.roi(), OIIO::TypeDesc::UINT8, g_frame.rgb.data());
  g_frame.rgba.resize(std::size_t(width) * height * 4);
  // Copies 3 bytes per pixel and then sets alpha to 255, widening RGB to RGBA in place of a
  // library conversion.
  for (std::size_t i = 0; i < std::size_t(width) * height; ++i) {
    std::memcpy(&g_frame.rgba[i * 4], &g_frame.rgb[i * 3], 3);
    g_frame.rgba[i * 4 + 3] = 255;
  }

  g_colour = std::make_unique<Surface<Pixel32>>(width, height);
  g_grey = std::make_unique<Surface<Pixel32>>(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned char* p = &g_frame.rgba[(std::size_t(y) * width + x) * 4];
      const Pixel32 c{p[3] / 255.0f, p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f};
      g_colour->at(x, y) = c;
      const float l = c.luma();
      // The grey copy keeps alpha and puts the pixel's luma in all three colour lanes.
      g_grey->at(x, y) = Pixel32{c.a, l, l, l};
    }

  g_magick = std::make_unique<Magick::Image>(width, height, "RGB", MagickCore::CharPixel, g_frame.rgb.data());
  const Pixel32* pal = ImageLib::GetPalette(static_cast<ImageLib::HWPalette>(kPalette));
  const std::uint32_t n = ImageLib::GetPaletteLen(static_cast<ImageLib::HWPalette>(kPalette));
  std::vector<unsigned char> palRgb;
  // Each palette entry becomes one pixel of an n x 1 RGB image: lanes are scaled by 255 and
  // rounded, so 0.5 gives 128.
  for (std::uint32_t i = 0; i < n; ++i)
    for (float lane : {pal[i].r, pal[i].g, pal[i].b})
      palRgb.push_back(static_cast<unsigned char>(std::lround(lane * 255.0f)));
  g_magickPalette = std::make_unique<Magick::Image>(n, 1, "RGB", MagickCore::CharPixel, palRgb.data());
  return true;
}

// Copies stride × height bytes, so dst must have src's dimensions; every caller builds dst from
// src's width and height.
void CopyInto(Surface<Pixel32>& dst, const Surface<Pixel32>& src) {
  std::memcpy(dst.data, src.data, std::size_t(src.stride) * src.height);
}

// ---- ours -------------------------------------------------------------------------------------

// workers: 0 for every core (the library's default), 1 for one.
void Ours(benchmark::State& state, const Surface<Pixel32>* source, unsigned colourMode, ImageLib::DitheringMode dither,
          float amount, bool serpentine, unsigned workers) {
  // The worker count is set before the loop and reset to 0 after it, so the next benchmark starts
  // from the library's default.
  ImageLib::SetWorkerCount(workers);
  Surface<Pixel32> work(source->width, source->height);
  for (auto _ : state) {
    // Quantize rewrites work in place, so the untimed copy gives every iteration the same input.
    state.PauseTiming();
    CopyInto(work, *source);
    state.ResumeTiming();
    ImageLib::Quantize(work, colourMode, dither, amount, serpentine);
    benchmark::DoNotOptimize(work.data);
    benchmark::ClobberMemory();
  }
  ImageLib::SetWorkerCount(0);
  // Items are pixels, so the report shows a pixel rate beside the time.
  state.SetItemsProcessed(state.iterations() * std::int64_t(source->width) * source->height);
}

struct OursCase {
  const char* name;
  const Surface<Pixel32>* source;
  unsigned colourMode;
  ImageLib::DitheringMode dither;
  float amount;
  bool serpentine;
  // When false, only the all-cores variant is registered, and the one-core column reuses its time.
  bool oneCoreToo;  // serpentine scanning is one chain: it runs on one core anyway
};

// Our benchmarks; the frame must be loaded.
std::vector<OursCase> OursCases() {
  // The cases point into g_colour and g_grey, so they are valid only after LoadFrame. Their names
  // are also the prefixes PrintRatios looks up.
  return {
      {"ours/octree256_floyd_steinberg", g_colour.get(), 7u, ImageLib::DitherFloydSteinberg, 0.0f, false, true},
      {"ours/octree256_floyd_steinberg_serpentine", g_colour.get(), 7u, ImageLib::DitherFloydSteinberg, 0.0f, true,
       false},
      {"ours/octree256_no_dither", g_colour.get(), 7u, ImageLib::DitherNone, 0.0f, false, true},
      {"ours/c64_floyd_steinberg", g_colour.get(), kPaletteColourMode, ImageLib::DitherFloydSteinberg, 0.0f, false,
       true},
      {"ours/c64_bayer8x8", g_colour.get(), kPaletteColourMode, ImageLib::DitherBayer8x8, 0.1f, false, true},
      {"ours/two_level_atkinson", g_grey.get(), 1u, ImageLib::DitherAtkinson, 0.5f, false, true},
  };
}

// --save-frame: the frame as packed 8-bit RGB, for run_imagelib.
bool SaveFrame(const std::string& path) {
  // The file is raw bytes with no header, so the reader must already know the width and height,
  // which --quick changes.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(g_frame.rgb.data(), 1, g_frame.rgb.size(), f) == g_frame.rgb.size();
  // Success needs both a full write and a successful close, since buffered data can still fail at
  // fclose.
  return std::fclose(f) == 0 && ok;
}

// ---- ImageMagick ------------------------------------------------------------------------------

// Both libraries take their thread count from settings of their own; each benchmark sets them.
void UseThreads(unsigned threads) {
  // Both settings are process-wide, so every benchmark sets its own count rather than inheriting
  // the previous one.
  Magick::ResourceLimits::thread(threads);
  omp_set_num_threads(static_cast<int>(threads));
}

void MagickQuantize(benchmark::State& state, unsigned threads) {
  UseThreads(threads);
  for (auto _ : state) {
    state.PauseTiming();
    // The copy shares g_magick's pixels until modifyImage gives it its own. Doing that while
    // timing is paused keeps the copy out of the measurement.
    Magick::Image image(*g_magick);
    image.modifyImage();  // own pixels now, not inside the timed region
    image.quantizeColors(256);
    image.quantizeDither(true);
    image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
    state.ResumeTiming();
    // Only quantize itself is timed; the colour count and dither options are set beforehand,
    // untimed.
    image.quantize();
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

void MagickRemap(benchmark::State& state, unsigned threads) {
  UseThreads(threads);
  for (auto _ : state) {
    state.PauseTiming();
    Magick::Image image(*g_magick);
    image.modifyImage();
    image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
    state.ResumeTiming();
    // The second argument turns dithering on, using the Floyd-Steinberg method set above; the
    // palette comes from the n x 1 image built in LoadFrame.
    image.map(*g_magickPalette, true);  // RemapImage with Floyd-Steinberg
    benchmark::DoNotOptimize(image);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

// ---- libimagequant ----------------------------------------------------------------------------

bool LiqQuantize(std::vector<unsigned char>& out) {
  liq_attr* attr = liq_attr_create();
  liq_set_max_colors(attr, 256);
  liq_set_speed(attr, 4);
  liq_image* image = liq_image_create_rgba(attr, g_frame.rgba.data(), g_frame.width, g_frame.height, 0.0);
  liq_result* result = nullptr;
  // If image creation fails, ok is false and quantisation is never attempted.
  bool ok = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
  if (ok) {
    liq_set_dithering_level(result, 1.0f);
    ok = liq_write_remapped_image(result, image, out.data(), out.size()) == LIQ_OK;
    liq_result_destroy(result);
  }
  if (image) liq_image_destroy(image);
  liq_attr_destroy(attr);
  return ok;
}

void Liq(benchmark::State& state, unsigned threads) {
  UseThreads(threads);
  std::vector<unsigned char> out(std::size_t(g_frame.width) * g_frame.height);
  // Unlike the other benchmarks, nothing is paused here: attribute setup and image creation are
  // part of each timed iteration.
  for (auto _ : state) {
    // A failed call stops the benchmark and marks it as errored, so the reporter skips it and its
    // ratio reads 0.
    if (!LiqQuantize(out)) {
      state.SkipWithError("libimagequant failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

// The thread counts the other libraries are measured at: 1, N/2 and N.
std::vector<unsigned> ThreadSettings() {
  // hardware_concurrency may report 0, and max turns that into 1.
  const unsigned n = std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> settings{1};
  // A count is added only when it exceeds the last one, which drops duplicates. With n = 8 this
  // gives {1, 4, 8}; with n = 2 the half, 1, is skipped, giving {1, 2}; with n = 1 only {1}.
  for (unsigned t : {n / 2, n})
    if (t > settings.back()) settings.push_back(t);
  return settings;
}

// ---- ratios -----------------------------------------------------------------------------------

// Passes every run on to the console and keeps each benchmark's time per iteration (the median of
// its repetitions when it is repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // One run per benchmark, or the median of its repetitions.
    for (const Run& run : runs) {
      // Errored runs are never recorded, so lookups for them return 0.
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      // Only plain iterations and median aggregates pass this check; means, standard deviations
      // and other aggregates are dropped.
      if (run.run_type != Run::RT_Iteration && !median) continue;
      std::string name = run.run_name.str();
      // A median overwrites any per-repetition time. Once a median is stored, later plain runs of
      // the same name no longer replace it.
      if (median || !m_fromMedian.count(name))
        m_ms[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
      if (median) m_fromMedian.insert(name);
    }
    // Times are recorded before the runs are passed on to the console reporter.
    ConsoleReporter::ReportRuns(runs);
  }
  // Matches by prefix, so suffixes the library adds to a registered name still match. The map is
  // sorted, so the alphabetically first match wins; returns 0 when nothing matches.
  double ms(const std::string& prefix) const {
    for (const auto& [name, value] : m_ms)
      if (name.rfind(prefix, 0) == 0) return value;
    return 0.0;
  }
  // The least time among the benchmarks named prefix + "/threads:" + a count, and that count.
  std::pair<double, unsigned> best(const std::string& prefix) const {
    std::pair<double, unsigned> found{0.0, 0};
    const std::string head = prefix + "/threads:";
    for (const auto& [name, value] : m_ms)
      if (name.rfind(head, 0) == 0 && (found.second == 0 || value < found.first))
        found = {value, unsigned(std::strtoul(name.c_str() + head.size(), nullptr, 10))};
    // With no match this returns {0, 0}, and PrintRatios' ratio then comes out as 0.
    return found;
  }

private:
  std::map<std::string, double> m_ms;
  std::set<std::string> m_fromMedian;
};

// Peak signal-to-noise ratio of an 8-bit RGB result against the frame, as a check that the
// faster results are not worse ones.
double Psnr(const std::vector<unsigned char>& rgb) {
  double se = 0.0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    const double d = double(rgb[i]) - double(g_frame.rgb[i]);
    se += d * d;
  }
  const double mse = se / double(rgb.size());
  return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

// Walks row by row and drops alpha, producing the same packed layout as g_frame.rgb so Psnr can
// compare byte for byte.
std::vector<unsigned char> ToRgb(const Surface<Pixel32>& s) {
  std::vector<unsigned char> rgb;
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x) {
      const ImageLib::Pixel8 p = ImageLib::Pixel8::From(s.at(x, y));
      rgb.insert(rgb.end(), {p.r, p.g, p.b});
    }
  return rgb;
}

// Runs once, untimed, after the benchmarks, with the worker count back at the default. Every
// result is built with the same settings as the corresponding benchmark.
void PrintQuality() {
  auto work = std::make_unique<Surface<Pixel32>>(g_colour->width, g_colour->height);
  CopyInto(*work, *g_colour);
  ImageLib::Quantize(*work, 7, ImageLib::DitherFloydSteinberg, 0.0f, false);
  const double oursFs = Psnr(ToRgb(*work));
  CopyInto(*work, *g_colour);
  ImageLib::Quantize(*work, 7, ImageLib::DitherNone, 0.0f, false);
  const double oursPlain = Psnr(ToRgb(*work));

  Magick::Image image(*g_magick);
  image.quantizeColors(256);
  image.quantizeDither(true);
  image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
  image.quantize();
  std::vector<unsigned char> magickRgb(g_frame.rgb.size());
  // Exports the quantised image back to packed 8-bit RGB, in the frame's layout.
  image.write(0, 0, g_frame.width, g_frame.height, "RGB", MagickCore::CharPixel, magickRgb.data());

  std::vector<unsigned char> indices(std::size_t(g_frame.width) * g_frame.height);
  std::vector<unsigned char> liqRgb(g_frame.rgb.size());
  {
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 4);
    liq_image* img = liq_image_create_rgba(attr, g_frame.rgba.data(), g_frame.width, g_frame.height, 0.0);
    liq_result* result = nullptr;
    // If quantisation fails, liqRgb stays all zeros and its PSNR comes out low rather than being
    // skipped.
    if (liq_image_quantize(img, attr, &result) == LIQ_OK) {
      liq_set_dithering_level(result, 1.0f);
      liq_write_remapped_image(result, img, indices.data(), indices.size());
      const liq_palette* pal = liq_get_palette(result);
      // libimagequant writes palette indices, which are mapped back through its palette to RGB
      // bytes.
      for (std::size_t i = 0; i < indices.size(); ++i) {
        liqRgb[i * 3 + 0] = pal->entries[indices[i]].r;
        liqRgb[i * 3 + 1] = pal->entries[indices[i]].g;
        liqRgb[i * 3 + 2] = pal->entries[indices[i]].b;
      }
      liq_result_destroy(result);
    }
    liq_image_destroy(img);
    liq_attr_destroy(attr);
  }
  std::printf("\nQuality, 256 colours (PSNR against the frame, higher is closer):\n");
  std::printf("  ours octree 256 + Floyd-Steinberg   %6.2f dB\n", oursFs);
  std::printf("  ours octree 256, no dithering       %6.2f dB\n", oursPlain);
  std::printf("  ImageMagick quantize 256 + FS       %6.2f dB\n", Psnr(magickRgb));
  std::printf("  libimagequant 256, dithered         %6.2f dB\n", Psnr(liqRgb));
}

// Looks results up by the names registered in main. A missing or failed benchmark reads as 0, and
// so does its ratio.
void PrintRatios(const RecordingReporter& r) {
  const double all = r.ms("ours/octree256_floyd_steinberg/all_cores");
  const double one = r.ms("ours/octree256_floyd_steinberg/one_core");
  const double paletteAll = r.ms("ours/c64_floyd_steinberg/all_cores");
  const double paletteOne = r.ms("ours/c64_floyd_steinberg/one_core");
  const auto [magickQuantize, magickQuantizeThreads] = r.best("imagemagick/quantize256_floyd_steinberg");
  const auto [magickRemap, magickRemapThreads] = r.best("imagemagick/remap_c64_floyd_steinberg");
  const auto [liq, liqThreads] = r.best("libimagequant/quantize256_dither_speed4");
  auto ratio = [](double other, double ours) { return ours > 0 ? other / ours : 0.0; };

  std::printf("\nFrame %dx%d, %u cores; time per frame (the median of the repetitions, if repeated):\n", g_frame.width,
              g_frame.height, ImageLib::WorkerCount());
  std::printf("  %-62s %9s %9s\n", "ours", "all cores", "one core");
  for (const OursCase& c : OursCases()) {
    const std::string name = c.name;
    // Cases registered without a one-core variant show their all-cores time in both columns.
    const double oneCore = c.oneCoreToo ? r.ms(name + "/one_core") : r.ms(name + "/all_cores");
    // The + 5 skips the "ours/" prefix in the printed name.
    std::printf("  %-62s %9.2f %9.2f\n", name.c_str() + 5, r.ms(name + "/all_cores"), oneCore);
  }
  std::printf("  %-62s %9s\n", "other libraries, at each thread setting", "ms");
  for (const char* name : {"imagemagick/quantize256_floyd_steinberg", "imagemagick/remap_c64_floyd_steinberg",
                           "libimagequant/quantize256_dither_speed4"})
    for (unsigned t : ThreadSettings()) {
      const std::string full = std::string(name) + "/threads:" + std::to_string(t);
      std::printf("  %-62s %9.2f\n", full.c_str(), r.ms(full));
    }

  std::printf("\nRatios (their time at their best thread setting / ours; above 1 means ours is faster):\n");
  // The goals are printed as text only; the exit status does not depend on them.
  std::printf(
      "  octree 256 + FS vs ImageMagick quantize 256 + FS (%u threads), all cores: %6.2fx  (goal: at least 15x)\n",
      magickQuantizeThreads, ratio(magickQuantize, all));
  std::printf(
      "  octree 256 + FS vs ImageMagick quantize 256 + FS (%u threads), one core:  %6.2fx  (goal: at least 5x)\n",
      magickQuantizeThreads, ratio(magickQuantize, one));
  std::printf("  octree 256 + FS vs libimagequant 256 dithered (%u threads), all cores:     %6.2fx\n", liqThreads,
              ratio(liq, all));
  std::printf("  octree 256 + FS vs libimagequant 256 dithered (%u threads), one core:      %6.2fx\n", liqThreads,
              ratio(liq, one));
  std::printf("  C64 + FS vs ImageMagick remap to C64 + FS (%u threads), all cores:         %6.2fx\n",
              magickRemapThreads, ratio(magickRemap, paletteAll));
  std::printf("  C64 + FS vs ImageMagick remap to C64 + FS (%u threads), one core:          %6.2fx\n",
              magickRemapThreads, ratio(magickRemap, paletteOne));
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  std::string saveFrame;
  std::string image = std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png";
  std::vector<char*> args;
  // The loop starts at 0, so argv[0] falls into args and Initialize receives the program name
  // first, as it expects.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc)
      image = argv[++i];
    else if (std::strcmp(argv[i], "--save-frame") == 0 && i + 1 < argc)
      saveFrame = argv[++i];
    else
      args.push_back(argv[i]);
  }
  int benchArgc = static_cast<int>(args.size());

  // This must run before LoadFrame, which constructs Magick images.
  Magick::InitializeMagick(argv[0]);

  if (!LoadFrame(image, quick ? 480 : 1920, quick ? 270 : 1080)) return 1;

  // --save-frame writes the loaded frame and exits before any benchmark is registered.
  if (!saveFrame.empty()) return SaveFrame(saveFrame) ? 0 : 1;

  auto configure = [quick](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    // --quick fixes one iteration per benchmark, so the times are smoke checks rather than
    // measurements.
    if (quick) b->Iterations(1);
  };
  for (const OursCase& c : OursCases()) {
    const std::string name = c.name;
    // A worker count of 0 selects the library's default; the one-core variant below passes 1.
    configure(benchmark::RegisterBenchmark((name + "/all_cores").c_str(), Ours, c.source, c.colourMode, c.dither,
                                           c.amount, c.serpentine, 0u));
    if (c.oneCoreToo)
      configure(benchmark::RegisterBenchmark((name + "/one_core").c_str(), Ours, c.source, c.colourMode, c.dither,
                                             c.amount, c.serpentine, 1u));
  }
  for (unsigned t : ThreadSettings()) {
    const std::string threads = "/threads:" + std::to_string(t);
    configure(
        benchmark::RegisterBenchmark(("imagemagick/quantize256_floyd_steinberg" + threads).c_str(), MagickQuantize, t));
    configure(
        benchmark::RegisterBenchmark(("imagemagick/remap_c64_floyd_steinberg" + threads).c_str(), MagickRemap, t));
    configure(benchmark::RegisterBenchmark(("libimagequant/quantize256_dither_speed4" + threads).c_str(), Liq, t));
  }

  // Initialize runs after registration and consumes the benchmark flags that were passed through
  // in args.
  benchmark::Initialize(&benchArgc, args.data());
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  PrintRatios(reporter);
  PrintQuality();
  benchmark::Shutdown();
  // The exit status is 0 even when a benchmark was skipped with an error; only a failed load or
  // save returns 1.
  return 0;
}
