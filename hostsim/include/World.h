#pragma once

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "App.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hostsim {

// A pixel buffer of the host, A, R, G, B at 8, 16 or 32 bits per channel, rows padded to the
// requested row bytes. The host knows every world it made by its pixels, so that a record the
// plug-in hands back is checked against the world it claims to be. Guard bytes around the pixels
// and the rows' padding show whether anything wrote outside the world.
class World {
public:
  // The largest world the host makes: 30,000 pixels a side.
  static constexpr A_long MaxSide = 30000;

  World(A_long width, A_long height, int bitsPerChannel, A_long padding = 0);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  PF_EffectWorld* def() { return &world; }
  const PF_EffectWorld& def() const { return world; }
  A_long width() const { return world.width; }
  A_long height() const { return world.height; }
  int bitsPerChannel() const { return bpc; }
  // The pixel format the host reports for the world: its depth's format in the application's
  // family, unless a test gave it another.
  PF_PixelFormat pixelFormat(App app = App::AfterEffects) const;
  void setPixelFormat(PF_PixelFormat format) { forcedFormat = format; }
  uint8_t* row(A_long y) { return data() + size_t(y) * size_t(world.rowbytes); }
  const uint8_t* row(A_long y) const { return data() + size_t(y) * size_t(world.rowbytes); }
  // The packed pixels, top row first, without the rows' padding.
  std::vector<uint8_t> pixels() const;
  void setPixels(const std::vector<uint8_t>& packed);
  // Nothing was written into the guard bytes or the rows' padding.
  bool intact() const;

  // The world whose pixels a record points to, when the record describes it as the host made
  // it; null otherwise, with the reason in why.
  static const World* Holding(const PF_LayerDef* record, std::string* why = nullptr);

private:
  uint8_t* data() { return bytes.data() + Guard; }
  const uint8_t* data() const { return bytes.data() + Guard; }
  static constexpr size_t Guard = 64;
  static constexpr uint8_t Marker = 0xA5;

  PF_EffectWorld world{};
  int bpc;
  std::optional<PF_PixelFormat> forcedFormat;
  std::vector<uint8_t> bytes;
};

}  // namespace hostsim
