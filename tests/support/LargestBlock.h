#pragma once

// The largest block the process allocates while a probe lives, as the sanitizer build sees every
// allocation. Other builds see none: available() is false there, and tests that need the probe
// say so and skip.

#include <cstddef>

namespace velmora::test {

class LargestBlock {
public:
  LargestBlock();
  ~LargestBlock();
  LargestBlock(const LargestBlock&) = delete;
  LargestBlock& operator=(const LargestBlock&) = delete;

  static bool available();
  size_t bytes() const;
  // Whether no block above limit was seen; always true where nothing can be seen.
  bool atMost(size_t limit) const { return bytes() <= limit; }
};

}  // namespace velmora::test
