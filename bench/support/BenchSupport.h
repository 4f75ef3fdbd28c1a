// What the benchmarks share: the sample photograph as a frame of any size, the median of a run's
// figures, and the process's resident memory.
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

// The square photograph at path scaled to the frame's larger side, the middle kept: a frame of
// width x height with its three colour channels at the origin, in the type it was read as (the
// scaling rounds to that type). False, with a message on stderr, when it cannot be read.
inline bool PhotographFrame(const std::string& path, int width, int height, OIIO::TypeDesc type,
                            OIIO::ImageBuf& frame) {
  OIIO::ImageBuf src(path);
  if (!src.read(0, 0, true, type)) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), src.geterror().c_str());
    return false;
  }
  const int side = std::max(width, height);
  OIIO::ImageBuf scaled = OIIO::ImageBufAlgo::resize(src, "", 0.0f, OIIO::ROI(0, side, 0, side, 0, 1, 0, 3));
  const int left = (side - width) / 2, top = (side - height) / 2;
  frame = OIIO::ImageBufAlgo::cut(scaled, OIIO::ROI(left, left + width, top, top + height, 0, 1, 0, 3));
  return true;
}

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Resident memory of the process, in MiB.
inline double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

}  // namespace bench
