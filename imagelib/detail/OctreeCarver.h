#pragma once
// Internal: where the tree's nodes lie in the pool's blocks, by their number. The tree is made in
// one go after the pixels are added (OctreeBuildTree.cpp), and its nodes found again by number
// once it is folded (OctreeFold.cpp).

#include <cstdint>

#include "OctreeQuantEngine.h"

namespace ImageLib::detail {
namespace {

// Nodes taken from the pool's blocks for the tree made after the walks: from the newest block to
// the first, each from its top (the first block's node 2047 is the root). The walks used at least
// as many nodes as the tree has, so the blocks hold them all.
struct Carver {
  oct_node_t* block;
  std::int32_t next;
  std::uint64_t index;          // of the node take() hands out next, counted from the newest block's top
  std::uint64_t leafIndex = 0;  // of the next leaf, for a tree whose nodes are not made

  static std::int32_t Top(const oct_node_t* block) { return block->parent ? kNodesPerBlock - 1 : kNodesPerBlock - 2; }
  static constexpr std::int32_t kPerBlock = kNodesPerBlock - 2;  // in every block but the first

  // The nodes from the k-th on; blocks[i] is the i-th block, newest first.
  static Carver At(oct_node_t* const* blocks, std::uint64_t k) {
    oct_node_t* block = blocks[k / kPerBlock];
    return Carver{block, Top(block) - static_cast<std::int32_t>(k % kPerBlock), k};
  }

  // The k-th node itself.
  static oct_node_t* NodeAt(oct_node_t* const* blocks, std::uint64_t k) {
    const Carver at = At(blocks, k);
    return at.block + at.next;
  }

  // For a tree whose nodes are not made: the next number only, less one. Leaves are numbered
  // from leafIndex, after the other nodes of their subtree.
  std::uint64_t skip(bool leaf) { return leaf ? leafIndex++ : index++; }

  oct_node_t* take() {
    if (next < 2) {
      block = block->parent;
      next = Top(block);
    }
    ++index;
    return block + next--;
  }
};

}  // namespace
}  // namespace ImageLib::detail
