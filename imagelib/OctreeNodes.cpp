// The tree of nodes made one pixel at a time: node_insert, and the build's own walk for when it
// has no room for its records (addOneByOne).
#include "OctreeQuantEngine.h"

#include "detail/OctreeArena.h"
#include "detail/OctreeCells.h"
#include "detail/OctreeHeap.h"

namespace ImageLib {

using namespace detail;

namespace {

oct_node_t* NewNode(std::uint8_t kidIndex, std::uint8_t depth, oct_node_t* parent) {
  if (len < 2) {
    oct_node_t* block = TakeBlock();
    if (!block) return nullptr;
    block[0].parent = pool;
    pool = block;
    len = kNodesPerBlock - 1;
  }
  oct_node_t* x = pool + len--;
  x->kidIndex = kidIndex;
  x->depth = depth;
  x->parent = parent;
  if (parent) {
    parent->kids[kidIndex] = x;
    ++parent->kidCount;
  }
  return x;
}

inline unsigned ChildIndex(const unsigned char* pixel, unsigned bit) {
  return ((pixel[1] & bit) ? 4u : 0u) + ((pixel[0] & bit) ? 2u : 0u) + ((pixel[2] & bit) ? 1u : 0u);
}

// Walks from `node`, at depth `from`, to the depth-7 leaf of the pixel, making the missing nodes;
// the nodes passed at depths from+1 .. 7 go to path[from+1 .. 7] when a path is given. On a failed
// allocation the nodes made by this walk are unlinked again (they stay unused in their block),
// so the tree is left exactly as it was and the caller can drop the pixel.
oct_node_t* WalkAndCreate(oct_node_t* node, const unsigned char* pixel, int from = 0, oct_node_t** path = nullptr) {
  oct_node_t* made[7];
  int madeCount = 0;
  unsigned bit = 128u >> from;
  for (int depth = from + 1; depth < 8; ++depth, bit >>= 1) {
    const unsigned i = ChildIndex(pixel, bit);
    if (!node->kids[i]) {
      oct_node_t* kid = NewNode(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(depth), node);
      if (!kid) {
        while (madeCount > 0) {
          oct_node_t* undo = made[--madeCount];
          undo->parent->kids[undo->kidIndex] = nullptr;
          --undo->parent->kidCount;
        }
        return nullptr;
      }
      made[madeCount++] = kid;
    }
    node = node->kids[i];
    if (path) path[depth] = node;
  }
  return node;
}

inline void AddPixel(oct_node_t* leaf, const unsigned char* pixel) {
  leaf->redSum += pixel[0];
  leaf->greenSum += pixel[1];
  leaf->blueSum += pixel[2];
  ++leaf->count;
}

}  // namespace

oct_node_t* node_insert(oct_node_t* root, unsigned char* pixel) {
  oct_node_t* leaf = WalkAndCreate(root, pixel);
  if (leaf) AddPixel(leaf, pixel);
  return leaf;
}

oct_node_t* OctreeQuantEngine::findOrCreateLeaf(const unsigned char* pixel) {
  // Start from the deepest node this pixel shares with the last one looked up: neighbours
  // have near colours, so most walks start a level or two above the leaf, or at it. (Nothing
  // is taken out of the tree while pixels are added, so the remembered nodes stay valid.)
  oct_node_t* path[8];
  int depth = 0;
  path[0] = root;
  if (m_pathKnown) {
    const unsigned differ =
        ((pixel[0] ^ m_pathPixel[0]) | (pixel[1] ^ m_pathPixel[1]) | (pixel[2] ^ m_pathPixel[2])) & 0xFEu;
    depth = differ ? __builtin_clz(differ) - 24 : 7;  // equal leading bits of the top seven
    for (int d = 1; d <= depth; ++d) path[d] = m_path[d];
  }

  // Walk the existing nodes first; only a pixel that opens a new leaf needs memory, and then a
  // heap entry is reserved before any node is made, so a leaf is never left unqueued.
  oct_node_t* node = path[depth];
  unsigned bit = 128u >> depth;
  for (int d = depth + 1; d < 8; ++d, bit >>= 1) {
    oct_node_t* kid = node->kids[ChildIndex(pixel, bit)];
    if (!kid) {
      if (!ReserveEntry(&heap) || !WalkAndCreate(node, pixel, d - 1, path)) return nullptr;
      break;
    }
    node = kid;
    path[d] = node;
  }
  for (int d = 0; d < 8; ++d) m_path[d] = path[d];
  for (int c = 0; c < 3; ++c) m_pathPixel[c] = pixel[c];
  m_pathKnown = true;
  return path[7];
}

// Without the records (no memory for them, or no tree at all): every pixel is added to its leaf
// at once, and its leaf re-sifted whenever its key moves.
void OctreeQuantEngine::addOneByOne(const std::uint32_t* keys, std::size_t count) {
  // The mean of the pixels kept out of the tree is the palette when the tree ends up holding
  // nothing because memory ran out (what folding everything into the root would give). The
  // tree holds nothing only when every pixel was kept out, so summing those pixels alone gives
  // the mean of all of them, without a second pass over every pixel.
  unsigned char pixel[4];
  for (std::size_t i = 0; i < count; ++i) {
    BytesOfKey(keys[i], pixel);
    oct_node_t* leaf = m_noTree ? nullptr : findOrCreateLeaf(pixel);
    if (!leaf) {
      keepOut(pixel);  // out of memory: this pixel does not enter the tree
      continue;
    }
    AddPixel(leaf, pixel);
    NodeHeap<Positions::All> nodes{&heap};
    if (!(leaf->flags & kNodeQueued)) {
      leaf->flags |= kNodeQueued;
      Push(nodes, leaf, KeyOf(leaf));  // the entry was reserved when the leaf was made
    } else if (((leaf->count - 1) >> leaf->depth) != (leaf->count >> leaf->depth)) {
      // heap_add's re-sift. While the shifted count stays the same the node's key has not
      // moved and the heap is valid around it, so both sifts would leave it in place; they
      // only run when the key changes, with the same result as running them every time.
      Resift(nodes, leaf, KeyOf(leaf));
    }
  }
}

}  // namespace ImageLib
