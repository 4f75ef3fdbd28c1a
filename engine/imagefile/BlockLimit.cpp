#include "BlockLimit.h"

#include <cstdlib>

namespace ImageFile {

namespace {

// The largest block the decoder may take while it decodes the current file; 0 outside.
thread_local size_t s_blockLimit = 0;

}  // namespace

void* AllocateBlock(size_t size) { return size <= s_blockLimit ? std::calloc(1, size) : nullptr; }
void* ReallocateBlock(void* block, size_t size) { return size <= s_blockLimit ? std::realloc(block, size) : nullptr; }

BlockLimit::BlockLimit(size_t limit) : saved(s_blockLimit) { s_blockLimit = limit; }
BlockLimit::~BlockLimit() { s_blockLimit = saved; }

}  // namespace ImageFile
