// The host's image files, read and written a band of rows at a time: the same files and the same
// worlds as a whole image read or written at once, over frames of several bands.
#include "HostTestSupport.h"
#include "Images.h"
#include "ParamNames.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Over a megabyte of file values at every depth, so that every file takes several bands.
constexpr A_long Width = 1024, Height = 1100;

// A world of smooth colours with noise over them, values past the host's range included.
std::unique_ptr<hostsim::World> MakeWorld(int bpc) {
  auto world = std::make_unique<hostsim::World>(Width, Height, bpc);
  uint32_t state = 99;
  for (A_long y = 0; y < Height; ++y) {
    uint8_t* row = world->row(y);
    for (A_long x = 0; x < Width; ++x)
      for (int c = 0; c < 4; ++c) {
        state = state * 1664525u + 1013904223u;
        const double v =
            0.5 + 0.45 * std::sin(x * 0.01 * (c + 1) + y * 0.003) + (double(state >> 20) / 4096.0 - 0.5) * 0.3;
        uint8_t* at = row + (size_t(x) * 4 + size_t(c)) * size_t(bpc / 8);
        if (bpc == 8) {
          *at = uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        } else if (bpc == 16) {
          const auto s = uint16_t(std::lround(std::clamp(v, 0.0, 1.02) * 32768.0));
          std::memcpy(at, &s, 2);
        } else {
          const auto f = float(v * 1.2 - 0.1);
          std::memcpy(at, &f, 4);
        }
      }
  }
  return world;
}

// The file's values of one world value, by the rule the host writes with: the world's fraction of
// its full scale, rounded and clamped for integer files, as it is for float ones.
double FileValue(const hostsim::World& world, A_long x, A_long y, int channel, OIIO::TypeDesc type) {
  const uint8_t* at = world.row(y) + (size_t(x) * 4 + size_t(channel)) * size_t(world.bitsPerChannel() / 8);
  double unit;
  if (world.bitsPerChannel() == 8) {
    unit = *at / 255.0;
  } else if (world.bitsPerChannel() == 16) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    unit = v / 32768.0;
  } else {
    float v;
    std::memcpy(&v, at, 4);
    unit = v;
  }
  if (type == OIIO::TypeDesc::UINT8) return double(std::lround(std::clamp(unit, 0.0, 1.0) * 255.0));
  if (type == OIIO::TypeDesc::UINT16) return double(std::lround(std::clamp(unit, 0.0, 1.0) * 65535.0));
  return double(float(unit));
}

struct File {
  OIIO::ImageSpec spec;
  std::vector<float> values;
};

File Read(const fs::path& path) {
  File file;
  // Alpha as stored, as the host reads and writes it.
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  if (!in) {
    ADD_FAILURE() << OIIO::geterror();
    return file;
  }
  file.spec = in->spec();
  file.values.resize(size_t(file.spec.width) * size_t(file.spec.height) * size_t(file.spec.nchannels));
  EXPECT_TRUE(in->read_image(0, 0, 0, file.spec.nchannels, OIIO::TypeDesc::FLOAT, file.values.data()));
  EXPECT_FALSE(in->has_error()) << in->geterror();
  return file;
}

// What a file says of itself, but for the time it was written.
std::map<std::string, std::string> Settings(const OIIO::ImageSpec& spec) {
  std::map<std::string, std::string> settings{{"format", spec.format.c_str()},
                                              {"channels", std::to_string(spec.nchannels)},
                                              {"alpha", std::to_string(spec.alpha_channel)},
                                              {"tile", std::to_string(spec.tile_width)}};
  for (const OIIO::ParamValue& p : spec.extra_attribs)
    if (p.name() != "DateTime") settings[p.name().string()] = p.get_string();
  return settings;
}

struct WriteCase {
  const char* name;
  const char* file;
  int bpc;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ImagesWritten : public ::testing::TestWithParam<WriteCase> {
protected:
  TempDir dir;
};

// The file WriteImage makes band by band holds the pixels and the settings (depth, channels,
// compression, strips) of the one a whole-image write of the same values makes.
TEST_P(ImagesWritten, AsAWholeImageWriteWouldBe) {
  const WriteCase& c = GetParam();
  const auto world = MakeWorld(c.bpc);
  const fs::path banded = dir.path() / (std::string("banded.") + c.file),
                 whole = dir.path() / (std::string("whole.") + c.file);
  std::string error;
  ASSERT_TRUE(hostsim::WriteImage(*world, banded.string(), error)) << error;

  const File written = Read(banded);
  auto out = OIIO::ImageOutput::create(whole.string());
  ASSERT_TRUE(out);
  const int channels = written.spec.nchannels;
  // The values as the file's own type holds them (half floats are given as floats).
  const OIIO::TypeDesc type = written.spec.format == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::FLOAT : written.spec.format;
  OIIO::ImageSpec spec(Width, Height, channels, written.spec.format);
  if (channels == 4) spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  std::vector<float> values;
  static const int fromWorld[4] = {1, 2, 3, 0};
  for (A_long y = 0; y < Height; ++y)
    for (A_long x = 0; x < Width; ++x)
      for (int ch = 0; ch < channels; ++ch) values.push_back(float(FileValue(*world, x, y, fromWorld[ch], type)));
  const float scale = type == OIIO::TypeDesc::UINT8 ? 255.0f : type == OIIO::TypeDesc::UINT16 ? 65535.0f : 1.0f;
  for (float& v : values) v /= scale;
  ASSERT_TRUE(out->open(whole.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
  ASSERT_TRUE(out->close());

  const File reference = Read(whole);
  EXPECT_EQ(Settings(written.spec), Settings(reference.spec));
  EXPECT_TRUE(written.values == reference.values);
  // Nothing is left beside it but the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(Formats, ImagesWritten,
                         ::testing::Values(WriteCase{"Png8", "png", 8}, WriteCase{"Png16", "png", 16},
                                           WriteCase{"Png32", "png", 32}, WriteCase{"Tiff8", "tif", 8},
                                           WriteCase{"Tiff16", "tif", 16}, WriteCase{"Tiff32", "tif", 32},
                                           WriteCase{"Exr8", "exr", 8}, WriteCase{"Exr16", "exr", 16},
                                           WriteCase{"Exr32", "exr", 32}, WriteCase{"Jpeg16", "jpg", 16},
                                           WriteCase{"Hdr32", "hdr", 32}),
                         NamedBy(&WriteCase::name));

struct ReadCase {
  const char* name;
  const char* file;
  int tile;     // 0: scanlines
  int originX;  // the data window's corner
  int originY;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ImagesRead : public ::testing::TestWithParam<ReadCase> {
protected:
  TempDir dir;
};

// A world read band by band holds every pixel of the file, in scanlines or tiles, and with a data
// window that does not start at the corner.
TEST_P(ImagesRead, HoldEveryPixel) {
  const ReadCase& c = GetParam();
  const fs::path path = dir.path() / c.file;
  OIIO::ImageSpec spec(Width, Height, 4, OIIO::TypeDesc::FLOAT);
  spec.x = c.originX;
  spec.y = c.originY;
  spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  if (c.tile) spec.tile_width = spec.tile_height = c.tile;
  std::vector<float> values(size_t(Width) * Height * 4);
  uint32_t state = 5;
  for (float& v : values) {
    state = state * 1664525u + 1013904223u;
    v = float(state >> 8) / float(1 << 24);
  }
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out && out->open(path.string(), spec) && out->write_image(OIIO::TypeDesc::FLOAT, values.data()) &&
              out->close());

  std::string error;
  const auto world = hostsim::ReadImage(path.string(), 32, error);
  ASSERT_TRUE(world) << error;
  ASSERT_EQ(world->width(), Width);
  ASSERT_EQ(world->height(), Height);
  const File file = Read(path);
  for (A_long y = 0; y < Height; ++y) {
    const auto* row = reinterpret_cast<const float*>(world->row(y));
    for (A_long x = 0; x < Width; ++x) {
      const float* rgba = &file.values[(size_t(y) * Width + size_t(x)) * 4];
      const float argb[4] = {rgba[3], rgba[0], rgba[1], rgba[2]};
      ASSERT_EQ(std::memcmp(row + size_t(x) * 4, argb, sizeof argb), 0) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Files, ImagesRead,
                         ::testing::Values(ReadCase{"Scanlines", "scanlines.tif", 0, 0, 0},
                                           ReadCase{"Tiles", "tiles.tif", 64, 0, 0},
                                           ReadCase{"WindowOffTheCorner", "window.exr", 0, 5, 7},
                                           ReadCase{"TilesOffTheCorner", "tiles.exr", 32, -3, 11}),
                         NamedBy(&ReadCase::name));

}  // namespace
}  // namespace velmora::test
