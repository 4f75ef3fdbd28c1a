// Image files as the engine decodes them: measured before decoding and refused beyond the bounds;
// PSD files read here, and the PNG and Radiance files that stb_image would read wrongly (or never
// finish reading) refused or cleaned first. The sanitizer build also watches every allocation.
#include "ImageFile.h"
#include "ParamNames.h"

#include "ImageFiles.h"
#include "LargestBlock.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace {

using velmora::test::LargestBlock;
using velmora::test::PngFromChunks;
using velmora::test::WhitePng;
using velmora::test::Zlib;

// The longest side of llvmpipe's textures, as Texture::load passes it.
constexpr unsigned MaxSide = 16384;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> Decoded(const ImageFile::Image& image) {
  const size_t bytes = size_t(image.width) * image.height * 4 * (image.bpc == 32 ? 4 : 1);
  return std::vector<uint8_t>(image.pixels.get(), image.pixels.get() + bytes);
}

// A file and the pixels it decodes to (R, G, B, A bytes); none: the file is refused.
struct FileCase {
  const char* name;
  std::vector<uint8_t> file, pixels;
};

void ExpectPixels(const std::vector<FileCase>& cases) {
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Image image;
    ASSERT_EQ(ImageFile::Decode(c.file, MaxSide, image), !c.pixels.empty());
    if (!c.pixels.empty()) {
      EXPECT_EQ(Decoded(image), c.pixels);
    }
  }
}

struct SizeCase {
  const char* name;
  unsigned width, height;
  bool decoded;
};

// ctest's name of a case shows its parameter: the case's own name, not its bytes.
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class PictureSize : public ::testing::TestWithParam<SizeCase> {};

// The file is a few kilobytes whatever the picture: only the picture's size decides.
TEST_P(PictureSize, DecidesBeforeDecoding) {
  const SizeCase& c = GetParam();
  const std::vector<uint8_t> file = WhitePng(int(c.width), int(c.height));
  ImageFile::Image image;
  LargestBlock largest;
  EXPECT_EQ(ImageFile::Decode(file, MaxSide, image), c.decoded);
  if (c.decoded) {
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.bpc, 8u);
  } else {
    EXPECT_EQ(image.pixels, nullptr);
    // Measuring a PNG takes no block of a picture's size.
    EXPECT_TRUE(largest.atMost(size_t(1) << 20)) << largest.bytes();
  }
}

INSTANTIATE_TEST_SUITE_P(Bounds, PictureSize,
                         ::testing::Values(SizeCase{"AtThePixelBound", 4096, 4096, true},
                                           SizeCase{"LongAtThePixelBound", 16384, 1024, true},
                                           SizeCase{"OnePixelRowTooMany", 4096, 4097, false},
                                           SizeCase{"LongerThanATexture", MaxSide + 1, 1, false},
                                           SizeCase{"TallerThanATexture", 1, MaxSide + 1, false},
                                           SizeCase{"EmptyWidth", 0, 4, false}, SizeCase{"EmptyHeight", 4, 0, false}),
                         velmora::test::NamedBy(&SizeCase::name));

// Files of a hundred bytes whose headers claim a gigabyte: nothing of that size is allocated.
TEST(ImageFileClaims, SmallFilesClaimingHugePicturesAllocateNothingForThem) {
  const std::vector<uint8_t> row = {0, 1, 2, 3, 4};  // one RGBA pixel after its filter byte
  const std::vector<std::vector<uint8_t>> files = {
      PngFromChunks(16000, 16000, 6, 8, {Zlib(row)}),
      Bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 16000 +X 16000\n\x80\x80\x80\x81"),
      Bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 4096 +X 4096\n\x80\x80\x80\x81"),
  };
  for (const auto& file : files) {
    ImageFile::Image image;
    LargestBlock largest;
    EXPECT_FALSE(ImageFile::Decode(file, MaxSide, image));
    EXPECT_TRUE(largest.atMost(size_t(1) << 20)) << largest.bytes();
  }
}

// A one-pixel PNG whose compressed data inflates to 4 MiB: the decoder is refused the memory past
// what the picture needs (16 bytes a pixel and 1 MiB), and the file with it.
TEST(ImageFileClaims, DataInflatingPastThePictureIsRefused) {
  std::vector<uint8_t> raw(size_t(4) << 20, 0);
  const std::vector<uint8_t> file = PngFromChunks(1, 1, 6, 8, {Zlib(raw)});
  ASSERT_LT(file.size(), size_t(64) << 10);
  ImageFile::Image image;
  LargestBlock largest;
  EXPECT_FALSE(ImageFile::Decode(file, MaxSide, image));
  EXPECT_TRUE(largest.atMost((size_t(1) << 20) + 16)) << largest.bytes();

  // The same picture with its data ending where it should is a picture.
  EXPECT_TRUE(ImageFile::Decode(PngFromChunks(1, 1, 6, 8, {Zlib({0, 9, 8, 7, 6})}), MaxSide, image));
  EXPECT_EQ(Decoded(image), (std::vector<uint8_t>{9, 8, 7, 6}));
}

// stb_image copies an empty first IDAT chunk into a buffer it does not have yet (undefined); the
// chunk carries nothing, so the file decodes as if it were not there.
TEST(ImageFilePng, EmptyImageDataChunksAreLeftOut) {
  const std::vector<uint8_t> rows = {0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::vector<uint8_t> stream = Zlib(rows);
  const std::vector<uint8_t> first(stream.begin(), stream.begin() + 5), rest(stream.begin() + 5, stream.end());
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (const auto& chunks : std::vector<std::vector<std::vector<uint8_t>>>{
           {stream}, {{}, stream}, {first, {}, rest}, {{}, {}, first, rest, {}}}) {
    ImageFile::Image image;
    ASSERT_TRUE(ImageFile::Decode(PngFromChunks(2, 2, 6, 8, chunks), MaxSide, image)) << chunks.size();
    EXPECT_EQ(Decoded(image), pixels);
  }
}

// stb_image leaves the rows of a TGA file whose data ends early as it found them in its buffer;
// the engine's buffers are zeroed, so they are black, never old memory. PNM files are read by
// the engine, and their missing samples are black too.
TEST(ImageFileTruncated, MissingRowsAreBlack) {
  // 2 x 2, 32 bits, rows top first (descriptor 0x28); one row of two B, G, R, A pixels given.
  std::vector<uint8_t> tga = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 32, 0x28};
  tga.insert(tga.end(), {30, 20, 10, 255, 60, 50, 40, 128});
  std::vector<uint8_t> pnm = Bytes("P6\n2 2\n255\n");
  pnm.insert(pnm.end(), {10, 20, 30, 40, 50, 60});
  ExpectPixels({
      {"Tga", tga, {10, 20, 30, 255, 40, 50, 60, 128, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"Pnm", pnm, {10, 20, 30, 255, 40, 50, 60, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
  });
}

// PNM files are read by the engine: stb_image reads 16-bit samples in the machine's byte order,
// converts them to four channels as if they were 8-bit (and then reads past what it converted),
// and reads the header's numbers into an int without a check.
TEST(ImageFilePnm, SixteenBitsAndHeaderNumbers) {
  auto file = [](const std::string& header, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes = Bytes(header);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
  };
  ExpectPixels({
      {"Rgb8", file("P6\n2 1\n255\n", {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}},
      {"Grey8", file("P5 # comment\n2 1 255\n", {7, 8}), {7, 7, 7, 255, 8, 8, 8, 255}},
      // 16-bit values keep their high byte.
      {"Rgb16",
       file("P6\n1 2\n65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44}),
       {0x12, 0x56, 0x9A, 255, 0xDE, 0x11, 0x33, 255}},
      {"Grey16", file("P5\n2 1\n1000\n", {0x03, 0xE8, 0x01, 0x00}), {3, 3, 3, 255, 1, 1, 1, 255}},
      {"WidthOverflowingAnInt", file("P6\n99999999999 1\n255\n", {1, 2, 3}), {}},
      {"LargestValueOverflowingAnInt", file("P5\n1 1\n2147483648\n", {1}), {}},
      {"LargestValueZero", file("P5\n1 1\n0\n", {1}), {}},
      {"NoSpaceAfterTheHeader", file("P5\n1 1\n255", {}), {}},
  });
}

// stb_image looks palette indices up in a table on its stack of which only the file's entries are
// set; the engine gives it full palettes, so an index past the file's entries is opaque black.
TEST(ImageFilePng, IndicesPastThePaletteAreBlack) {
  const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0};
  const std::vector<uint8_t> rows = {0, 0, 1, 5, 255};
  ExpectPixels({{"TwoEntries",
                 PngFromChunks(4, 1, 3, 8, {Zlib(rows)}, palette),
                 {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}}});
  EXPECT_EQ(ImageFile::DecoderBytes(PngFromChunks(4, 1, 3, 8, {Zlib(rows)}, std::vector<uint8_t>(768, 9))),
            PngFromChunks(4, 1, 3, 8, {Zlib(rows)}, std::vector<uint8_t>(768, 9)));
}

// A bottom-up BMP of one row with a 40-byte header and the given palette (B, G, R, 0 entries).
std::vector<uint8_t> PalettedBmp(unsigned width, unsigned bpp, const std::vector<uint8_t>& palette,
                                 const std::vector<uint8_t>& row) {
  std::vector<uint8_t> out = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0};
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  put(uint32_t(14 + 40 + palette.size()), 4);  // where the pixels begin
  put(40, 4);
  put(width, 4);
  put(1, 4);
  put(1, 2);
  put(bpp, 2);
  for (int i = 0; i < 6; ++i) put(0, 4);  // no compression, sizes, resolutions, colours
  out.insert(out.end(), palette.begin(), palette.end());
  out.insert(out.end(), row.begin(), row.end());
  out.resize(out.size() + (4 - row.size() % 4) % 4, 0);
  return out;
}

// stb_image keeps a BMP's palette on its stack and sets only the file's entries; the engine pads
// the palette to every index the pixels can hold, so an index past the file's entries is black.
TEST(ImageFileBmp, IndicesPastThePaletteAreBlack) {
  const std::vector<uint8_t> twoColours = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green
  std::vector<uint8_t> headerOverlap = PalettedBmp(1, 8, twoColours, {0});
  headerOverlap[10] = 20;  // pixels said to begin inside the header: a palette of no entries
  ExpectPixels({
      {"EightBits",
       PalettedBmp(4, 8, twoColours, {0, 1, 2, 255}),
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255}},
      {"OneBitOneColour", PalettedBmp(2, 1, {0, 0, 255, 0}, {0x40}), {255, 0, 0, 255, 0, 0, 0, 255}},
      {"PaletteInsideTheHeader", headerOverlap, {}},
      // A 12-byte header, 4 bits, pixels said to begin at 0, the file ending in the header.
      {"ShortFileWithItsPaletteInsideTheHeader",
       {'B', 'M', 0x46, 0x4f, 0x20, 0xb2, 0, 0, 0x80, 0x60, 0, 0, 0,    0,
        12,  0,   0,    0,    0x3a, 0,    2, 0, 1,    0,    4, 0, 0xfc, 0},
       {}},
  });
}

// ---------------------------------------------------------------------------------------------
// PSD

// RGB colour mode, 8 bits, the planes given channel by channel, raw or PackBits (one literal run
// per row).
std::vector<uint8_t> Psd(unsigned width, unsigned height, const std::vector<std::vector<uint8_t>>& planes,
                         bool packBits, unsigned depth = 8) {
  std::vector<uint8_t> out = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
  auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)}); };
  auto put32 = [&](uint32_t v) {
    out.insert(out.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  };
  put16(uint32_t(planes.size()));
  put32(height);
  put32(width);
  put16(depth);
  put16(3);
  put32(0);
  put32(0);
  put32(0);
  put16(packBits ? 1 : 0);
  const size_t rowBytes = width * (depth / 8);
  if (packBits) {
    for (size_t i = 0; i < planes.size() * height; ++i) put16(uint32_t(rowBytes + 1));
    for (const auto& plane : planes)
      for (unsigned y = 0; y < height; ++y) {
        out.push_back(uint8_t(rowBytes - 1));
        out.insert(out.end(), plane.begin() + long(y * rowBytes), plane.begin() + long((y + 1) * rowBytes));
      }
  } else {
    for (const auto& plane : planes) out.insert(out.end(), plane.begin(), plane.end());
  }
  return out;
}

// Photoshop blends semi-transparent colours with white; the blend is taken out. At alpha 51 a
// colour c becomes 5c - 1020: 255 stays, 230 becomes 130, and 10 would be -970 (which stb_image
// converts to a byte, undefined) and becomes 0.
TEST(ImageFilePsd, WhiteMatteIsTakenOutAndDarkerColoursBecomeZero) {
  const std::vector<std::vector<uint8_t>> planes = {{10, 7, 200}, {230, 8, 100}, {255, 9, 50}, {51, 255, 0}};
  const std::vector<uint8_t> expected = {0, 130, 255, 51, 7, 8, 9, 255, 200, 100, 50, 0};
  for (bool packBits : {false, true}) {
    ImageFile::Image image;
    ASSERT_TRUE(ImageFile::Decode(Psd(3, 1, planes, packBits), MaxSide, image)) << packBits;
    EXPECT_EQ(image.width, 3u);
    EXPECT_EQ(image.bpc, 8u);
    EXPECT_EQ(Decoded(image), expected) << packBits;
  }
}

TEST(ImageFilePsd, ChannelsDepthsAndTruncation) {
  const std::vector<uint8_t> r = {1, 2}, g = {3, 4}, b = {5, 6};
  std::vector<uint8_t> truncated = Psd(2, 1, {r, g, b}, false);
  truncated.resize(truncated.size() - 3);
  std::vector<uint8_t> badMode = Psd(2, 1, {r, g, b}, false);
  badMode[25] = 1;  // greyscale
  ExpectPixels({
      // Without an alpha channel the pixels are opaque; a fifth channel is not read.
      {"ThreeChannels", Psd(2, 1, {r, g, b}, false), {1, 3, 5, 255, 2, 4, 6, 255}},
      {"FiveChannels", Psd(2, 1, {r, g, b, {255, 255}, {9, 9}}, true), {1, 3, 5, 255, 2, 4, 6, 255}},
      {"OneChannel", Psd(2, 1, {r}, false), {1, 0, 0, 255, 2, 0, 0, 255}},
      // 16-bit channels keep their high byte.
      {"SixteenBits", Psd(1, 1, {{0x12, 0x34}, {0xAB, 0xCD}, {0xFF, 0x00}}, false, 16), {0x12, 0xAB, 0xFF, 255}},
      // Data ending early reads as zeros, as every other format's does.
      {"Truncated", truncated, {1, 3, 0, 255, 2, 0, 0, 255}},
      {"NotRgb", badMode, {}},
      {"NotPsd", Bytes("8BPS but nothing more"), {}},
  });
}

// ---------------------------------------------------------------------------------------------
// Radiance

std::vector<uint8_t> Radiance(unsigned width, unsigned height, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> file = Bytes("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " +
                                    std::to_string(width) + "\n");
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// One run-length scanline of width 8: each channel one run of its value.
std::vector<uint8_t> RunScanline(uint8_t r, uint8_t g, uint8_t b, uint8_t e) {
  return {2, 2, 0, 8, 128 + 8, r, 128 + 8, g, 128 + 8, b, 128 + 8, e};
}

// stb_image never finishes a run-length packet of length 0 (and reading past the end gives one),
// and converts flat pixels it could not read from whatever its stack held; such files are refused.
TEST(ImageFileRadiance, DataStbImageCannotReadIsRefused) {
  std::vector<uint8_t> twoRows = RunScanline(128, 64, 32, 129);
  const std::vector<uint8_t> second = RunScanline(128, 128, 128, 128);
  twoRows.insert(twoRows.end(), second.begin(), second.end());
  std::vector<uint8_t> zeroRun = RunScanline(128, 64, 32, 129);
  zeroRun[4] = 0;

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool decoded;
  };
  const Case cases[] = {
      {"RunLengthComplete", Radiance(8, 2, twoRows), true},
      {"RunLengthPacketOfZero", Radiance(8, 1, zeroRun), false},
      {"RunLengthEndingEarly", Radiance(8, 2, std::vector<uint8_t>(twoRows.begin(), twoRows.end() - 1)), false},
      {"RunLengthMissingARow", Radiance(8, 3, twoRows), false},
      {"FlatComplete", Radiance(2, 1, {128, 64, 32, 129, 0, 0, 0, 0}), true},
      {"FlatEndingEarly", Radiance(2, 1, {128, 64, 32, 129, 0, 0, 0}), false},
      // A scanline that is not run-length encoded: the picture is read flat from there.
      {"FlatAfterAPlainScanline", Radiance(8, 1, std::vector<uint8_t>(32, 128)), true},
      {"FlatAfterAPlainScanlineEndingEarly", Radiance(8, 1, std::vector<uint8_t>(31, 128)), false},
      {"NoRows", Radiance(6, 0, {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Image image;
    EXPECT_EQ(ImageFile::Decode(c.file, MaxSide, image), c.decoded);
  }
}

TEST(ImageFileRadiance, RunLengthScanlinesDecodeAsFlatOnes) {
  std::vector<uint8_t> flat;
  for (int i = 0; i < 8; ++i) flat.insert(flat.end(), {128, 64, 32, 129});
  ImageFile::Image runs, plain;
  ASSERT_TRUE(ImageFile::Decode(Radiance(8, 1, RunScanline(128, 64, 32, 129)), MaxSide, runs));
  ASSERT_TRUE(ImageFile::Decode(Radiance(8, 1, flat), MaxSide, plain));
  EXPECT_EQ(runs.bpc, 32u);
  EXPECT_EQ(Decoded(runs), Decoded(plain));
  float first[4];
  std::memcpy(first, runs.pixels.get(), sizeof first);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[1], 0.5f);
  EXPECT_EQ(first[2], 0.25f);
  EXPECT_EQ(first[3], 1.0f);
}

}  // namespace

namespace {

// ---------------------------------------------------------------------------------------------
// JPEG, decoded by libjpeg-turbo: data/baseline.jpg and data/progressive.jpg are 16 x 12 gradients
// written by oiiotool (red top left, green top right, blue bottom left, white bottom right); the
// progressive one defines Huffman tables between its scans.

std::vector<uint8_t> Jpeg(const std::string& name) { return velmora::test::ReadFile(velmora::test::TestData(name)); }

// Where the last occurrence of a marker begins.
size_t LastMarker(const std::vector<uint8_t>& file, uint8_t marker) {
  for (size_t at = file.size() - 1; at > 0; --at)
    if (file[at - 1] == 0xFF && file[at] == marker) return at - 1;
  return 0;
}

TEST(ImageFileJpeg, DecodesBaselineAndProgressiveFiles) {
  for (const char* name : {"baseline.jpg", "progressive.jpg"}) {
    SCOPED_TRACE(name);
    ImageFile::Image image;
    ASSERT_TRUE(ImageFile::Decode(Jpeg(name), MaxSide, image));
    ASSERT_EQ(image.width, 16u);
    ASSERT_EQ(image.height, 12u);
    EXPECT_EQ(image.bpc, 8u);
    const std::vector<uint8_t> pixels = Decoded(image);
    auto near = [&](unsigned x, unsigned y, std::vector<int> rgb) {
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixels[(y * 16 + x) * 4 + size_t(c)], rgb[size_t(c)], 24) << x << "," << y;
      EXPECT_EQ(pixels[(y * 16 + x) * 4 + 3], 255);
    };
    near(0, 0, {255, 0, 0});
    near(15, 0, {0, 255, 0});
    near(0, 11, {0, 0, 255});
    near(15, 11, {255, 255, 255});
  }
}

// A CMYK JPEG as Photoshop writes it (libjpeg adds the Adobe marker): every channel stored
// inverted, so a colour is its channel scaled by the black channel.
std::vector<uint8_t> CmykJpeg(const std::vector<uint8_t>& cmyk, unsigned width) {
  jpeg_compress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = width;
  info.image_height = 1;
  info.input_components = 4;
  info.in_color_space = JCS_CMYK;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  JSAMPROW row = const_cast<JSAMPROW>(cmyk.data());
  jpeg_write_scanlines(&info, &row, 1);
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::vector<uint8_t> file(buffer, buffer + size);
  std::free(buffer);
  return file;
}

TEST(ImageFileJpeg, CmykIsScaledByBlack) {
  const std::vector<uint8_t> cmyk = {255, 128, 0, 255, 255, 255, 255, 128, 200, 100, 50, 0};
  ImageFile::Image image;
  ASSERT_TRUE(ImageFile::Decode(CmykJpeg(cmyk, 3), MaxSide, image));
  const std::vector<uint8_t> pixels = Decoded(image);
  const std::vector<int> expected = {255, 128, 0, 255, 128, 128, 128, 255, 0, 0, 0, 255};
  ASSERT_EQ(pixels.size(), expected.size());
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(pixels[i], expected[i], 8) << i;
}

TEST(ImageFileJpeg, HostileFiles) {
  const std::vector<uint8_t> baseline = Jpeg("baseline.jpg"), progressive = Jpeg("progressive.jpg");
  // A Huffman table claiming 510 codes (stb_image wrote them past its arrays).
  std::vector<uint8_t> bigTable = baseline;
  const size_t counts = LastMarker(bigTable, 0xC4) + 5;
  bigTable[counts + 14] = bigTable[counts + 15] = 255;
  // The last scan of the progressive file repeated: warnings for the library, a pass over the
  // whole picture each; beyond 1000 scans the file is refused.
  auto repeatedScans = [&](int times) {
    const size_t scan = LastMarker(progressive, 0xDA), end = LastMarker(progressive, 0xD9);
    std::vector<uint8_t> file(progressive.begin(), progressive.begin() + long(end));
    for (int i = 0; i < times; ++i)
      file.insert(file.end(), progressive.begin() + long(scan), progressive.begin() + long(end));
    file.insert(file.end(), {0xFF, 0xD9});
    return file;
  };
  // Data ending in the middle of a scan (stb_image shifted by negative bit counts there).
  const std::vector<uint8_t> cut(progressive.begin(), progressive.begin() + long(LastMarker(progressive, 0xDA) + 20));
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool decoded;
  } cases[] = {
      {"HuffmanTableOf510Codes", bigTable, false},
      {"HundredScans", repeatedScans(100), true},
      {"ThousandAndOneScans", repeatedScans(1001), false},
      {"ScanEndingEarly", cut, true},
      {"HeaderOnly", std::vector<uint8_t>(baseline.begin(), baseline.begin() + 20), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Image image;
    EXPECT_EQ(ImageFile::Decode(c.file, MaxSide, image), c.decoded);
    if (c.decoded) {
      EXPECT_EQ(image.width, 16u);
    }
  }
}

}  // namespace
