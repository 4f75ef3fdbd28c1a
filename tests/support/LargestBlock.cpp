#include "LargestBlock.h"

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_TEST_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_TEST_SANITIZER 1
#endif

#if defined(VELMORA_TEST_SANITIZER)
// The sanitizer runtime's hook interface (GCC ships the runtime, not its header).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onAllocation)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace velmora::test {

namespace {

std::atomic<bool> s_armed{false};
std::atomic<size_t> s_largest{0};

[[maybe_unused]] void onAllocation(const volatile void*, size_t size) {
  if (!s_armed.load(std::memory_order_relaxed)) return;
  size_t seen = s_largest.load(std::memory_order_relaxed);
  while (size > seen && !s_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {}
}

[[maybe_unused]] void onFree(const volatile void*) {}

}  // namespace

bool LargestBlock::available() {
#if defined(VELMORA_TEST_SANITIZER)
  return true;
#else
  return false;
#endif
}

LargestBlock::LargestBlock() {
#if defined(VELMORA_TEST_SANITIZER)
  // The hooks are installed once per process and stay; they count only while a probe is armed.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&onAllocation, &onFree) != 0;
  (void)installed;
#endif
  s_largest = 0;
  s_armed = true;
}

LargestBlock::~LargestBlock() { s_armed = false; }

size_t LargestBlock::bytes() const { return s_largest.load(); }

}  // namespace velmora::test
