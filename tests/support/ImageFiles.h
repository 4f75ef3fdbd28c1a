#pragma once

// Small image files made in memory, for loading through the engine.

#include <cstdint>
#include <vector>

namespace velmora::test {

// A PNG of 8-bit channels (components 3 or 4), rows top first.
std::vector<uint8_t> PngBytes(int width, int height, int components, const std::vector<uint8_t>& pixels);
// The pixels of a PNG as 8-bit R, G, B, A, rows top first; empty when it does not decode.
std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& bytes, int& width, int& height);
// A Radiance file of flat RGBE pixels, rows top first.
std::vector<uint8_t> RadianceBytes(int width, int height, const std::vector<uint8_t>& rgbe);

}  // namespace velmora::test
