// Resident memory over instance lifetimes. Each cycle does what a host does with an instance in
// a session: SEQUENCE_SETUP, one frame (FRAME_SETUP, RENDER, FRAME_SETDOWN), a save as After
// Effects makes it (SEQUENCE_FLATTEN, the unflattened handle dropped without a set-down,
// SEQUENCE_RESETUP from the flat data) and SEQUENCE_SETDOWN; through the real module in the host
// of our own, the packaged effect over the sample photograph at 1920x1080, for each built flavour
// (the Zarvel bundle, the AEVelmora2 module) in turn. An instance that keeps what its frames made
// after its set-down or its save shows as memory that grows with the cycles.
//
//   bench_instances [--quick] [--cycles N] [--bpc 8|16|32] [--image PATH] [--malloc-default]
//
// --quick: 480x270 frames and 60 cycles, for smoke runs. --cycles: cycles per flavour (default
// 500). The figure is the resident memory at the last cycle against cycle 50 (goal: within 5%),
// beside the heap in use. The process's allocator hands blocks of 1 MiB and more back to the
// system when they are freed (a fixed M_MMAP_THRESHOLD), as a host's own allocator does with frame
// buffers; glibc's default raises that threshold after the first frame buffers are freed and then
// keeps the freed ones for later, so that the resident size climbs in steps to a plateau however
// flat the heap in use stays (--malloc-default measures it so).

#include "BenchSupport.h"
#include "HostSim.h"
#include "Images.h"

#include <malloc.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

// The heap the process uses, in MiB: what malloc handed out and has not had back. Beside the
// resident memory it tells what the program holds from what the allocator keeps for later.
double HeapMiB() {
  const struct mallinfo2 info = mallinfo2();
  return double(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The image as a frame of width x height, nearest pixel: what fills the frame does not matter
// here, only that it is a photograph's worth of varied pixels.
std::unique_ptr<hostsim::World> FrameOf(const hostsim::World& image, A_long width, A_long height) {
  auto frame = std::make_unique<hostsim::World>(width, height, image.bitsPerChannel());
  const size_t pixel = size_t(image.bitsPerChannel()) / 2;
  for (A_long y = 0; y < height; ++y)
    for (A_long x = 0; x < width; ++x)
      std::memcpy(frame->row(y) + size_t(x) * pixel,
                  image.row(y * image.height() / height) + size_t(x * image.width() / width) * pixel, pixel);
  return frame;
}

struct Sample {
  int cycle;
  double resident, heap;  // MiB
};

struct Run {
  std::vector<Sample> samples;
  bool failed = false;
};

Run Cycles(const std::string& plugin, const hostsim::World& input, int cycles) {
  Run run;
  std::string error;
  const std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(plugin, error);
  if (!module) {
    std::fprintf(stderr, "%s\n", error.c_str());
    run.failed = true;
    return run;
  }
  hostsim::HostOptions options;
  options.log = false;  // the host's own records stay flat
  hostsim::Host host(*module, options);
  if (host.globalSetup() || host.paramsSetup()) {
    std::fprintf(stderr, "%s does not set up\n", plugin.c_str());
    run.failed = true;
    return run;
  }
  std::unique_ptr<hostsim::World> output;  // the host keeps its buffer from frame to frame
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    hostsim::Instance instance;
    std::vector<uint8_t> saved;
    PF_Err err = host.sequenceSetup(instance);
    if (!err) {
      hostsim::Frame frame(host, instance, input);
      frame.output = std::move(output);
      err = frame.run();
      if (err) std::fprintf(stderr, "frame: %s\n", frame.error.c_str());
      output = std::move(frame.output);
    }
    if (!err) err = host.sequenceFlatten(instance, saved);
    const PF_Err down = host.sequenceSetdown(instance);
    if (err || down) {
      std::fprintf(stderr, "cycle %d failed: %s\n", cycle, hostsim::ErrorName(err ? err : down).c_str());
      run.failed = true;
      return run;
    }
    if (cycle == 1 || cycle == 10 || cycle % 50 == 0 || cycle == cycles)
      run.samples.push_back({cycle, bench::ResidentMiB(), HeapMiB()});
  }
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false;
  int cycles = 500;
  int bpc = 8;
  std::string image = std::string(VELMORA_SAMPLES_DIR) + "/astronaut.png";
  bool mallocDefault = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--cycles") == 0 && i + 1 < argc) {
      cycles = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--bpc") == 0 && i + 1 < argc) {
      bpc = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--image") == 0 && i + 1 < argc) {
      image = argv[++i];
    } else if (std::strcmp(argv[i], "--malloc-default") == 0) {
      mallocDefault = true;
    } else {
      std::fprintf(stderr,
                   "usage: bench_instances [--quick] [--cycles N] [--bpc 8|16|32] [--image PATH] "
                   "[--malloc-default]\n");
      return 2;
    }
  }
  if (!mallocDefault) mallopt(M_MMAP_THRESHOLD, 1 << 20);
  if (quick) cycles = 60;
  if (cycles < 50 || (bpc != 8 && bpc != 16 && bpc != 32)) {
    std::fprintf(stderr, "at least 50 cycles, at 8, 16 or 32 bits\n");
    return 2;
  }
  std::string error;
  const std::unique_ptr<hostsim::World> photograph = hostsim::ReadImage(image, bpc, error);
  if (!photograph) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const auto input = quick ? FrameOf(*photograph, 480, 270) : FrameOf(*photograph, 1920, 1080);

  bool failed = false;
  const std::pair<const char*, std::string> plugins[] = {{"Zarvel bundle", VELMORA_ZARVEL_BUNDLE},
                                                         {"AEVelmora2 module", VELMORA_AEVELMORA2_MODULE}};
  for (const auto& [name, path] : plugins) {
    const Run run = Cycles(path, *input, cycles);
    if (run.failed) {
      failed = true;
      continue;
    }
    std::printf("%s, %dx%d at %d bits, After Effects, a save in every cycle (%s):\n", name, input->width(),
                input->height(), bpc, mallocDefault ? "glibc's own mmap threshold" : "mmap threshold 1 MiB");
    double at50 = 0.0, last = 0.0;
    for (const Sample& sample : run.samples) {
      std::printf("  cycle %4d: resident %8.1f MiB, heap in use %8.1f MiB\n", sample.cycle, sample.resident,
                  sample.heap);
      if (sample.cycle == 50) at50 = sample.resident;
      last = sample.resident;
    }
    const double change = at50 > 0 ? 100.0 * (last - at50) / at50 : 0.0;
    std::printf("  resident memory at cycle %d: %+.1f%% of cycle 50 (goal: within 5%%: %s)\n", cycles, change,
                std::abs(change) <= 5.0 ? "met" : "not met");
  }
  return failed ? 1 : 0;
}
