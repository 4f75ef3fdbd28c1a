// Image files as host worlds: footage the host reads in, and frames it writes out. Worlds hold
// straight (unpremultiplied) colour, so images are read and written with their alpha as stored,
// never premultiplied or divided on the way.
#pragma once

#include "HostSim.h"

#include <memory>
#include <string>

namespace hostsim {

// An image file (PNG, JPEG, TIFF, EXR, HDR and what else OpenImageIO reads) as a world of the
// given depth: 8 bits, 16 bits in the host's range 0 to 32768, or 32-bit float. Grey images
// become grey colour; images without alpha are opaque. Null with a message in error.
std::unique_ptr<World> ReadImage(const std::string& path, int bitsPerChannel, std::string& error);

// Writes a world as an image file of the format its name gives. The file keeps the world's depth
// where the format has it (16-bit PNG and TIFF, float TIFF and EXR), and its alpha where the
// format has one. The image is written whole under a temporary name beside path and then renamed
// over it, so that path never holds half an image. False with a message in error.
bool WriteImage(const World& world, const std::string& path, std::string& error);

}  // namespace hostsim
