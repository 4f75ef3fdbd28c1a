// velmora render over a sequence, as a user runs it: frames of the packaged effect over the sample
// photograph scaled to 1920x1080, written as PNG, TIFF and EXR, each run beside the same frames
// written nowhere (velmora_frame_path: the tool built to drop every frame as it is made, which is
// the frame path alone), alternately, in one run. The figure is the sequence's wall time over the
// frame path's, the median of the ratios of neighbouring runs: whatever else the machine runs
// weighs on both alike. Whole processes are timed, start-up and the input's reading included.
//
//   bench_render [--quick] [--frames N] [--rounds N] [--bpc 8|16|32] [--formats png,tif,exr]
//   bench_render --memory [--size WxH] [--bpc 8|16|32] [--tool PATH --plugin PATH]
//
// --quick: 480x270 frames, 3 of them, one round, PNG alone unless --formats says otherwise: a
// smoke run.
// --memory: the peak resident memory of one frame of the given size (default 8000x6000, --bpc 32,
// written as EXR) over the process's baseline (the same command with a frame of 64x48), in frames
// of that size. --tool and --plugin: the velmora and the plug-in to measure instead of those built
// beside (another build's, for a figure before a change).
//
// Not Google Benchmark: what is timed is another process from start to end.

#include "BenchSupport.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  double seconds = 0.0;
  double peakMiB = 0.0;  // the child's peak resident memory
  bool ok = false;
};

// Runs a command (no shell) with its standard output dropped and its errors shown.
Run Execute(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // What is buffered would otherwise be written by the child too.
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) return {};
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child) return {};
  Run run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peakMiB = double(usage.ru_maxrss) / 1024.0;
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!run.ok) std::fprintf(stderr, "failed: %s ...\n", argv.size() > 2 ? argv[2].c_str() : argv[0].c_str());
  return run;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The sample photograph scaled to the frame's width (or height), the middle kept, as an 8-bit PNG.
bool MakeInput(const std::string& sample, int width, int height, const fs::path& out) {
  OIIO::ImageBuf frame;
  if (!bench::PhotographFrame(sample, width, height, OIIO::TypeDesc::UINT8, frame)) return false;
  if (!frame.write(out.string())) {
    std::fprintf(stderr, "cannot write %s: %s\n", out.c_str(), frame.geterror().c_str());
    return false;
  }
  return true;
}

std::vector<std::string> Command(const std::string& tool, const fs::path& in, const fs::path& out, int first, int last,
                                 int bpc, const std::string& plugin = VELMORA_ZARVEL_BUNDLE) {
  return {tool,         "render",           plugin,
          "--in",       in.string(),        "--out",
          out.string(), "--frames",         std::to_string(first) + ".." + std::to_string(last),
          "--bpc",      std::to_string(bpc)};
}

void RemoveFrames(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind("frame_", 0) == 0) fs::remove(entry.path());
}

int Sequences(const fs::path& dir, bool quick, int frames, int rounds, int bpc,
              const std::vector<std::string>& formats) {
  const int width = quick ? 480 : 1920, height = quick ? 270 : 1080;
  const fs::path input = dir / "input.png";
  if (!MakeInput(std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png", width, height, input)) return 1;
  std::printf("velmora render, %d frames of the packaged effect at %dx%d, %d bits, %d rounds; load before: %s\n",
              frames, width, height, bpc, rounds, LoadAverage().c_str());
  std::map<std::string, std::vector<double>> seconds, ratios;
  std::vector<double> framePath;
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    for (size_t f = 0; f < formats.size(); ++f) {
      const fs::path out = dir / ("frame_####." + formats[f]);
      // Which of the two goes first changes from pair to pair.
      const bool pathFirst = (round + int(f)) % 2 == 0;
      Run alone, written;
      for (int i = 0; i < 2; ++i) {
        if ((i == 0) == pathFirst)
          alone = Execute(Command(VELMORA_FRAME_PATH_TOOL, input, out, 1, frames, bpc));
        else
          written = Execute(Command(VELMORA_TOOL, input, out, 1, frames, bpc));
      }
      RemoveFrames(dir);
      if (!alone.ok || !written.ok) {
        failed = true;
        continue;
      }
      framePath.push_back(alone.seconds);
      seconds[formats[f]].push_back(written.seconds);
      ratios[formats[f]].push_back(written.seconds / alone.seconds);
      std::printf("  round %d %-4s %7.2f s, frame path %7.2f s: %5.2fx\n", round + 1, formats[f].c_str(),
                  written.seconds, alone.seconds, written.seconds / alone.seconds);
      std::fflush(stdout);
    }
  }
  std::printf("Medians (load after: %s):\n", LoadAverage().c_str());
  std::printf("  frame path alone  %7.2f s  (%.1f ms a frame)\n", bench::Median(framePath),
              1000.0 * bench::Median(framePath) / frames);
  for (const std::string& format : formats)
    std::printf("  %-4s sequence     %7.2f s  (%.1f ms a frame), sequence / frame path %5.2fx  (goal: at most 1.5)\n",
                format.c_str(), bench::Median(seconds[format]), 1000.0 * bench::Median(seconds[format]) / frames,
                bench::Median(ratios[format]));
  return failed ? 1 : 0;
}

int Memory(const fs::path& dir, const std::string& tool, const std::string& plugin, int width, int height, int bpc) {
  const fs::path large = dir / "large.png", small = dir / "small.png";
  const std::string sample = std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png";
  if (!MakeInput(sample, width, height, large) || !MakeInput(sample, 64, 48, small)) return 1;
  const Run baseline = Execute(Command(tool, small, dir / "frame_small.exr", 0, 0, bpc, plugin));
  const Run peak = Execute(Command(tool, large, dir / "frame_large.exr", 0, 0, bpc, plugin));
  RemoveFrames(dir);
  if (!baseline.ok || !peak.ok) return 1;
  const double frameMiB = double(width) * double(height) * 4.0 * (bpc / 8) / (1024.0 * 1024.0);
  std::printf("One frame of %dx%d at %d bits (%.1f MiB) written as EXR; load %s:\n", width, height, bpc, frameMiB,
              LoadAverage().c_str());
  std::printf(
      "  peak resident %.1f MiB, baseline (64x48) %.1f MiB: %.2f frames above the baseline "
      "(goal: at most 6)\n",
      peak.peakMiB, baseline.peakMiB, (peak.peakMiB - baseline.peakMiB) / frameMiB);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, memory = false;
  int frames = 100, rounds = 3, bpc = 8, width = 8000, height = 6000;
  bool bpcGiven = false, formatsGiven = false;
  std::vector<std::string> formats = {"png", "tif", "exr"};
  std::string tool = VELMORA_TOOL, plugin = VELMORA_ZARVEL_BUNDLE;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--memory") {
      memory = true;
    } else if (arg == "--frames" && more) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && more) {
      rounds = std::atoi(argv[++i]);
    } else if (arg == "--bpc" && more) {
      bpc = std::atoi(argv[++i]);
      bpcGiven = true;
    } else if (arg == "--size" && more) {
      if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2) return 2;
    } else if (arg == "--tool" && more) {
      tool = argv[++i];
    } else if (arg == "--plugin" && more) {
      plugin = argv[++i];
    } else if (arg == "--formats" && more) {
      formats.clear();
      formatsGiven = true;
      std::stringstream list(argv[++i]);
      for (std::string f; std::getline(list, f, ',');) formats.push_back(f);
    } else {
      std::fprintf(stderr,
                   "usage: bench_render [--quick] [--frames N] [--rounds N] [--bpc 8|16|32] [--formats png,tif,exr]\n"
                   "       bench_render --memory [--size WxH] [--bpc 8|16|32] [--tool PATH --plugin PATH]\n");
      return 2;
    }
  }
  if (quick) {
    frames = 3;
    rounds = 1;
    if (!formatsGiven) formats = {"png"};
  }
  if (frames < 1 || rounds < 1 || (bpc != 8 && bpc != 16 && bpc != 32) || width < 1 || height < 1) return 2;
  char dir[] = "/tmp/velmora-bench-render-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const int status = memory ? Memory(dir, tool, plugin, width, height, bpcGiven ? bpc : 32)
                            : Sequences(dir, quick, frames, rounds, bpc, formats);
  fs::remove_all(dir);
  return status;
}
