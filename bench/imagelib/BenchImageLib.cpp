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
// Everything runs on one thread: ours is single-threaded, ImageMagick's thread resource limit
// is set to 1 (and MAGICK_THREAD_LIMIT=1, OMP_NUM_THREADS=1 before either library starts), and
// libimagequant's OpenMP runtime is limited to one thread as well.

#include <benchmark/benchmark.h>

#include <Magick++.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <libimagequant.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "imagelib/ImageLib.h"

namespace {

using ImageLib::Pixel32;
using ImageLib::Surface;

struct Frame {
    int width = 0, height = 0;
    std::vector<unsigned char> rgba; // 8-bit, alpha 255
    std::vector<unsigned char> rgb;
};

Frame g_frame;
std::unique_ptr<Surface<Pixel32>> g_colour; // the frame as the engine hands it over: bytes / 255
std::unique_ptr<Surface<Pixel32>> g_grey;   // the same turned grey, as QV_surfaceQuantize does for two levels
std::unique_ptr<Magick::Image> g_magick;
std::unique_ptr<Magick::Image> g_magickPalette;

constexpr unsigned kPalette = static_cast<unsigned>(ImageLib::HWPalette::C64); // hardware palette used throughout
constexpr unsigned kPaletteColourMode = 8 + kPalette;

bool LoadFrame(const std::string& path, int width, int height)
{
    OIIO::ImageBuf src(path);
    if (!src.read(0, 0, true, OIIO::TypeDesc::UINT8)) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), src.geterror().c_str());
        return false;
    }
    // Scale the square photograph to the frame's width and keep the middle rows: no distortion.
    const int side = width;
    OIIO::ImageBuf scaled = OIIO::ImageBufAlgo::resize(src, "", 0.0f, OIIO::ROI(0, side, 0, side, 0, 1, 0, 3));
    const int top = (side - height) / 2;
    g_frame.width = width;
    g_frame.height = height;
    g_frame.rgb.resize(std::size_t(width) * height * 3);
    scaled.get_pixels(OIIO::ROI(0, width, top, top + height, 0, 1, 0, 3), OIIO::TypeDesc::UINT8, g_frame.rgb.data());
    g_frame.rgba.resize(std::size_t(width) * height * 4);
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
            g_grey->at(x, y) = Pixel32{c.a, l, l, l};
        }

    g_magick = std::make_unique<Magick::Image>(width, height, "RGB", MagickCore::CharPixel, g_frame.rgb.data());
    const Pixel32* pal = ImageLib::GetPalette(static_cast<ImageLib::HWPalette>(kPalette));
    const std::uint32_t n = ImageLib::GetPaletteLen(static_cast<ImageLib::HWPalette>(kPalette));
    std::vector<unsigned char> palRgb;
    for (std::uint32_t i = 0; i < n; ++i)
        for (float lane : {pal[i].r, pal[i].g, pal[i].b})
            palRgb.push_back(static_cast<unsigned char>(std::lround(lane * 255.0f)));
    g_magickPalette = std::make_unique<Magick::Image>(n, 1, "RGB", MagickCore::CharPixel, palRgb.data());
    return true;
}

void CopyInto(Surface<Pixel32>& dst, const Surface<Pixel32>& src)
{
    std::memcpy(dst.data, src.data, std::size_t(src.stride) * src.height);
}

// ---- ours -------------------------------------------------------------------------------------

void Ours(benchmark::State& state, const Surface<Pixel32>* source, unsigned colourMode, ImageLib::DitheringMode dither,
          float amount)
{
    Surface<Pixel32> work(source->width, source->height);
    for (auto _ : state) {
        state.PauseTiming();
        CopyInto(work, *source);
        state.ResumeTiming();
        ImageLib::Quantize(work, colourMode, dither, amount, true);
        benchmark::DoNotOptimize(work.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(source->width) * source->height);
}

struct OursCase {
    const char* name;
    const Surface<Pixel32>* source;
    unsigned colourMode;
    ImageLib::DitheringMode dither;
    float amount;
};

// Our benchmarks; the frame must be loaded.
std::vector<OursCase> OursCases()
{
    return {
        {"ours/octree256_floyd_steinberg", g_colour.get(), 7u, ImageLib::DitherFloydSteinberg, 0.0f},
        {"ours/octree256_no_dither", g_colour.get(), 7u, ImageLib::DitherNone, 0.0f},
        {"ours/c64_floyd_steinberg", g_colour.get(), kPaletteColourMode, ImageLib::DitherFloydSteinberg, 0.0f},
        {"ours/c64_bayer8x8", g_colour.get(), kPaletteColourMode, ImageLib::DitherBayer8x8, 0.1f},
        {"ours/two_level_atkinson", g_grey.get(), 1u, ImageLib::DitherAtkinson, 0.5f},
    };
}

// --save-frame: the frame as packed 8-bit RGB, for run_imagelib.
bool SaveFrame(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(g_frame.rgb.data(), 1, g_frame.rgb.size(), f) == g_frame.rgb.size();
    return std::fclose(f) == 0 && ok;
}

// ---- ImageMagick ------------------------------------------------------------------------------

void MagickQuantize(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Magick::Image image(*g_magick);
        image.modifyImage(); // own pixels now, not inside the timed region
        image.quantizeColors(256);
        image.quantizeDither(true);
        image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
        state.ResumeTiming();
        image.quantize();
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

void MagickRemap(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        Magick::Image image(*g_magick);
        image.modifyImage();
        image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
        state.ResumeTiming();
        image.map(*g_magickPalette, true); // RemapImage with Floyd-Steinberg
        benchmark::DoNotOptimize(image);
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

// ---- libimagequant ----------------------------------------------------------------------------

bool LiqQuantize(std::vector<unsigned char>& out)
{
    liq_attr* attr = liq_attr_create();
    liq_set_max_colors(attr, 256);
    liq_set_speed(attr, 4);
    liq_image* image = liq_image_create_rgba(attr, g_frame.rgba.data(), g_frame.width, g_frame.height, 0.0);
    liq_result* result = nullptr;
    bool ok = image && liq_image_quantize(image, attr, &result) == LIQ_OK;
    if (ok) {
        liq_set_dithering_level(result, 1.0f);
        ok = liq_write_remapped_image(result, image, out.data(), out.size()) == LIQ_OK;
        liq_result_destroy(result);
    }
    if (image)
        liq_image_destroy(image);
    liq_attr_destroy(attr);
    return ok;
}

void Liq(benchmark::State& state)
{
    std::vector<unsigned char> out(std::size_t(g_frame.width) * g_frame.height);
    for (auto _ : state) {
        if (!LiqQuantize(out)) {
            state.SkipWithError("libimagequant failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * std::int64_t(g_frame.width) * g_frame.height);
}

// ---- ratios -----------------------------------------------------------------------------------

// Passes every run on to the console and keeps each benchmark's time per iteration (the median of
// its repetitions when it is repeated).
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // One run per benchmark, or the median of its repetitions.
        for (const Run& run : runs) {
            if (run.error_occurred)
                continue;
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median)
                continue;
            std::string name = run.run_name.str();
            if (median || !m_fromMedian.count(name))
                m_ms[name] = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3;
            if (median)
                m_fromMedian.insert(name);
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ms(const std::string& prefix) const
    {
        for (const auto& [name, value] : m_ms)
            if (name.rfind(prefix, 0) == 0)
                return value;
        return 0.0;
    }

private:
    std::map<std::string, double> m_ms;
    std::set<std::string> m_fromMedian;
};

// Peak signal-to-noise ratio of an 8-bit RGB result against the frame, as a check that the
// faster results are not worse ones.
double Psnr(const std::vector<unsigned char>& rgb)
{
    double se = 0.0;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        const double d = double(rgb[i]) - double(g_frame.rgb[i]);
        se += d * d;
    }
    const double mse = se / double(rgb.size());
    return mse > 0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

std::vector<unsigned char> ToRgb(const Surface<Pixel32>& s)
{
    std::vector<unsigned char> rgb;
    for (std::uint32_t y = 0; y < s.height; ++y)
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const ImageLib::Pixel8 p = ImageLib::Pixel8::From(s.at(x, y));
            rgb.insert(rgb.end(), {p.r, p.g, p.b});
        }
    return rgb;
}

void PrintQuality()
{
    auto work = std::make_unique<Surface<Pixel32>>(g_colour->width, g_colour->height);
    CopyInto(*work, *g_colour);
    ImageLib::Quantize(*work, 7, ImageLib::DitherFloydSteinberg, 0.0f, true);
    const double oursFs = Psnr(ToRgb(*work));
    CopyInto(*work, *g_colour);
    ImageLib::Quantize(*work, 7, ImageLib::DitherNone, 0.0f, true);
    const double oursPlain = Psnr(ToRgb(*work));

    Magick::Image image(*g_magick);
    image.quantizeColors(256);
    image.quantizeDither(true);
    image.quantizeDitherMethod(MagickCore::FloydSteinbergDitherMethod);
    image.quantize();
    std::vector<unsigned char> magickRgb(g_frame.rgb.size());
    image.write(0, 0, g_frame.width, g_frame.height, "RGB", MagickCore::CharPixel, magickRgb.data());

    std::vector<unsigned char> indices(std::size_t(g_frame.width) * g_frame.height);
    std::vector<unsigned char> liqRgb(g_frame.rgb.size());
    {
        liq_attr* attr = liq_attr_create();
        liq_set_max_colors(attr, 256);
        liq_set_speed(attr, 4);
        liq_image* img = liq_image_create_rgba(attr, g_frame.rgba.data(), g_frame.width, g_frame.height, 0.0);
        liq_result* result = nullptr;
        if (liq_image_quantize(img, attr, &result) == LIQ_OK) {
            liq_set_dithering_level(result, 1.0f);
            liq_write_remapped_image(result, img, indices.data(), indices.size());
            const liq_palette* pal = liq_get_palette(result);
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

void PrintRatios(const RecordingReporter& r)
{
    const double octreeFs = r.ms("ours/octree256_floyd_steinberg");
    const double octreePlain = r.ms("ours/octree256_no_dither");
    const double paletteFs = r.ms("ours/c64_floyd_steinberg");
    const double magickQuantize = r.ms("imagemagick/quantize256_floyd_steinberg");
    const double magickRemap = r.ms("imagemagick/remap_c64_floyd_steinberg");
    const double liq = r.ms("libimagequant/quantize256_dither_speed4");
    auto ratio = [](double other, double ours) { return ours > 0 ? other / ours : 0.0; };

    std::printf("\nFrame %dx%d, single-threaded, time per frame (the median of the repetitions, if repeated):\n",
                g_frame.width, g_frame.height);
    std::printf("  %-58s %9.2f ms\n", "ours: octree 256 + Floyd-Steinberg", octreeFs);
    std::printf("  %-58s %9.2f ms\n", "ours: octree 256, no dithering", octreePlain);
    std::printf("  %-58s %9.2f ms\n", "ours: C64 palette + Floyd-Steinberg", paletteFs);
    std::printf("  %-58s %9.2f ms\n", "ours: C64 palette + Bayer 8x8", r.ms("ours/c64_bayer8x8"));
    std::printf("  %-58s %9.2f ms\n", "ours: two levels + Atkinson", r.ms("ours/two_level_atkinson"));
    std::printf("  %-58s %9.2f ms\n", "ImageMagick: quantize 256 + Floyd-Steinberg", magickQuantize);
    std::printf("  %-58s %9.2f ms\n", "ImageMagick: remap to C64 + Floyd-Steinberg", magickRemap);
    std::printf("  %-58s %9.2f ms\n", "libimagequant: 256 colours, dithered, speed 4", liq);
    std::printf("\nRatios (their time / ours; above 1 means ours is faster):\n");
    std::printf("  ours vs ImageMagick, octree 256 + FS vs quantize 256 + FS:   %6.2fx  (goal: at least 5x)\n",
                ratio(magickQuantize, octreeFs));
    std::printf("  ours vs ImageMagick, C64 + FS vs remap to C64 + FS:          %6.2fx\n", ratio(magickRemap, paletteFs));
    std::printf("  ours vs libimagequant, octree 256 + FS vs 256 dithered:      %6.2fx\n", ratio(liq, octreeFs));
}

} // namespace

int main(int argc, char** argv)
{
    // One thread everywhere, set before OpenMP or ImageMagick start.
    setenv("OMP_NUM_THREADS", "1", 1);
    setenv("MAGICK_THREAD_LIMIT", "1", 1);

    bool quick = false;
    std::string saveFrame;
    std::string image = std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png";
    std::vector<char*> args;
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

    Magick::InitializeMagick(argv[0]);
    Magick::ResourceLimits::thread(1);
    omp_set_num_threads(1);

    if (!LoadFrame(image, quick ? 480 : 1920, quick ? 270 : 1080))
        return 1;

    if (!saveFrame.empty())
        return SaveFrame(saveFrame) ? 0 : 1;

    auto configure = [quick](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->UseRealTime();
        if (quick)
            b->Iterations(1);
    };
    for (const OursCase& c : OursCases())
        configure(benchmark::RegisterBenchmark(c.name, Ours, c.source, c.colourMode, c.dither, c.amount));
    configure(benchmark::RegisterBenchmark("imagemagick/quantize256_floyd_steinberg", MagickQuantize));
    configure(benchmark::RegisterBenchmark("imagemagick/remap_c64_floyd_steinberg", MagickRemap));
    configure(benchmark::RegisterBenchmark("libimagequant/quantize256_dither_speed4", Liq));

    benchmark::Initialize(&benchArgc, args.data());
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    PrintQuality();
    benchmark::Shutdown();
    return 0;
}
