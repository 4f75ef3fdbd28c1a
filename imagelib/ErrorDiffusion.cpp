/*
 * Builds the nine error-diffusion kernels as constant-initialised float surfaces and compiles
 * ErrorDiffusion for Pixel32 with every quantizer of the list. Weights turns each table of integer
 * numerators into floats at compile time, and each Surface wraps one such array with its width and
 * height.
 */
#include "ErrorDiffusion.h"
#include "detail/ErrorDiffusionImpl.h"

#include <array>
#include <cstddef>
#include <cstdint>

#include "QuantizerList.h"

namespace ImageLib::Dither {

namespace {

// Numerators row by row; each cell becomes the float nearest numerator / divisor in all lanes.
template <std::size_t N>
constexpr std::array<Pixel32, N> Weights(const std::array<int, N>& numerators, int divisor) {
  std::array<Pixel32, N> cells{};
  for (std::size_t i = 0; i < N; ++i) {
    // Divided in float, so Floyd-Steinberg's 7 becomes 7/16 = 0.4375, the same in all four lanes.
    const float w = float(numerators[i]) / float(divisor);
    cells[i] = Pixel32{w, w, w, w};
  }
  return cells;
}

// clang-format off
constinit auto s_FloydSteinbergKernelf = Weights<6>({
    0, 1, 7,
    3, 5, 1}, 16);
constinit auto s_JarvisJudiceKernelf = Weights<15>({
    0, 0, 1, 7, 5,
    3, 5, 7, 5, 3,
    1, 3, 5, 3, 1}, 48);
constinit auto s_StuckiKernelf = Weights<15>({
    0, 0, 1, 8, 4,
    2, 4, 8, 4, 2,
    1, 2, 4, 2, 1}, 42);
// Its applied weights add to 1+1 on row 0 and 3+1 below, 6 of 8, so a quarter of each error is
// never passed on.
constinit auto s_AtkinsonKernelf = Weights<12>({
    0, 1, 1, 1,
    1, 1, 1, 0,
    0, 1, 0, 0}, 8);
constinit auto s_BurkesKernelf = Weights<10>({
    0, 0, 1, 8, 4,
    2, 4, 8, 4, 2}, 32);
constinit auto s_SierraKernelf = Weights<15>({
    0, 0, 1, 5, 3,
    2, 4, 5, 4, 2,
    0, 2, 3, 2, 0}, 32);
constinit auto s_Sierra2Kernelf = Weights<10>({
    0, 0, 1, 4, 3,
    1, 2, 3, 2, 1}, 16);
constinit auto s_Sierra3Kernelf = Weights<6>({
    0, 1, 2,
    1, 1, 0}, 4);
// Weights sit two columns apart; those applied sum to 32+84+50+34 = 200.
constinit auto s_StevensonArceKernelf = Weights<28>({
     0,  0,  0,  1,  0, 32,  0,
    12,  0, 26,  0, 30,  0, 16,
     0, 12,  0, 26,  0, 12,  0,
     5,  0, 12,  0, 12,  0,  5}, 200);
// clang-format on

}  // namespace

// Width times height must equal the array's cell count (3 x 2 = 6 here), since the surface reads
// the array through its data pointer.
constinit const Surface<Pixel32> FloydSteinbergKernel(3, 2, s_FloydSteinbergKernelf.data());
constinit const Surface<Pixel32> JarvisJudiceKernel(5, 3, s_JarvisJudiceKernelf.data());
constinit const Surface<Pixel32> StuckiKernel(5, 3, s_StuckiKernelf.data());
constinit const Surface<Pixel32> AtkinsonKernel(4, 3, s_AtkinsonKernelf.data());
constinit const Surface<Pixel32> BurkesKernel(5, 2, s_BurkesKernelf.data());
constinit const Surface<Pixel32> SierraKernel(5, 3, s_SierraKernelf.data());
constinit const Surface<Pixel32> Sierra2Kernel(5, 2, s_Sierra2Kernelf.data());
constinit const Surface<Pixel32> Sierra3Kernel(3, 2, s_Sierra3Kernelf.data());
constinit const Surface<Pixel32> StevensonArceKernel(7, 4, s_StevensonArceKernelf.data());

// Explicit instantiations let callers link against the header's declaration alone; any other pixel
// type or quantizer fails to link.
#define IMAGELIB_INSTANTIATE(Q) \
  template void ErrorDiffusion<Pixel32, Q>(Surface<Pixel32>&, const Surface<Pixel32>&, Q, bool);
IMAGELIB_FOR_EACH_QUANTIZER(IMAGELIB_INSTANTIATE)
#undef IMAGELIB_INSTANTIATE

}  // namespace ImageLib::Dither
