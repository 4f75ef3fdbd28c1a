// Benchmarks of the frame path: one shader pass through EntryPointFunc (the real module in the
// host of our own: FRAME_SETUP, RENDER, FRAME_SETDOWN, After Effects, the sample photograph
// scaled to 1920x1080) beside a bare EGL program of our own that does the same upload, the same
// pass and the same read-back with no framework, at 8, 16 and 32 bits; the packaged effect's
// frame time at the same depths, with and without its palette; the resident memory over a long run
// of frames.
//
//   bench_frame [--quick] [--frames N] [--pairs N] [--workers N] [--image PATH] [Google Benchmark flags]
//
// --quick: 480x270 frames, a few iterations and 20 frames of the memory run, for smoke runs.
// --frames: the length of the memory run (default 500).
// --pairs: frames of the framework and of the bare program rendered alternately for the ratio
// (default 200); the ratio printed last is the median of the ratios of neighbouring pairs.
// --workers: the quantiser's worker count (0, the default, follows the hardware), through the
// library's internal setting where the library has one (ImageLib::SetWorkerCount): for the
// quantiser's own measurement and for the packaged effect, which runs in the benchmark's own build
// of the module (the same sources, with that setting exported).
//
// The benchmarks run in the order they are registered: each module's benchmarks together, since
// a process holds one host at a time.

#include <benchmark/benchmark.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ArchiveWriter.h"
#include "BarePass.h"
#include "BenchSupport.h"
#include "HostSim.h"
#include "imagelib/ImageLib.h"
#if __has_include("WorkerPool.h")
#include "WorkerPool.h"
#define VELMORA_HAS_WORKER_COUNT 1
#endif

namespace {

namespace fs = std::filesystem;

// One pass over the input into the instance's render target: the script calls a host would
// make for the simplest effect.
const char* const PassScript =
    "var shader;\n"
    "function setup() { shader = QV_initShader('pass'); }\n"
    "function draw() {\n"
    "  QV_setShaderParamVal(shader, 'sInput0', QV_getSequenceTexture());\n"
    "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
    "}\n";
const char* const PassShader =
    "uniform sampler2D sInput0;\n"
    "void main() { gl_FragColor = texture2D(sInput0, gl_TexCoord[0].xy); }\n";
const char* const Config =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MAJOR_VERSION>1</MAJOR_VERSION>\n<FLAGS>33554432</FLAGS>\n"
    "<FLAGS2>5120</FLAGS2>\n<AGEP_ID>Bench</AGEP_ID>\n";

int g_width = 1920, g_height = 1080;
int g_workers = 0;
std::vector<float> g_rgba;  // the frame, R, G, B, A as fractions of 1
fs::path g_dir;
std::string g_zarvel;  // the packaged effect's bundle

bool LoadFrame(const std::string& path) {
  OIIO::ImageBuf frame;
  if (!bench::PhotographFrame(path, g_width, g_height, OIIO::TypeDesc::FLOAT, frame)) return false;
  std::vector<float> rgb(size_t(g_width) * size_t(g_height) * 3);
  frame.get_pixels(frame.roi(), OIIO::TypeDesc::FLOAT, rgb.data());
  g_rgba.resize(size_t(g_width) * size_t(g_height) * 4);
  for (size_t i = 0; i < size_t(g_width) * size_t(g_height); ++i) {
    std::memcpy(&g_rgba[i * 4], &rgb[i * 3], 3 * sizeof(float));
    g_rgba[i * 4 + 3] = 1.0f;
  }
  return true;
}

// The frame as a host world of the given depth.
std::unique_ptr<hostsim::World> MakeWorld(int bpc) {
  auto world = std::make_unique<hostsim::World>(g_width, g_height, bpc);
  for (int y = 0; y < g_height; ++y) {
    uint8_t* row = world->row(y);
    for (int x = 0; x < g_width; ++x)
      for (int c = 0; c < 4; ++c) {
        const float v =
            std::clamp(g_rgba[(size_t(y) * size_t(g_width) + size_t(x)) * 4 + size_t((c + 3) % 4)], 0.0f, 1.0f);
        uint8_t* at = row + (size_t(x) * 4 + size_t(c)) * size_t(bpc / 8);
        if (bpc == 8) {
          *at = uint8_t(std::lround(v * 255.0f));
        } else if (bpc == 16) {
          const uint16_t s = uint16_t(std::lround(v * 32768.0f));
          std::memcpy(at, &s, 2);
        } else {
          std::memcpy(at, &v, 4);
        }
      }
  }
  return world;
}

// A bundle in the benchmark's folder: the given module, the built bundle's property lists and
// the given archive (the packaged effect's when none).
std::string MakeBundle(const std::string& name, const fs::path& module, const std::vector<uint8_t>* archive) {
  const fs::path bundle = g_dir / (name + ".plugin");
  const fs::path built = fs::path(VELMORA_ZARVEL_BUNDLE);
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  const auto copy = [](const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  };
  copy(module, bundle / "Contents" / "MacOS" / "Zarvel");
  copy(built / "Contents" / "Info.plist", bundle / "Contents" / "Info.plist");
  // The plug-in property list the host reads before it loads the module.
  copy(built / "Contents" / "Resources" / "Zarvel.rsrc", bundle / "Contents" / "Resources" / "Zarvel.rsrc");
  const fs::path blob = bundle / "Contents" / "Resources" / "blob.dat";
  if (archive)
    std::ofstream(blob, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), std::streamsize(archive->size()));
  else
    copy(built / "Contents" / "Resources" / "blob.dat", blob);
  return bundle.string();
}

// The pass effect, with a copy of the built module of its own: the process loads it as a module
// apart from the packaged effect's.
std::string PassBundle() {
  auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
  const std::vector<uint8_t> archive = velmora::WriteArchive(
      {{"fx.js", bytes(PassScript)}, {"pass.frag", bytes(PassShader)}, {"config.xml", bytes(Config)}});
  return MakeBundle("Pass", fs::path(VELMORA_ZARVEL_BUNDLE) / "Contents" / "MacOS" / "Zarvel", &archive);
}

// The packaged effect in the benchmark's build of the module, whose quantiser takes a worker count.
std::string ZarvelBundle() { return MakeBundle("Zarvel", VELMORA_BENCH_MODULE, nullptr); }

// Sets the quantiser's workers inside a loaded module that exports the setting; false otherwise.
bool SetModuleWorkers(const std::string& bundle, unsigned workers) {
  const std::string file = (fs::path(bundle) / "Contents" / "MacOS" / "Zarvel").string();
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!handle) return false;
  auto* set = reinterpret_cast<void (*)(unsigned)>(dlsym(handle, "VelmoraBenchSetWorkerCount"));
  if (set) set(workers);
  dlclose(handle);
  return set != nullptr;
}

// The module and host in use: one host at a time, changed when a benchmark needs another module.
struct Stage {
  std::string path;
  std::unique_ptr<hostsim::Module> module;
  std::unique_ptr<hostsim::Host> host;
  hostsim::Instance instance;
};
Stage g_stage;
std::map<std::string, std::unique_ptr<hostsim::Module>> g_modules;

hostsim::Host* Use(const std::string& path) {
  if (g_stage.host && g_stage.path == path) return g_stage.host.get();
  g_stage.host.reset();
  g_stage.instance = {};
  auto& module = g_modules[path];
  if (!module) {
    std::string error;
    module = hostsim::Module::Load(path, error);
    if (!module) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return nullptr;
    }
  }
  g_stage.path = path;
  if (!SetModuleWorkers(path, unsigned(g_workers)) && g_workers && path == g_zarvel)
    std::fprintf(stderr,
                 "the packaged effect's module takes no worker count: --workers does not reach its quantiser\n");
  hostsim::HostOptions options;
  options.log = false;
  g_stage.host = std::make_unique<hostsim::Host>(*module, options);
  hostsim::Host& h = *g_stage.host;
  if (h.globalSetup() || h.paramsSetup() || h.sequenceSetup(g_stage.instance)) {
    std::fprintf(stderr, "%s does not set up\n", path.c_str());
    g_stage.host.reset();
    return nullptr;
  }
  return &h;
}

// One frame through EntryPointFunc into a world the host keeps from frame to frame, as a host
// reuses its buffers.
bool RenderFrame(hostsim::Host& host, const hostsim::World& input, std::unique_ptr<hostsim::World>& output) {
  hostsim::Frame frame(host, g_stage.instance, input);
  frame.output = std::move(output);
  const PF_Err err = frame.run();
  output = std::move(frame.output);
  if (err) std::fprintf(stderr, "frame: %s\n", frame.error.c_str());
  return err == PF_Err_NONE;
}

void Framework(benchmark::State& state, const std::string& bundle, int bpc,
               std::vector<std::pair<std::string, int>> popups) {
  hostsim::Host* host = Use(bundle);
  if (!host) {
    state.SkipWithError("no host");
    return;
  }
  for (const auto& [name, value] : popups) host->setPopup(host->findParam(name), value);
  auto input = MakeWorld(bpc);
  std::unique_ptr<hostsim::World> output;
  for (auto _ : state) {
    if (!RenderFrame(*host, *input, output)) {
      state.SkipWithError("frame failed");
      break;
    }
    benchmark::DoNotOptimize(output->row(0));
  }
  for (const auto& [name, value] : popups) host->setPopup(host->findParam(name), 1);
}

std::unique_ptr<BarePass> g_bare;

void Bare(benchmark::State& state, int bpc) {
  if (!g_bare) g_bare = std::make_unique<BarePass>();
  if (!g_bare->error().empty()) {
    state.SkipWithError(g_bare->error().c_str());
    return;
  }
  auto input = MakeWorld(bpc);
  hostsim::World output(g_width, g_height, bpc);
  for (auto _ : state) {
    g_bare->run(input->row(0), size_t(input->def()->rowbytes), unsigned(g_width), unsigned(g_height), unsigned(bpc),
                output.row(0), size_t(output.def()->rowbytes));
    benchmark::DoNotOptimize(output.row(0));
  }
}

// The quantiser on the frame alone, octree 256 + Floyd-Steinberg, as the effect's palette runs it.
void Quantiser(benchmark::State& state) {
  const auto w = uint32_t(g_width), h = uint32_t(g_height);
  ImageLib::Surface<ImageLib::Pixel32> source(w, h), work(w, h);
  for (int y = 0; y < g_height; ++y)
    for (int x = 0; x < g_width; ++x) {
      const float* p = &g_rgba[(size_t(y) * size_t(g_width) + size_t(x)) * 4];
      source.at(uint32_t(x), uint32_t(y)) = ImageLib::Pixel32{p[3], p[0], p[1], p[2]};
    }
  for (auto _ : state) {
    state.PauseTiming();
    for (int y = 0; y < g_height; ++y)
      for (int x = 0; x < g_width; ++x) work.at(uint32_t(x), uint32_t(y)) = source.at(uint32_t(x), uint32_t(y));
    state.ResumeTiming();
    ImageLib::Quantize(work, 7, ImageLib::DitherFloydSteinberg, 1.0f, true);
  }
}

class Recording : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failures = true;
        continue;
      }
      // Medians when repeated, else the one run; by the name as registered ("framework/8").
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      if (run.run_type != Run::RT_Aggregate && run.repetitions > 1) continue;
      const std::string& name = run.run_name.function_name;
      ms[name] = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-6);
    }
  }
  double get(const std::string& name) const {
    auto found = ms.find(name);
    return found == ms.end() ? 0.0 : found->second;
  }
  bool failed() const { return failures; }

private:
  std::map<std::string, double> ms;
  bool failures = false;
};

// Framework and bare frames alternately, each timed on its own: whatever else the machine runs
// weighs on both alike. The medians of each, and of the ratios of neighbouring pairs.
struct Paired {
  double framework, bare, ratio;
};

Paired PairedRun(const std::string& bundle, int bpc, int rounds) {
  hostsim::Host* host = Use(bundle);
  if (!g_bare) g_bare = std::make_unique<BarePass>();
  if (!host || !g_bare->error().empty()) return {0, 0, 0};
  auto input = MakeWorld(bpc);
  std::unique_ptr<hostsim::World> output;
  hostsim::World bareOutput(g_width, g_height, bpc);
  std::vector<double> framework, bare, ratios;
  using Clock = std::chrono::steady_clock;
  for (int i = -3; i < rounds; ++i) {
    const auto t0 = Clock::now();
    if (!RenderFrame(*host, *input, output)) return {0, 0, 0};
    const auto t1 = Clock::now();
    g_bare->run(input->row(0), size_t(input->def()->rowbytes), unsigned(g_width), unsigned(g_height), unsigned(bpc),
                bareOutput.row(0), size_t(bareOutput.def()->rowbytes));
    const auto t2 = Clock::now();
    if (i < 0) continue;  // warming up
    const double f = std::chrono::duration<double, std::milli>(t1 - t0).count();
    const double b = std::chrono::duration<double, std::milli>(t2 - t1).count();
    framework.push_back(f);
    bare.push_back(b);
    ratios.push_back(f / b);
  }
  return {bench::Median(framework), bench::Median(bare), bench::Median(ratios)};
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int frames = 500;
  int pairs = 200;
  std::string image = std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png";
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0)
      quick = true;
    else if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
      frames = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc)
      pairs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--workers") == 0 && i + 1 < argc)
      g_workers = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc)
      image = argv[++i];
    else
      args.push_back(argv[i]);
  }
  if (quick) {
    g_width = 480;
    g_height = 270;
    frames = 20;
    pairs = 5;
  }
#ifdef VELMORA_HAS_WORKER_COUNT
  ImageLib::SetWorkerCount(unsigned(g_workers));
#else
  if (g_workers) std::fprintf(stderr, "this build of the quantiser has no worker count to set; --workers is ignored\n");
#endif
  if (!LoadFrame(image)) return 1;
  char dir[] = "/tmp/velmora-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  g_dir = dir;
  const std::string pass = PassBundle();
  const std::string zarvel = g_zarvel = ZarvelBundle();

  auto configure = [quick](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime();
    if (quick) b->Iterations(3);
  };
  for (int bpc : {8, 16, 32}) {
    configure(benchmark::RegisterBenchmark(("framework/" + std::to_string(bpc)).c_str(), Framework, pass, bpc,
                                           std::vector<std::pair<std::string, int>>{}));
    configure(benchmark::RegisterBenchmark(("bare/" + std::to_string(bpc)).c_str(), Bare, bpc));
  }
  for (int bpc : {8, 16, 32}) {
    configure(benchmark::RegisterBenchmark(("zarvel/" + std::to_string(bpc)).c_str(), Framework, zarvel, bpc,
                                           std::vector<std::pair<std::string, int>>{}));
    configure(benchmark::RegisterBenchmark(("zarvel_256_colours/" + std::to_string(bpc)).c_str(), Framework, zarvel,
                                           bpc, std::vector<std::pair<std::string, int>>{{"Palette", 2}}));
  }
  configure(benchmark::RegisterBenchmark("quantiser/octree256_floyd_steinberg", Quantiser));

  int benchArgc = int(args.size());
  benchmark::Initialize(&benchArgc, args.data());
  // First, while the pass effect's module is the one in use.
  std::map<int, Paired> paired;
  for (int bpc : {8, 16, 32}) paired[bpc] = PairedRun(pass, bpc, pairs);
  Recording reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\nFrame %dx%d, After Effects, classic path; time per frame (benchmarks above):\n", g_width, g_height);
  for (int bpc : {8, 16, 32}) {
    const std::string b = std::to_string(bpc);
    const double f = reporter.get("framework/" + b), bare = reporter.get("bare/" + b);
    std::printf("  %2d bits: framework %8.2f ms, bare EGL %8.2f ms, framework / bare %5.3f\n", bpc, f, bare,
                bare > 0 ? f / bare : 0.0);
  }
  std::printf("The same, frames alternating, %d pairs (medians):\n", pairs);
  for (int bpc : {8, 16, 32}) {
    const Paired& p = paired[bpc];
    std::printf("  %2d bits: framework %8.2f ms, bare EGL %8.2f ms, framework / bare %5.3f%s\n", bpc, p.framework,
                p.bare, p.ratio, bpc == 8 ? "  (goal: below 1.15)" : "");
  }
#ifdef VELMORA_HAS_WORKER_COUNT
  const std::string workersText = std::to_string(ImageLib::WorkerCount()) + " worker(s)";
#else
  const std::string workersText = "one thread";
#endif
  std::printf(
      "The packaged effect (two passes), and with its \"256 Colours\" palette (octree 256 + Floyd-Steinberg),\n"
      "the quantiser on %s:\n",
      workersText.c_str());
  for (int bpc : {8, 16, 32}) {
    const std::string b = std::to_string(bpc);
    std::printf("  %2d bits: %8.2f ms, 256 colours %8.2f ms\n", bpc, reporter.get("zarvel/" + b),
                reporter.get("zarvel_256_colours/" + b));
  }
  std::printf("  its quantiser alone (8 bits):    %8.2f ms\n", reporter.get("quantiser/octree256_floyd_steinberg"));

  // The long run: the packaged effect, frame after frame, in one process.
  if (hostsim::Host* host = Use(zarvel)) {
    auto input = MakeWorld(8);
    std::unique_ptr<hostsim::World> output;
    double at10 = 0.0, atLast = 0.0;
    for (int i = 1; i <= frames; ++i) {
      if (!RenderFrame(*host, *input, output)) return 1;
      if (i == 10) at10 = bench::ResidentMiB();
      if (i == frames) atLast = bench::ResidentMiB();
    }
    if (frames >= 10)
      std::printf(
          "\nResident memory over %d frames of the packaged effect: %.1f MiB at frame 10, %.1f MiB at frame %d "
          "(%+.1f MiB)\n",
          frames, at10, atLast, frames, atLast - at10);
  }
  g_stage.host.reset();
  g_bare.reset();
  if (!std::getenv("VELMORA_BENCH_KEEP")) fs::remove_all(g_dir);
  benchmark::Shutdown();
  // A benchmark that could not render is a broken build, not a fast one.
  bool failed = reporter.failed();
  for (const auto& [bpc, p] : paired) failed = failed || p.ratio <= 0.0;
  if (failed) std::fprintf(stderr, "some frames failed to render\n");
  return failed ? 1 : 0;
}
