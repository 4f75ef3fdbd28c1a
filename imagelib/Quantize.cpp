#include "imagelib/Quantize.h"

#include <array>
#include <utility>

#include "imagelib/ErrorDiffusion.h"
#include "imagelib/FloatEnvironment.h"
#include "imagelib/OrderedDithering.h"
#include "imagelib/QuantizerList.h"
#include "imagelib/Quantizers/Process.h"

namespace ImageLib {

namespace {

using namespace Quantizers;

constexpr unsigned kColorModes = 22; // 0..21

// The quantizer a colour mode names; value-initialised, so an octree palette starts all zero.
template <unsigned Mode>
auto MakeQuantizer(float amount)
{
    if constexpr (Mode == 1)
        return Bitmap{amount};
    else if constexpr (Mode >= 2 && Mode <= 7)
        return OctreeQuant<(4u << (Mode - 1))>{};
    else
        return PaletteQuant<Mode - 8>{};
}

constexpr bool HasQuantizer(unsigned mode) { return mode >= 1 && mode <= 21 && mode != 8; }

// One entry per colour mode for each kind of pass, each a separate instance for its quantizer,
// so the choice is made once per call and the pixel loops carry no dispatch. Null: untouched.
using PlainFn = void (*)(Surface<Pixel32>&, float amount);
using DiffusionFn = void (*)(Surface<Pixel32>&, const Surface<Pixel32>& kernel, float amount, bool serpentine);
using OrderedFn = void (*)(Surface<Pixel32>&, const Surface<Pixel32>& kernel, float amount);

template <unsigned Mode>
void Plain(Surface<Pixel32>& image, float amount)
{
    Process(image, MakeQuantizer<Mode>(amount));
}

template <unsigned Mode>
void Diffused(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, float amount, bool serpentine)
{
    Dither::ErrorDiffusion(image, kernel, MakeQuantizer<Mode>(amount), serpentine);
}

template <unsigned Mode>
void OrderedDithered(Surface<Pixel32>& image, const Surface<Pixel32>& kernel, float amount)
{
    // The two-level quantizer takes amount as its threshold at a fixed strength of 0.2; every
    // other quantizer takes amount as the strength.
    if constexpr (Mode == 1)
        Dither::Ordered(image, kernel, MakeQuantizer<Mode>(amount), 0.2f);
    else
        Dither::Ordered(image, kernel, MakeQuantizer<Mode>(0.0f), amount);
}

template <class Fn, template <unsigned> class Pick, std::size_t... Modes>
constexpr std::array<Fn, kColorModes> MakeTable(std::index_sequence<Modes...>)
{
    return {Pick<Modes>::value...};
}

template <unsigned Mode>
struct PickPlain {
    static constexpr PlainFn value = [] {
        if constexpr (HasQuantizer(Mode))
            return &Plain<Mode>;
        else
            return PlainFn{};
    }();
};
template <unsigned Mode>
struct PickDiffused {
    static constexpr DiffusionFn value = [] {
        if constexpr (HasQuantizer(Mode))
            return &Diffused<Mode>;
        else
            return DiffusionFn{};
    }();
};
template <unsigned Mode>
struct PickOrdered {
    static constexpr OrderedFn value = [] {
        if constexpr (HasQuantizer(Mode))
            return &OrderedDithered<Mode>;
        else
            return OrderedFn{};
    }();
};

constexpr auto s_PlainTable = MakeTable<PlainFn, PickPlain>(std::make_index_sequence<kColorModes>{});
constexpr auto s_DiffusionTable = MakeTable<DiffusionFn, PickDiffused>(std::make_index_sequence<kColorModes>{});
constexpr auto s_OrderedTable = MakeTable<OrderedFn, PickOrdered>(std::make_index_sequence<kColorModes>{});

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

} // namespace

void Quantize(Surface<Pixel32>& surface, unsigned colorMode, DitheringMode dither, float amount, bool serpentine)
{
    if (colorMode >= kColorModes)
        return;
    FloatEnvironment env;
    const auto mode = static_cast<std::uint32_t>(dither);
    if (mode == DitherNone) {
        if (const PlainFn pass = s_PlainTable[colorMode])
            pass(surface, amount);
    } else if (mode >= DitherFloydSteinberg && mode <= DitherStevensonArce) {
        if (const DiffusionFn pass = s_DiffusionTable[colorMode])
            pass(surface, *s_DiffusionKernels[mode], amount, serpentine);
    } else if (mode >= DitherBayer2x2 && mode <= DitherBayer8x8) {
        if (const OrderedFn pass = s_OrderedTable[colorMode])
            pass(surface, *s_BayerKernels[mode - DitherBayer2x2], amount);
    }
    // 1, 11 and 15 and above: untouched.
}

} // namespace ImageLib
