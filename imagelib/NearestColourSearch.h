#pragma once
// Internal: the search kernels of NearestColour and the passes built on them, templates over the
// vector width, included by one source file per instruction set.
//
// By job, one part each: the vectors (NearestSearchVectors.h), the colour grid's lists
// (NearestSearchGridLists.h) and the rule over one of them (NearestSearchLists.h), the search
// outside the grid (NearestSearchSorted.h), the search of one pixel (NearestSearchFind.h), and the
// passes (NearestSearchRows.h, NearestSearchDiffusion.h). Everything has internal linkage and uses
// builtins only: the parts are compiled once per instruction set, and no inline function compiled
// for AVX2 may be shared with baseline code. Include this file, not the parts.

#include "NearestColour.h"
#include "detail/NearestSearchDiffusion.h"
#include "detail/NearestSearchFind.h"
#include "detail/NearestSearchRows.h"

namespace ImageLib::detail {
namespace {

template <int W>
constexpr NearestKernels KernelsOf() {
  return NearestKernels{&FindNearest<W>, &MapRows<W>, &OrderedRows<W>, &DiffuseSteps<W>};
}

}  // namespace
}  // namespace ImageLib::detail
