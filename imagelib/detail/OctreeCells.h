#pragma once
// Internal: the octree's colour cells as the build sees them before it makes any node: a pixel's
// key, a cell's path from the root, which nodes exist, and a cell's record of the pixels not yet
// counted into its leaf. Shared by the stages of OctreeQuantEngine (one file each).
//
// Everything here has internal linkage, as it had when the stages were one file: each stage's
// file gets its own copy, which the compiler may fit to it.

#include <cstddef>
#include <cstdint>

namespace ImageLib::detail {
namespace {

constexpr std::size_t kCellCount = std::size_t(1) << 21;  // 7-bit red, green, blue
constexpr std::uint32_t kCellMask = (1u << 21) - 1;

// A cell's record, 0 while the cell has no leaf: the pixels not yet in its leaf (byte 0) and how
// many of them have an odd red, green and blue byte (bytes 1, 2, 3), plus kHasLeaf. A record is
// added to its leaf when it reaches 128 pixels, so the bytes kept hold at most 127 and bit 7 of
// byte 3 is free for kHasLeaf (the 128th pixel may carry that byte past 255; it is read modulo
// 256). What one pixel adds, by the low bits of its key's top byte:
constexpr std::uint32_t kPartialStep[8] = {
    0x00000001, 0x00000101, 0x00010001, 0x00010101, 0x01000001, 0x01000101, 0x01010001, 0x01010101,
};
constexpr std::uint32_t kHasLeaf = 0x80000000u;
constexpr std::uint32_t kPartialFlush = 128;  // = 1 << depth of a leaf: its heap key moves every 128 pixels

// Which tree nodes exist, one bit per node of depths 1 to 7 by its path (three bits a level);
// the offsets in words of each depth's bits.
constexpr std::size_t kExistsOffset[8] = {0, 0, 1, 2, 10, 74, 586, 4682};
constexpr std::size_t kExistsWords = 4682 + (kCellCount >> 6);

// Bit k of a 7-bit value moved to bit 3k.
constexpr auto kSpread = [] {
  struct Table {
    std::uint32_t v[128];
    constexpr std::uint32_t operator[](std::uint32_t i) const { return v[i]; }
  } t{};
  for (std::uint32_t value = 0; value < 128; ++value)
    for (int bit = 0; bit < 7; ++bit) t.v[value] |= ((value >> bit) & 1u) << (3 * bit);
  return t;
}();

// The bytes of a pixel's key (alpha, which the build never reads, as 0).
inline void BytesOfKey(std::uint32_t key, unsigned char pixel[4]) {
  pixel[0] = static_cast<unsigned char>(((key >> 13) & 0xFE) | ((key >> 21) & 1));
  pixel[1] = static_cast<unsigned char>(((key >> 6) & 0xFE) | ((key >> 22) & 1));
  pixel[2] = static_cast<unsigned char>(((key << 1) & 0xFE) | ((key >> 23) & 1));
  pixel[3] = 0;
}

// A cell's path from the root: the child index of each level, 4 * green + 2 * red + blue of the
// level's bit, the first level in the top three bits. The path of a node of depth d is the top
// 3d bits of its leaves' paths.
inline std::uint32_t PathOf(std::uint32_t cell) {
  return (kSpread[(cell >> 7) & 0x7F] << 2) | (kSpread[cell >> 14] << 1) | kSpread[cell & 0x7F];
}

inline std::uint32_t PathAt(std::uint32_t path, int depth) { return path >> (3 * (7 - depth)); }

inline bool Exists(const std::uint64_t* exists, int depth, std::uint32_t path) {
  return (exists[kExistsOffset[depth] + (path >> 6)] >> (path & 63)) & 1u;
}

inline void SetExists(std::uint64_t* exists, int depth, std::uint32_t path, bool on) {
  std::uint64_t& word = exists[kExistsOffset[depth] + (path >> 6)];
  const std::uint64_t bit = std::uint64_t(1) << (path & 63);
  word = on ? (word | bit) : (word & ~bit);
}

}  // namespace
}  // namespace ImageLib::detail
