/*
 * Checks and merges integer rectangles, where a rectangle without area never widens a union.
 */
#include "Smart_Utils.h"

#include <algorithm>

bool IsEmptyRect(const PF_LRect* r) { return r->left >= r->right || r->top >= r->bottom; }

void UnionLRect(const PF_LRect* src, PF_LRect* dst) {
  if (IsEmptyRect(dst)) {
    *dst = *src;
  } else if (!IsEmptyRect(src)) {
    // When both rectangles hold pixels, the union is the smallest box around both: (0,0,4,4) with
    // (2,2,6,6) gives (0,0,6,6).
    dst->left = std::min(dst->left, src->left);
    dst->top = std::min(dst->top, src->top);
    dst->right = std::max(dst->right, src->right);
    dst->bottom = std::max(dst->bottom, src->bottom);
  }
}
