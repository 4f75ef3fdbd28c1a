#pragma once
// A node-block allocator for the octree's out-of-memory tests, shared by the single-worker and
// the threaded tests so that both script the same failures.

#include <cstddef>
#include <cstdlib>

namespace TestAllocators {

// Counts the block allocations from 1: fails call `failing` and every call from `failFrom` on.
struct ScriptedAllocator {
  static inline int failing = 0;
  static inline int failFrom = 0;
  static inline int calls = 0;
  static void* Block(std::size_t n, std::size_t size) {
    ++calls;
    return calls == failing || calls >= failFrom ? nullptr : std::calloc(n, size);
  }
};

}  // namespace TestAllocators
