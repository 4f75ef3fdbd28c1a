#pragma once
// The nearest-colour search's kernels, one per instruction set, for the tests that run the search
// and its passes in each of them.

#include <utility>
#include <vector>

#include "NearestColour.h"

namespace SearchKernels {

// Every instruction set's kernels this machine can run, each with the instruction set's name.
inline std::vector<std::pair<const char*, const ImageLib::detail::NearestKernels*>> Available() {
  std::vector<std::pair<const char*, const ImageLib::detail::NearestKernels*>> k{
      {"sse", &ImageLib::detail::kNearestSse2}};
  if (ImageLib::detail::HaveAvx2()) k.push_back({"avx2", &ImageLib::detail::kNearestAvx2});
  return k;
}

}  // namespace SearchKernels
