/*
 * Re-implements each step with plain containers and shares nothing between calls. ToRgba turns a
 * surface into 8-bit lanes. OctreePalette runs those lanes through an Octree of Node records whose
 * min-heap picks the node to fold into its parent until the palette fits. ForMode turns a colour
 * mode into a Quantizer that holds either a threshold or a palette searched by Nearest. Plain,
 * Ordered and Diffuse then apply that Quantizer to a surface in place, in row order.
 */
#pragma once
// Literal transliterations of the octree build, the nearest-colour rule and the three passes,
// written for clarity, not speed, and independent of the library's own structures: the oracle
// the optimised library must match bit for bit.

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "imagelib/ImageLib.h"

namespace Reference {

using ImageLib::Pixel32;
using ImageLib::Surface;

// Scales to 0..255 and rounds with nearbyint, so the current rounding mode decides ties: under the
// default 0.5 gives 127.5 and then 128, the even neighbour. NaN gives 0, and results outside the
// range are clamped, so -0.1 gives -25.5, then -26, then 0.
inline std::uint8_t ToByte(float lane) {
  const float v = lane * 255.0f;
  if (std::isnan(v)) return 0;
  const float r = std::nearbyint(v);
  return r < 0.0f ? 0 : (r > 255.0f ? 255 : static_cast<std::uint8_t>(r));
}

// The octree builder step by step, with a plain node list instead of the pool.
struct Node {
  // Sums of the 8-bit lanes of every pixel folded into this node.
  std::uint64_t r = 0, g = 0, b = 0;
  // count is the number of those pixels; pos is the node's index in Octree::heap, kept current by
  // every move in Down and Up.
  std::uint32_t count = 0, pos = 0;
  // kids counts live children, kidIndex is this node's slot in its parent, and depth runs from 0
  // at the root to 7 at a leaf.
  int kids = 0, kidIndex = 0, depth = 0;
  bool queued = false;
  Node* child[8] = {};
  Node* parent = nullptr;
};

// nodes owns every Node, so Node pointers stay valid as the vector grows; heap is a 1-based binary
// min-heap, with the children of n at 2n and 2n+1.
struct Octree {
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<Node*> heap{nullptr};  // entry 0 unused

  // Nodes with fewer children come first; ties go to count >> depth, which weighs deeper nodes
  // less. A depth-7 leaf of 300 pixels (300 >> 7 = 2) comes before a childless depth-6 node of 200
  // (200 >> 6 = 3).
  static int Cmp(const Node* a, const Node* b) {
    if (a->kids != b->kids) return a->kids < b->kids ? -1 : 1;
    const auto ac = static_cast<std::int32_t>(a->count >> a->depth);
    const auto bc = static_cast<std::int32_t>(b->count >> b->depth);
    return ac < bc ? -1 : (ac > bc ? 1 : 0);
  }
  // Sifts down, taking the left child on a tie and stopping on an equal key, so equal keys keep
  // their slots.
  void Down(Node* p) {
    std::size_t n = p->pos;
    for (;;) {
      std::size_t m = 2 * n;
      if (m >= heap.size()) break;
      if (m + 1 < heap.size() && Cmp(heap[m], heap[m + 1]) > 0) ++m;
      if (Cmp(p, heap[m]) <= 0) break;
      heap[n] = heap[m];
      heap[n]->pos = static_cast<std::uint32_t>(n);
      n = m;
    }
    heap[n] = p;
    p->pos = static_cast<std::uint32_t>(n);
  }
  void Up(Node* p) {
    std::size_t n = p->pos;
    // The strict < leaves a node below a parent with an equal key.
    while (n > 1 && Cmp(p, heap[n / 2]) < 0) {
      heap[n] = heap[n / 2];
      heap[n]->pos = static_cast<std::uint32_t>(n);
      n /= 2;
    }
    heap[n] = p;
    p->pos = static_cast<std::uint32_t>(n);
  }
  void Add(Node* p) {
    // The key of a queued node may have risen (a larger count) or fallen (fewer kids), so the node
    // is sifted both ways; one of the two moves nothing.
    if (p->queued) {
      Down(p);
      Up(p);
      return;
    }
    p->queued = true;
    p->pos = static_cast<std::uint32_t>(heap.size());
    heap.push_back(p);
    Up(p);
  }
  // Empty heap gives nullptr. Otherwise the last entry replaces the root and sinks. When the root
  // was the only entry, it is simply removed.
  Node* Pop() {
    if (heap.size() < 2) return nullptr;
    Node* first = heap[1];
    Node* last = heap.back();
    heap.pop_back();
    if (heap.size() > 1) {
      heap[1] = last;
      last->pos = 1;
      Down(last);
    }
    return first;
  }
  // Appends a node and links it into parent->child[idx], raising the parent's kids. The slot is
  // expected to be empty.
  Node* New(int idx, int depth, Node* parent) {
    nodes.push_back(std::make_unique<Node>());
    Node* n = nodes.back().get();
    n->kidIndex = idx;
    n->depth = depth;
    n->parent = parent;
    if (parent) {
      parent->child[idx] = n;
      ++parent->kids;
    }
    return n;
  }
};

// Palette of the engine after work(); entries not written keep `initial`.
inline std::vector<Pixel32> OctreePalette(const std::vector<std::uint8_t>& rgba, unsigned colors,
                                          Pixel32 initial = Pixel32::zero) {
  // Always 256 entries; only the first heap.size() - 1 are written.
  std::vector<Pixel32> palette(256, initial);
  Octree t;
  Node* root = t.New(0, 0, nullptr);
  // Reads whole 4-byte pixels only and never looks at alpha.
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const std::uint8_t* px = &rgba[i];
    Node* n = root;
    // Seven levels take bits 128 down to 2 of each lane, so lanes that differ only in bit 0 share
    // a leaf. For red 200 (bit 128 set), green 0 and blue 0, the first step takes slot 2.
    for (int d = 1; d < 8; ++d) {
      const int bit = 128 >> (d - 1);
      const int idx = ((px[1] & bit) ? 4 : 0) + ((px[0] & bit) ? 2 : 0) + ((px[2] & bit) ? 1 : 0);
      if (!n->child[idx]) t.New(idx, d, n);
      n = n->child[idx];
    }
    n->r += px[0];
    n->g += px[1];
    n->b += px[2];
    ++n->count;
    t.Add(n);
  }
  // The heap's entry 0 is unused, so this stops once at most `colors` nodes remain. Each pass
  // folds the lowest node into its parent and re-queues the parent, and the size shrinks only when
  // that parent was already queued.
  while (t.heap.size() > colors + 1) {
    Node* n = t.Pop();
    Node* q = n->parent;
    q->count += n->count;
    q->r += n->r;
    q->g += n->g;
    q->b += n->b;
    --q->kids;
    q->child[n->kidIndex] = nullptr;
    t.Add(q);
  }
  // Entries follow the heap's array order, not sorted order, and alpha is always 1. Each lane is
  // the mean, computed in double as sum * (1 / count) / 255 in that order.
  for (std::size_t i = 1; i < t.heap.size(); ++i) {
    const Node* n = t.heap[i];
    const double c = double(n->count);
    palette[i - 1] = Pixel32{1.0f, float(double(n->r) * (1.0 / c) / 255.0), float(double(n->g) * (1.0 / c) / 255.0),
                             float(double(n->b) * (1.0 / c) / 255.0)};
  }
  return palette;
}

// Row-major RGBA bytes; alpha is included even though OctreePalette skips it.
inline std::vector<std::uint8_t> ToRgba(const Surface<Pixel32>& image) {
  std::vector<std::uint8_t> out;
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const Pixel32& p = image.at(x, y);
      out.insert(out.end(), {ToByte(p.r), ToByte(p.g), ToByte(p.b), ToByte(p.a)});
    }
  return out;
}

// The nearest-colour rule; entry 0 when no entry comes under 1e6.
inline std::uint32_t Nearest(const Pixel32* palette, std::uint32_t count, const Pixel32& p) {
  // Squared distance over all four lanes, grouped as (a²+r²)+(g²+b²). The strict < keeps the first
  // of equal entries, and a NaN distance never wins.
  float best = 1000000.0f;
  std::uint32_t chosen = 0;
  for (std::uint32_t e = 0; e < count; ++e) {
    const float da = p.a - palette[e].a;
    const float dr = p.r - palette[e].r;
    const float dg = p.g - palette[e].g;
    const float db = p.b - palette[e].b;
    const float d = (da * da + dr * dr) + (dg * dg + db * db);
    if (d < best) {
      best = d;
      chosen = e;
    }
  }
  return chosen;
}

// A quantizer as a plain function of the pixel, with its palette fixed before the pass.
struct Quantizer {
  enum Kind { Threshold, Palette } kind = Palette;
  float threshold = 0.0f;
  std::vector<Pixel32> palette;
  Pixel32 operator()(const Pixel32& p) const {
    // A red lane equal to the threshold or NaN fails the strict > and gives alpha_zero.
    if (kind == Threshold) return p.r > threshold ? Pixel32::one : Pixel32::alpha_zero;
    // Needs at least one entry, since Nearest falls back to entry 0.
    return palette[Nearest(palette.data(), static_cast<std::uint32_t>(palette.size()), p)];
  }
};

// Quantizer of a colour mode (1..21 without 8) for this image, as the quantise entry builds it.
inline Quantizer ForMode(unsigned mode, float amount, const Surface<Pixel32>& image) {
  Quantizer q;
  if (mode == 1) {
    q.kind = Quantizer::Threshold;
    q.threshold = amount;
  } else if (mode <= 7) {
    // Modes 2..7 give 8, 16, 32, 64, 128 and 256 entries. Entries the octree left unwritten stay
    // zero and still take part in the search.
    const unsigned n = 4u << (mode - 1);
    auto full = OctreePalette(ToRgba(image), n);
    q.palette.assign(full.begin(), full.begin() + n);
  } else {
    // Modes from 9 on map to palette ids from 1; amount is unused here.
    const auto id = static_cast<ImageLib::HWPalette>(mode - 8);
    const Pixel32* pal = ImageLib::GetPalette(id);
    q.palette.assign(pal, pal + ImageLib::GetPaletteLen(id));
  }
  return q;
}

inline void Plain(Surface<Pixel32>& image, const Quantizer& q) {
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.at(x, y) = q(image.at(x, y));
}

inline void Ordered(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, const Quantizer& q, float strength) {
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Tiles the kernel by masking, so its sides must be powers of two: with a 4-wide kernel, x =
      // 5 reads column 1.
      const Pixel32 cell = kernel.at(x & (kernel.width - 1), y & (kernel.height - 1));
      // The scaled offset is added to all four lanes, alpha included, before quantizing.
      const Pixel32 scaled{cell.a * strength, cell.r * strength, cell.g * strength, cell.b * strength};
      Pixel32& p = image.at(x, y);
      p = q(Pixel32{scaled.a + p.a, scaled.r + p.r, scaled.g + p.g, scaled.b + p.b});
    }
}

inline void Diffuse(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, const Quantizer& q, bool serpentine) {
  // x0 is the current pixel's column in the kernel: the first column of row 0 with a positive red
  // lane. Row 0 spreads error only to its right, while lower rows use every column.
  std::int64_t x0 = kernel.width;
  for (std::uint32_t kx = 0; kx < kernel.width; ++kx)
    if (kernel.at(kx, 0).r > 0.0f) {
      x0 = kx;
      break;
    }
  const std::int64_t w = image.width;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const bool rev = serpentine && (y % 2 == 1);
    // On odd rows in serpentine mode the scan runs right to left and d = -1 mirrors the kernel.
    const std::int64_t d = rev ? -1 : 1;
    for (std::int64_t i = 0; i < w; ++i) {
      const std::int64_t x = rev ? w - 1 - i : i;
      const Pixel32 old = image.at(std::uint32_t(x), y);
      const Pixel32 nw = q(old);
      image.at(std::uint32_t(x), y) = nw;
      const Pixel32 err{old.a - nw.a, old.r - nw.r, old.g - nw.g, old.b - nw.b};
      for (std::uint32_t ky = 0; ky < kernel.height; ++ky) {
        if (y + ky >= image.height) break;
        for (std::int64_t kx = ky == 0 ? x0 + 1 : 0; kx < kernel.width; ++kx) {
          const Pixel32 c = kernel.at(std::uint32_t(kx), ky);
          // Weights are tested on alpha and applied lane by lane. With x0 = 1 and x = 10 scanning
          // forward, row 0's column 2 reaches x 11 and row 1 reaches 9, 10 and 11.
          if (!(c.a > 0.0f)) continue;
          const std::int64_t tx = x + (kx - x0) * d;
          // Error that would fall outside the image is dropped, not wrapped.
          if (tx < 0 || tx >= w) continue;
          Pixel32& t = image.at(std::uint32_t(tx), y + ky);
          t = Pixel32{t.a + c.a * err.a, t.r + c.r * err.r, t.g + c.g * err.g, t.b + c.b * err.b};
        }
      }
    }
  }
}

}  // namespace Reference
