// The host's image files, read and written a band of rows at a time: the same files and the same
// worlds as a whole image read or written at once, over frames of several bands.
#include "HostTestSupport.h"
#include "Images.h"
#include "ParamNames.h"

#include <OpenImageIO/imageio.h>

#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Over a megabyte of file values at every depth, so that every file takes several bands.
constexpr A_long Width = 1024, Height = 1100;

// A world of smooth colours with noise over them, values past the host's range included.
std::unique_ptr<hostsim::World> MakeWorld(int bpc, A_long width = Width, A_long height = Height) {
  auto world = std::make_unique<hostsim::World>(width, height, bpc);
  uint32_t state = 99;
  for (A_long y = 0; y < height; ++y) {
    uint8_t* row = world->row(y);
    for (A_long x = 0; x < width; ++x)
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

uint32_t Read32(const std::vector<uint8_t>& bytes, size_t at, bool bigEndian) {
  if (at + 4 > bytes.size()) return 0;
  return bigEndian
             ? uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3]
             : uint32_t(bytes[at + 3]) << 24 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 1]) << 8 | bytes[at];
}

std::string Hex(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
  std::string text;
  for (size_t i = at; i < std::min(bytes.size(), at + size); ++i) {
    static const char digits[] = "0123456789abcdef";
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// What the head of a zlib stream says: its method, and the class of level it was made at. (Its
// window size is the writer's choice, smaller for small images in some.)
std::string ZlibHead(const std::vector<uint8_t>& bytes, size_t at) {
  if (at + 2 > bytes.size()) return "none";
  return "method " + std::to_string(bytes[at] & 15) + " level class " + std::to_string(bytes[at + 1] >> 6);
}

// A PNG, TIFF or EXR file's structure as its bytes give it: its chunks, tags or header attributes
// with their values, and the head of its deflate stream (the level it was made at). Left out is
// what differs between any two writes of the same image: the time of writing, where the data
// lies, and how it deflated.
std::vector<std::string> Layout(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> layout;
  const std::string extension = path.extension().string();
  if (extension == ".png") {
    for (size_t at = 8; at + 12 <= bytes.size();) {
      const uint32_t size = Read32(bytes, at, true);
      const std::string type(bytes.begin() + long(at) + 4, bytes.begin() + long(at) + 8);
      if (type != "IDAT") {
        layout.push_back(type + " " + Hex(bytes, at + 8, size));
      } else if (layout.empty() || layout.back().rfind("IDAT", 0) != 0) {
        layout.push_back("IDAT " + ZlibHead(bytes, at + 8));
      }
      at += 12 + size;
    }
  } else if (extension == ".tif") {
    const uint32_t directory = Read32(bytes, 4, false);
    const size_t entries = directory + 2 <= bytes.size() ? bytes[directory] | bytes[directory + 1] << 8 : 0;
    size_t strip = 0;
    for (size_t e = 0; e < entries; ++e) {
      const size_t at = directory + 2 + 12 * e;
      const unsigned tag = bytes[at] | bytes[at + 1] << 8, type = bytes[at + 2] | bytes[at + 3] << 8;
      const uint32_t count = Read32(bytes, at + 4, false);
      const size_t size = size_t(count) * (type == 3 ? 2 : type == 4 ? 4 : 1);
      std::string entry = std::to_string(tag) + " type " + std::to_string(type) + " count " + std::to_string(count);
      // Strip offsets and sizes, and the date.
      const size_t value = size <= 4 ? at + 8 : Read32(bytes, at + 8, false);
      if (tag == 273) strip = Read32(bytes, value, false);
      if (tag != 273 && tag != 279 && tag != 306) entry += " " + Hex(bytes, value, size);
      layout.push_back(entry);
    }
    layout.push_back("first strip " + ZlibHead(bytes, strip));
  } else {
    size_t at = 8;
    while (at < bytes.size() && bytes[at] != 0) {
      const std::string name(reinterpret_cast<const char*>(&bytes[at]));
      const std::string type(reinterpret_cast<const char*>(&bytes[at + name.size() + 1]));
      const size_t value = at + name.size() + type.size() + 2 + 4;
      const uint32_t size = Read32(bytes, value - 4, false);
      layout.push_back(name + " " + type + " " + (name == "capDate" ? "" : Hex(bytes, value, size)));
      at = value + size;
    }
    // The first chunk: after its row and size, the head of its data.
    const size_t chunks = at + 1, first = Read32(bytes, chunks, false);
    layout.push_back("first chunk row " + Hex(bytes, first, 4) + " " + ZlibHead(bytes, first + 8));
  }
  return layout;
}

struct WriteCase {
  const char* name;
  const char* file;
  int bpc;
  A_long width = Width;
  A_long height = Height;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ImagesWritten : public ::testing::TestWithParam<WriteCase> {
protected:
  TempDir dir;
};

// The file WriteImage makes band by band holds the pixels and the settings (depth, channels,
// compression, strips) of the one a whole-image write of the same values makes. The formats the
// host writes itself (PNG, TIFF, EXR) are laid out as the image library lays them out.
TEST_P(ImagesWritten, AsAWholeImageWriteWouldBe) {
  const WriteCase& c = GetParam();
  const auto world = MakeWorld(c.bpc, c.width, c.height);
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
  OIIO::ImageSpec spec(c.width, c.height, channels, written.spec.format);
  if (channels == 4) spec.alpha_channel = 3;
  spec.attribute("oiio:UnassociatedAlpha", 1);
  std::vector<float> values;
  static const int fromWorld[4] = {1, 2, 3, 0};
  for (A_long y = 0; y < c.height; ++y)
    for (A_long x = 0; x < c.width; ++x)
      for (int ch = 0; ch < channels; ++ch) values.push_back(float(FileValue(*world, x, y, fromWorld[ch], type)));
  const float scale = type == OIIO::TypeDesc::UINT8 ? 255.0f : type == OIIO::TypeDesc::UINT16 ? 65535.0f : 1.0f;
  for (float& v : values) v /= scale;
  ASSERT_TRUE(out->open(whole.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
  ASSERT_TRUE(out->close());

  const File reference = Read(whole);
  EXPECT_EQ(Settings(written.spec), Settings(reference.spec));
  EXPECT_TRUE(written.values == reference.values);
  if (std::string("png tif exr").find(c.file) != std::string::npos) {
    EXPECT_EQ(Layout(banded), Layout(whole));
  }
  // Nothing is left beside it but the two files.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ImagesWritten,
    ::testing::Values(WriteCase{"Png8", "png", 8}, WriteCase{"Png16", "png", 16}, WriteCase{"Png32", "png", 32},
                      WriteCase{"Tiff8", "tif", 8}, WriteCase{"Tiff16", "tif", 16}, WriteCase{"Tiff32", "tif", 32},
                      WriteCase{"Exr8", "exr", 8}, WriteCase{"Exr16", "exr", 16}, WriteCase{"Exr32", "exr", 32},
                      WriteCase{"Jpeg16", "jpg", 16}, WriteCase{"Hdr32", "hdr", 32},
                      // A pixel; a column (nothing to the left of any pixel)
                      // over two bands; less than a strip or a chunk, and a
                      // row past whole ones.
                      WriteCase{"Png8OnePixel", "png", 8, 1, 1}, WriteCase{"Png16OneColumn", "png", 16, 1, 70},
                      WriteCase{"Tiff8FewerRowsThanAStrip", "tif", 8, 5, 3},
                      WriteCase{"Tiff32AStripAndARow", "tif", 32, 37, 33}, WriteCase{"Exr8OnePixel", "exr", 8, 1, 1},
                      WriteCase{"Exr16AChunkAndARow", "exr", 16, 3, 17}),
    NamedBy(&WriteCase::name));

// Makes files larger than a size limit fail, as a full disk would, for the life of the object.
class FileSizeLimit {
public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved);
    // Past the limit a write fails with EFBIG instead of ending the process.
    previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
  rlimit saved{};
  void (*previous)(int) = SIG_DFL;
};

class ImagesNotWritten : public ::testing::TestWithParam<const char*> {
protected:
  TempDir dir;
};

// A file the system does not let grow fails the write with the system's reason, and leaves
// nothing behind: neither the file nor its temporary.
TEST_P(ImagesNotWritten, WhenTheFileCannotGrow) {
  const auto world = MakeWorld(8, 256, 256);
  const fs::path path = dir.path() / (std::string("out.") + GetParam());
  std::string error;
  bool written;
  {
    FileSizeLimit limit(4096);
    written = hostsim::WriteImage(*world, path.string(), error);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(error, "cannot write " + path.string() + ": File too large");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Formats, ImagesNotWritten, ::testing::Values("png", "tif", "exr"), NamedAsPrinted());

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
