#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The scrambling of the effect archive, which the engine's reader undoes and the packer applies.
// Both directions walk the same key sequence over 32-bit little-endian words, starting at a fixed
// seed; a trailing partial word is treated as zero-padded, so Descramble(Scramble(b)) == b for any
// length.
namespace ArchiveScramble {

inline constexpr uint32_t Seed = 0x5A52564Cu;

void Scramble(std::vector<uint8_t>& bytes);
void Descramble(std::vector<uint8_t>& bytes);
// Descrambles the first `words` whole words at `bytes` in place, nothing padded.
void DescrambleWords(uint8_t* bytes, size_t words);

}  // namespace ArchiveScramble
