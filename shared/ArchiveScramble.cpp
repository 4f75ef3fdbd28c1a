#include "ArchiveScramble.h"

namespace ArchiveScramble {

namespace {

uint32_t loadWord(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void storeWord(uint8_t* p, uint32_t w) {
  p[0] = uint8_t(w);
  p[1] = uint8_t(w >> 8);
  p[2] = uint8_t(w >> 16);
  p[3] = uint8_t(w >> 24);
}

// The key advances with the plain words, so scrambling and descrambling differ only in which
// side of the XOR is the plain word.
void transform(uint8_t* bytes, size_t words, bool scramble) {
  uint32_t key = Seed;
  for (size_t i = 0; i < words; ++i) {
    uint8_t* p = bytes + i * 4;
    uint32_t in = loadWord(p);
    uint32_t out = in ^ key;
    uint32_t plain = scramble ? in : out;
    storeWord(p, out);
    key = (key + plain) * plain;
  }
}

// Runs the transform over whole words, a trailing partial word padded with zeros for the
// duration; the padding is cut off again.
void transformPadded(std::vector<uint8_t>& bytes, bool scramble) {
  const size_t size = bytes.size();
  bytes.resize((size + 3) / 4 * 4, 0);
  transform(bytes.data(), bytes.size() / 4, scramble);
  bytes.resize(size);
}

}  // namespace

void Scramble(std::vector<uint8_t>& bytes) { transformPadded(bytes, true); }

void Descramble(std::vector<uint8_t>& bytes) { transformPadded(bytes, false); }

void DescrambleWords(uint8_t* bytes, size_t words) { transform(bytes, words, false); }

}  // namespace ArchiveScramble
