#include "Images.h"

#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace hostsim {

namespace {

namespace fs = std::filesystem;

// One channel of a world as a fraction of its full scale.
double Unit(const World& world, A_long x, A_long y, int channel) {
  const uint8_t* p = world.row(y) + size_t(x) * size_t(world.bitsPerChannel() / 2) + size_t(channel) * size_t(world.bitsPerChannel() / 8);
  switch (world.bitsPerChannel()) {
    case 8:
      return *p / 255.0;
    case 16: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v / 32768.0;
    }
    default: {
      float v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

// The file type a format keeps a world's depth in.
OIIO::TypeDesc FileType(const std::string& format, int bpc) {
  if (format == "openexr") return bpc == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
  if (format == "hdr") return OIIO::TypeDesc::FLOAT;
  if (format == "tiff") return bpc == 8 ? OIIO::TypeDesc::UINT8 : bpc == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
  if (format == "png") return bpc == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16;
  return OIIO::TypeDesc::UINT8;
}

template <class T>
void Fill(std::vector<T>& out, const World& world, int channels, double scale) {
  // File channels are R, G, B (A); the world's A, R, G, B.
  static const int fromWorld[4] = {1, 2, 3, 0};
  out.resize(size_t(world.width()) * size_t(world.height()) * size_t(channels));
  size_t i = 0;
  for (A_long y = 0; y < world.height(); ++y)
    for (A_long x = 0; x < world.width(); ++x)
      for (int c = 0; c < channels; ++c) {
        const double u = Unit(world, x, y, fromWorld[c]);
        if constexpr (std::is_same_v<T, float>)
          out[i++] = float(u);
        else
          out[i++] = T(std::lround(std::clamp(u, 0.0, 1.0) * scale));
      }
}

// libpng prints its errors on standard error before the reader hears of them (the reader's
// handler returns to it, and libpng then prints and gives up); the reader's error tells them
// instead, so standard error points at nothing while a file is decoded.
class QuietDecoder {
public:
  QuietDecoder() {
    std::fflush(stderr);
    saved = dup(STDERR_FILENO);
    const int none = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && none >= 0) dup2(none, STDERR_FILENO);
    if (none >= 0) close(none);
  }
  ~QuietDecoder() {
    if (saved < 0) return;
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
  }
  QuietDecoder(const QuietDecoder&) = delete;
  QuietDecoder& operator=(const QuietDecoder&) = delete;

private:
  int saved = -1;
};

}  // namespace

std::unique_ptr<World> ReadImage(const std::string& path, int bpc, std::string& error) {
  if (bpc != 8 && bpc != 16 && bpc != 32) {
    error = "a world has 8, 16 or 32 bits per channel";
    return nullptr;
  }
  QuietDecoder quiet;
  OIIO::ImageSpec config;
  // Straight colour as stored: no premultiplication on the way in.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in) {
    error = "cannot read " + path + ": " + OIIO::geterror();
    return nullptr;
  }
  const OIIO::ImageSpec& spec = in->spec();
  if (spec.width < 1 || spec.height < 1 || spec.width > World::MaxSide || spec.height > World::MaxSide) {
    error = path + " is " + std::to_string(spec.width) + " x " + std::to_string(spec.height) +
            " pixels; the host takes images of 1 to " + std::to_string(World::MaxSide) + " pixels a side";
    return nullptr;
  }
  const int channels = spec.nchannels;
  if (channels < 1) {
    error = path + " has no channels";
    return nullptr;
  }
  const OIIO::TypeDesc type = bpc == 8 ? OIIO::TypeDesc::UINT8 : bpc == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::FLOAT;
  const size_t values = size_t(spec.width) * size_t(spec.height) * size_t(channels);
  std::vector<uint8_t> data(values * type.size());
  if (!in->read_image(0, 0, 0, channels, type, data.data())) {
    error = "cannot read " + path + ": " + in->geterror();
    return nullptr;
  }
  in->close();

  auto world = std::make_unique<World>(spec.width, spec.height, bpc);
  const int alpha = spec.alpha_channel >= 0 && spec.alpha_channel < channels ? spec.alpha_channel
                    : channels == 2 || channels >= 4                         ? channels - 1
                                                                             : -1;
  const bool grey = channels < 3;
  const size_t size = type.size();
  std::vector<uint8_t> pixels;
  pixels.reserve(size_t(spec.width) * size_t(spec.height) * 4 * size);
  auto put = [&](const uint8_t* value) {
    if (bpc == 16) {
      // The file's full range to the host's 0 to 32768.
      uint16_t v;
      std::memcpy(&v, value, 2);
      const uint16_t host = uint16_t((uint32_t(v) * 32768u + 32767u) / 65535u);
      pixels.push_back(uint8_t(host & 0xFF));
      pixels.push_back(uint8_t(host >> 8));
    } else {
      pixels.insert(pixels.end(), value, value + size);
    }
  };
  std::vector<uint8_t> opaque(size);
  if (bpc == 8) opaque[0] = 255;
  if (bpc == 16) std::memset(opaque.data(), 0xFF, 2);
  if (bpc == 32) {
    const float one = 1.0f;
    std::memcpy(opaque.data(), &one, 4);
  }
  for (size_t p = 0; p < size_t(spec.width) * size_t(spec.height); ++p) {
    const uint8_t* px = data.data() + p * size_t(channels) * size;
    put(alpha >= 0 ? px + size_t(alpha) * size : opaque.data());
    for (int c = 0; c < 3; ++c) put(px + size_t(grey ? 0 : c) * size);
  }
  world->setPixels(pixels);
  return world;
}

bool WriteImage(const World& world, const std::string& path, std::string& error) {
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    error = "cannot write " + path + ": " + OIIO::geterror();
    return false;
  }
  const std::string format = out->format_name();
  const int channels = out->supports("alpha") ? 4 : 3;
  const OIIO::TypeDesc fileType = FileType(format, world.bitsPerChannel());
  OIIO::ImageSpec spec(world.width(), world.height(), channels, fileType);
  if (channels == 4) spec.alpha_channel = 3;
  // Straight colour as the world holds it: no division by alpha on the way out.
  spec.attribute("oiio:UnassociatedAlpha", 1);

  std::vector<uint8_t> bytes;
  std::vector<uint16_t> shorts;
  std::vector<float> floats;
  const void* data;
  OIIO::TypeDesc dataType;
  if (fileType == OIIO::TypeDesc::UINT8) {
    Fill(bytes, world, channels, 255.0);
    data = bytes.data();
    dataType = OIIO::TypeDesc::UINT8;
  } else if (fileType == OIIO::TypeDesc::UINT16) {
    Fill(shorts, world, channels, 65535.0);
    data = shorts.data();
    dataType = OIIO::TypeDesc::UINT16;
  } else {
    Fill(floats, world, channels, 1.0);
    data = floats.data();
    dataType = OIIO::TypeDesc::FLOAT;
  }

  const fs::path target(path);
  fs::path temporary = target;
  temporary.replace_filename("." + target.filename().string() + ".part" + std::to_string(getpid()) +
                             target.extension().string());
  std::error_code ec;
  if (!out->open(temporary.string(), spec) || !out->write_image(dataType, data) || !out->close()) {
    error = "cannot write " + path + ": " + out->geterror();
    out.reset();
    fs::remove(temporary, ec);
    return false;
  }
  out.reset();
  fs::rename(temporary, target, ec);
  if (ec) {
    error = "cannot write " + path + ": " + ec.message();
    fs::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace hostsim
