#pragma once

#include <cstddef>

// The bound on the blocks an image decoder takes, for the decoding on this thread: a file whose
// compressed data inflates past what its picture needs gets no memory for it and fails.
namespace ImageFile {

// What measuring a file needs (the decoders' own state).
constexpr size_t MeasureBlock = size_t(1) << 20;

// Blocks within the bound, zeroed (stb_image leaves the rows of a TGA file whose data ends early
// as it found them, so a short file decodes with black there, as it does in every other format);
// null beyond it. Freed with std::free.
void* AllocateBlock(size_t size);
void* ReallocateBlock(void* block, size_t size);

// Sets the bound for one step of decoding and restores the one before on the way out.
class BlockLimit {
public:
  explicit BlockLimit(size_t limit);
  ~BlockLimit();
  BlockLimit(const BlockLimit&) = delete;
  BlockLimit& operator=(const BlockLimit&) = delete;

private:
  size_t saved;
};

}  // namespace ImageFile
