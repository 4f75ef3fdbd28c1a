#include "HostSim.h"

#include <stdexcept>

namespace hostsim {

World::World(A_long width, A_long height, int bitsPerChannel, A_long padding) : bpc(bitsPerChannel) {
  if (bpc != 8 && bpc != 16 && bpc != 32) throw std::invalid_argument("a world has 8, 16 or 32 bits per channel");
  if (width < 0 || height < 0 || padding < 0) throw std::invalid_argument("a world's size cannot be negative");
  const int64_t packed = int64_t(width) * 4 * (bpc / 8);
  const int64_t rowBytes = packed + padding;
  if (rowBytes > INT32_MAX) throw std::invalid_argument("the world's rows are too long");
  bytes.assign(size_t(rowBytes) * size_t(height), 0);
  world.data = bytes.empty() ? nullptr : bytes.data();
  world.rowbytes = A_long(rowBytes);
  world.width = width;
  world.height = height;
  world.world_flags = PF_WorldFlag_WRITEABLE | (bpc == 16 ? PF_WorldFlag_DEEP : 0);
  world.extent_hint = {0, 0, width, height};
  world.pix_aspect_ratio = {1, 1};
}

PF_PixelFormat World::pixelFormat() const {
  return bpc == 8 ? PF_PixelFormat_ARGB32 : bpc == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB128;
}

}  // namespace hostsim
