#pragma once

#include <cstdint>
#include <vector>

namespace hostsim {

// A window of the host as it shows it: 8-bit red, green, blue and straight alpha per pixel, rows
// top first. A custom UI draws into it through the drawing suites; nothing is ever drawn outside.
class Canvas {
public:
  struct Pixel {
    uint8_t red, green, blue, alpha;
    bool operator==(const Pixel&) const = default;
  };

  Canvas(int width, int height, Pixel background);
  int width() const { return w; }
  int height() const { return h; }
  Pixel pixel(int x, int y) const;
  void setPixel(int x, int y, Pixel p);
  // Red, green, blue, alpha, rows top first without padding: what an image file holds.
  const std::vector<uint8_t>& bytes() const { return rgba; }
  void fill(Pixel p);
  // Lays color with the given coverage (0 to 1) over the pixel; a point outside is ignored.
  void blend(int x, int y, float red, float green, float blue, float alpha);

private:
  int w, h;
  std::vector<uint8_t> rgba;
};

}  // namespace hostsim
