// The heap's steps over nodes one at a time: heap_add, pop_heap and heap_release.
#include "detail/OctreeHeap.h"

#include <cstdlib>

namespace ImageLib {

using namespace detail;

void heap_add(node_heap* heap, oct_node_t* node) {
  NodeHeap<Positions::All> nodes{heap};
  if (node->flags & kNodeQueued) {
    Resift(nodes, node, KeyOf(node));
  } else if (ReserveEntry(heap)) {
    node->flags |= kNodeQueued;
    Push(nodes, node, KeyOf(node));
  }
}

void heap_release(node_heap* heap) {
  std::free(heap->entries);
  std::free(heap->keys);
  *heap = {};
}

oct_node_t* pop_heap(node_heap* heap) {
  if (heap->size < 2) return nullptr;
  NodeHeap<Positions::All> nodes{heap};
  return Pop(nodes);
}

}  // namespace ImageLib
