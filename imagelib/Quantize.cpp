#include "imagelib/Quantize.h"

#include <array>
#include <utility>

#include "ErrorDiffusion.h"
#include "imagelib/FloatEnvironment.h"
#include "OrderedDithering.h"
#include "QuantizerList.h"
#include "Quantizers/Process.h"

namespace ImageLib {

namespace {

using namespace Quantizers;

constexpr unsigned kColorModes = 22;  // 0..21

// The quantizer a colour mode names; value-initialised, so an octree palette starts all zero.
template <unsigned Mode>
auto MakeQuantizer(float amount) {
  if constexpr (Mode == 1)
    return Bitmap{amount};
  else if constexpr (Mode >= 2 && Mode <= 7)
    return OctreeQuant<(4u << (Mode - 1))>{};
  else
    return PaletteQuant<Mode - 8>{};
}

constexpr bool HasQuantizer(unsigned mode) { return mode >= 1 && mode <= 21 && mode != 8; }

// The three kinds of pass, each a separate instance per colour mode, so the choice is made once
// per call and the pixel loops carry no dispatch.
template <unsigned Mode>
struct Plain {
  static void Run(Surface<Pixel32>& image, float amount) { Process(image, MakeQuantizer<Mode>(amount)); }
};

template <unsigned Mode>
struct Diffused {
  static void Run(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, float amount, bool serpentine) {
    Dither::ErrorDiffusion(image, kernel, MakeQuantizer<Mode>(amount), serpentine);
  }
};

template <unsigned Mode>
struct OrderedDithered {
  static void Run(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, float amount) {
    // The two-level quantizer takes amount as its threshold at a fixed strength of 0.2; every
    // other quantizer takes amount as the strength.
    if constexpr (Mode == 1)
      Dither::Ordered(image, kernel, MakeQuantizer<Mode>(amount), 0.2f);
    else
      Dither::Ordered(image, kernel, MakeQuantizer<Mode>(0.0f), amount);
  }
};

// A pass's entry for a colour mode: null (untouched) where the mode names no quantizer.
template <template <unsigned> class Pass, unsigned Mode>
constexpr auto EntryOf() {
  using Fn = decltype(&Pass<1>::Run);
  if constexpr (HasQuantizer(Mode))
    return Fn{&Pass<Mode>::Run};
  else
    return Fn{};
}

// One entry per colour mode for a kind of pass.
template <template <unsigned> class Pass, std::size_t... Modes>
constexpr auto TableOf(std::index_sequence<Modes...>) {
  return std::array{EntryOf<Pass, Modes>()...};
}

constexpr auto s_PlainTable = TableOf<Plain>(std::make_index_sequence<kColorModes>{});
constexpr auto s_DiffusionTable = TableOf<Diffused>(std::make_index_sequence<kColorModes>{});
constexpr auto s_OrderedTable = TableOf<OrderedDithered>(std::make_index_sequence<kColorModes>{});

// Kernels by dithering mode: error diffusion 2..10, Bayer 12..14.
const Surface<Pixel32>* const s_DiffusionKernels[11] = {
    nullptr,
    nullptr,
    &Dither::FloydSteinbergKernel,
    &Dither::JarvisJudiceKernel,
    &Dither::StuckiKernel,
    &Dither::AtkinsonKernel,
    &Dither::BurkesKernel,
    &Dither::SierraKernel,
    &Dither::Sierra2Kernel,
    &Dither::Sierra3Kernel,
    &Dither::StevensonArceKernel,
};
const Surface<Pixel32>* const s_BayerKernels[3] = {
    &Dither::Bayer2x2Kernel,
    &Dither::Bayer4x4Kernel,
    &Dither::Bayer8x8Kernel,
};

}  // namespace

void Quantize(Surface<Pixel32>& surface, unsigned colorMode, DitheringMode dither, float amount, bool serpentine) {
  if (colorMode >= kColorModes) return;
  FloatEnvironment env;
  const auto mode = static_cast<std::uint32_t>(dither);
  if (mode == DitherNone) {
    if (const auto pass = s_PlainTable[colorMode]) pass(surface, amount);
  } else if (mode >= DitherFloydSteinberg && mode <= DitherStevensonArce) {
    if (const auto pass = s_DiffusionTable[colorMode]) pass(surface, *s_DiffusionKernels[mode], amount, serpentine);
  } else if (mode >= DitherBayer2x2 && mode <= DitherBayer8x8) {
    if (const auto pass = s_OrderedTable[colorMode]) pass(surface, *s_BayerKernels[mode - DitherBayer2x2], amount);
  }
  // 1, 11 and 15 and above: untouched.
}

}  // namespace ImageLib
