#pragma once

// Small image files made in memory, for loading through the engine.

#include <cstdint>
#include <vector>

namespace velmora::test {

// A PNG of 8-bit channels (components 3 or 4), rows top first.
std::vector<uint8_t> PngBytes(int width, int height, int components, const std::vector<uint8_t>& pixels);
// A PNG from its parts: the header's size, colour type and bit depth, the image data as IDAT
// chunks of the given bytes (one zlib stream, split as the test likes; an empty chunk is allowed)
// and, when given, a palette (R, G, B bytes).
std::vector<uint8_t> PngFromChunks(int width, int height, int colourType, int bitDepth,
                                   const std::vector<std::vector<uint8_t>>& imageData,
                                   const std::vector<uint8_t>& palette = {});
// The bytes as one zlib stream.
std::vector<uint8_t> Zlib(const std::vector<uint8_t>& bytes);
// A PNG of one bit per pixel, every pixel white: a file of a few kilobytes for a picture of any size.
std::vector<uint8_t> WhitePng(int width, int height);
// The pixels of a PNG as 8-bit R, G, B, A, rows top first; empty when it does not decode.
std::vector<uint8_t> DecodePng(const std::vector<uint8_t>& bytes, int& width, int& height);
// A Radiance file of flat RGBE pixels, rows top first.
std::vector<uint8_t> RadianceBytes(int width, int height, const std::vector<uint8_t>& rgbe);

}  // namespace velmora::test
