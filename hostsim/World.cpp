/*
 * Keeps a world's pixels in one byte buffer: the rows sit between two guard runs of Marker bytes,
 * and each row's padding also holds Marker. Each world with pixels is entered in a process-wide
 * map keyed by its pixel address. Holding uses that map to trace a PF_LayerDef the plug-in hands
 * back to the World that owns those pixels. intact() then shows whether anything was written
 * outside the packed pixels.
 */
#include "Host.h"
#include "Internal.h"
#include "World.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace hostsim {

namespace {

// Every world the host made, by the address of its pixels.
std::mutex s_WorldsMutex;
// A function-local static, so the map exists before any World registers. Every access goes through
// s_WorldsMutex because commands may run on several threads.
std::map<const void*, const World*>& Worlds() {
  static std::map<const void*, const World*> worlds;
  return worlds;
}

}  // namespace

World::World(A_long width, A_long height, int bitsPerChannel, A_long padding) : bpc(bitsPerChannel) {
  if (bpc != 8 && bpc != 16 && bpc != 32) throw std::invalid_argument("a world has 8, 16 or 32 bits per channel");
  if (width < 0 || height < 0 || padding < 0) throw std::invalid_argument("a world's size cannot be negative");
  if (width > MaxSide || height > MaxSide)
    throw std::invalid_argument("a world has at most " + std::to_string(MaxSide) + " pixels a side");
  // Packed bytes per row are 4 channels times bytes per channel, e.g. width 100 at 16 bits gives
  // 100 * 4 * 2 = 800; padding 32 makes rowbytes 832.
  const int64_t packed = int64_t(width) * 4 * (bpc / 8);
  const int64_t rowBytes = packed + padding;
  if (rowBytes > INT32_MAX) throw std::invalid_argument("the world's rows are too long");
  const size_t size = size_t(rowBytes) * size_t(height);
  // The whole buffer starts as Marker, so the padding after each row keeps Marker once the loop
  // below zeroes only the packed bytes.
  bytes.assign(size + 2 * Guard, Marker);
  // A world of zero size gets null data, so it is never registered and Holding refuses its
  // records.
  world.data = size ? data() : nullptr;
  world.rowbytes = A_long(rowBytes);
  world.width = width;
  world.height = height;
  for (A_long y = 0; y < height; ++y) std::memset(row(y), 0, size_t(packed));
  world.world_flags = PF_WorldFlag_WRITEABLE | (bpc == 16 ? PF_WorldFlag_DEEP : 0);
  world.extent_hint = {0, 0, width, height};
  world.pix_aspect_ratio = {1, 1};
  if (world.data) {
    std::lock_guard lock(s_WorldsMutex);
    Worlds()[world.data] = this;
  }
}

World::~World() {
  if (world.data) {
    std::lock_guard lock(s_WorldsMutex);
    Worlds().erase(world.data);
  }
}

PF_PixelFormat World::pixelFormat(App app) const {
  // A forced format overrides the one derived from the application and depth.
  if (forcedFormat) return *forcedFormat;
  if (app == App::Premiere)
    return bpc == 8    ? PrPixelFormat_BGRA_4444_8u
           : bpc == 16 ? PrPixelFormat_BGRA_4444_16u
                       : PrPixelFormat_BGRA_4444_32f;
  return bpc == 8 ? PF_PixelFormat_ARGB32 : bpc == 16 ? PF_PixelFormat_ARGB64 : PF_PixelFormat_ARGB128;
}

std::vector<uint8_t> World::pixels() const {
  const size_t packed = size_t(world.width) * 4 * size_t(bpc / 8);
  std::vector<uint8_t> out(packed * size_t(world.height));
  for (A_long y = 0; y < world.height; ++y) std::memcpy(out.data() + size_t(y) * packed, row(y), packed);
  return out;
}

void World::setPixels(const std::vector<uint8_t>& packedPixels) {
  const size_t packed = size_t(world.width) * 4 * size_t(bpc / 8);
  if (packedPixels.size() != packed * size_t(world.height))
    throw std::invalid_argument("the pixels do not have the world's size");
  for (A_long y = 0; y < world.height; ++y) std::memcpy(row(y), packedPixels.data() + size_t(y) * packed, packed);
}

bool World::intact() const {
  auto marked = [](const uint8_t* from, size_t n) {
    return std::all_of(from, from + n, [](uint8_t b) { return b == Marker; });
  };
  const size_t packed = size_t(world.width) * 4 * size_t(bpc / 8);
  const size_t size = size_t(world.rowbytes) * size_t(world.height);
  // Checks the leading guard, then the trailing guard after rowbytes * height bytes.
  if (!marked(bytes.data(), Guard) || !marked(bytes.data() + Guard + size, Guard)) return false;
  for (A_long y = 0; y < world.height; ++y)
    if (!marked(row(y) + packed, size_t(world.rowbytes) - packed)) return false;
  return true;
}

const World* World::Holding(const PF_LayerDef* record, std::string* why) {
  auto fail = [&](const char* text) -> const World* {
    if (why) *why = text;
    return nullptr;
  };
  if (!record) return fail("no world record");
  if (!record->data) return fail("a world without pixels");
  const World* found = nullptr;
  {
    std::lock_guard lock(s_WorldsMutex);
    // The lock is held only for the lookup; the size checks read the found world's own record.
    auto it = Worlds().find(record->data);
    if (it != Worlds().end()) found = it->second;
  }
  if (!found) return fail("pixels of no world the host made");
  const PF_EffectWorld& own = found->world;
  // Matching pixels alone are not enough: a record whose sizes differ would lead the reader past
  // the rows.
  if (record->width != own.width || record->height != own.height || record->rowbytes != own.rowbytes)
    return fail("a world record whose size or row bytes differ from the world its pixels belong to");
  return found;
}

const World* CheckedWorld(Host& host, const std::string& where, const PF_LayerDef* record) {
  std::string why;
  const World* world = World::Holding(record, &why);
  if (!world) host.violation(where + " is " + why);
  return world;
}

}  // namespace hostsim
