#include "imagelib/Pixel32.h"

#include <limits>

namespace ImageLib {

namespace {
constexpr float kAllBits = std::bit_cast<float>(std::numeric_limits<std::uint32_t>::max());
}

// Constant-initialised: the values are in place before any dynamic initialiser of the module
// runs, so no static-initialisation order can observe them unset.
constinit const Pixel32 Pixel32::one{1.0f, 1.0f, 1.0f, 1.0f};
constinit const Pixel32 Pixel32::zero{0.0f, 0.0f, 0.0f, 0.0f};
constinit const Pixel32 Pixel32::alpha_zero{1.0f, 0.0f, 0.0f, 0.0f};
constinit const Pixel32 Pixel32::color_mask{0.0f, kAllBits, kAllBits, kAllBits};
constinit const Pixel32 Pixel32::alpha_mask{kAllBits, 0.0f, 0.0f, 0.0f};

}  // namespace ImageLib
