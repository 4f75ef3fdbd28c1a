/*
 * Checks what a Texture keeps from grabPixels (pointer, width, height, bits per channel, row
 * bytes, an alpha-first flag, a widen flag), from grabSurface and from load. Each test inspects
 * the CPU copy, the texels GL holds, the internal format, the swizzle, the parameters and the
 * unpack row length left behind. Refused input must change nothing. Several helpers bind the
 * texture to GL_TEXTURE_2D, and queries made right after an upload rely on the upload leaving it
 * bound. The last tests push frames of changing size and depth through one texture and check each
 * arrives whole.
 */
#include "RenderTarget.h"
#include "Surface.h"
#include "Texture.h"

#include "ImageFiles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using velmora::test::GLTestContext;
using velmora::test::PngBytes;
using velmora::test::RadianceBytes;
using velmora::test::TempDir;

namespace {

// Reads level 0 back as RGBA of the given type with pack alignment 1, so rows come packed with no
// padding, four channels a pixel. The PNG test shows this readback bypasses the swizzle: it equals
// the CPU copy though the alpha-first swizzle is set.
template <class T>
std::vector<T> gpuPixels(const Texture& texture, GLenum type) {
  std::vector<T> out(size_t(texture.width) * texture.height * 4);
  glBindTexture(GL_TEXTURE_2D, texture.glName);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, out.data());
  return out;
}

// Reinterprets the CPU copy, padding included, as values of T, dropping any trailing bytes short
// of a whole T.
template <class T>
std::vector<T> cpuValues(const Texture& texture) {
  std::vector<T> out(texture.cpuCopy->size() / sizeof(T));
  std::memcpy(out.data(), texture.cpuCopy->data(), out.size() * sizeof(T));
  return out;
}

GLint textureParameter(const Texture& texture, GLenum name) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture.glName);
  glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
  return value;
}

GLint internalFormat(const Texture& texture) {
  GLint value = 0;
  glBindTexture(GL_TEXTURE_2D, texture.glName);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &value);
  return value;
}

// Reads global unpack state, so it reports whatever the most recent upload left.
GLint unpackRowLength() {
  GLint value = 0;
  glGetIntegerv(GL_UNPACK_ROW_LENGTH, &value);
  return value;
}

// Host 16-bit channels run to 32768; the texture holds them over the whole unsigned 16-bit range.
TEST(Texture, WidensHost16BitValues) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(2, 1, 16, true));
  const std::vector<uint16_t> host = {0, 16384, 16385, 32768, 1, 8192, 24576, 32767};
  ASSERT_TRUE(texture.grabPixels(host.data(), 2, 1, 16, 16, true, true));
  // Widening: 16384 and 16385 both become 32768, 32767 becomes 65532 and 32768 becomes 65534, so 0
  // to 32768 spreads over 0 to 65534.
  const std::vector<uint16_t> widened = {0, 32768, 32768, 65534, 2, 16384, 49150, 65532};
  EXPECT_EQ(cpuValues<uint16_t>(texture), widened);
  EXPECT_EQ(gpuPixels<uint16_t>(texture, GL_UNSIGNED_SHORT), widened);
  // The widened 16-bit data sits in a 32-bit float internal format.
  EXPECT_EQ(internalFormat(texture), GL_RGBA32F);
}

// Every 16-bit value, in rows whose length is no multiple of the eight values widened at a time.
TEST(Texture, WideningAgreesWithTheRuleForEveryValue) {
  GLTestContext gl;
  Texture texture;
  // 1021 x 17 pixels of four channels are 69428 values, more than 65536, so uint16_t(i) wraps and
  // every 16-bit value appears. Each row has 4084 values, leaving 4 over after groups of eight.
  const unsigned width = 1021, height = 17;
  ASSERT_TRUE(texture.init(width, height, 16, true));
  std::vector<uint16_t> host(size_t(width) * height * 4);
  for (size_t i = 0; i < host.size(); ++i) host[i] = uint16_t(i);
  ASSERT_TRUE(texture.grabPixels(host.data(), width, height, 16, int64_t(width) * 8, true, true));
  const std::vector<uint16_t> widened = cpuValues<uint16_t>(texture);
  ASSERT_EQ(widened.size(), host.size());
  for (size_t i = 0; i < host.size(); ++i) {
    const uint16_t v = host[i];
    // Values past 32768 overflow: 40000 gives 2 x 39999 = 79998, which wraps to 14462, and this
    // rule wraps the same way.
    ASSERT_EQ(widened[i], uint16_t(v > 16384 ? 2 * (v - 1) : 2 * v)) << v;
  }
}

TEST(Texture, Stores16BitUnchangedWithoutWidening) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(2, 1, 16, true));
  const std::vector<uint16_t> values = {0, 16384, 16385, 32768, 40000, 65535, 7, 1};
  // With widening off, 40000 and 65535 pass through untouched.
  ASSERT_TRUE(texture.grabPixels(values.data(), 2, 1, 16, 16, true, false));
  EXPECT_EQ(cpuValues<uint16_t>(texture), values);
  EXPECT_EQ(gpuPixels<uint16_t>(texture, GL_UNSIGNED_SHORT), values);
}

// Widening keeps the caller's row layout: padding bytes come out as zero.
TEST(Texture, WideningKeepsRowPaddingZero) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 2, 16, true));
  std::vector<uint16_t> host = {32768, 1, 2, 3, 0xAAAA, 0xBBBB, 100, 200, 300, 400, 0xCCCC, 0xDDDD};
  // Row bytes 12 are one 8-byte pixel plus two padding shorts; GL receives only the pixel shorts
  // of each row.
  ASSERT_TRUE(texture.grabPixels(host.data(), 1, 2, 16, 12, true, true));
  EXPECT_EQ(cpuValues<uint16_t>(texture), (std::vector<uint16_t>{65534, 2, 4, 6, 0, 0, 200, 400, 600, 800, 0, 0}));
  EXPECT_EQ(gpuPixels<uint16_t>(texture, GL_UNSIGNED_SHORT),
            (std::vector<uint16_t>{65534, 2, 4, 6, 200, 400, 600, 800}));
}

TEST(Texture, RowBytesSetUnpackRowLengthAndCpuCopyKeepsPadding) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(2, 2, 8, true));
  const unsigned width = 2, height = 2;
  // Eight bytes of pixels and 12 of padding make 20 bytes a row, which at 4 bytes a pixel is an
  // unpack row length of 5.
  const int64_t rowBytes = 4 * width + 12;
  std::vector<uint8_t> pixels(size_t(rowBytes) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i + 1);
  ASSERT_TRUE(texture.grabPixels(pixels.data(), width, height, 8, rowBytes, true, false));
  EXPECT_EQ(unpackRowLength(), int(width + 3));
  EXPECT_EQ(*texture.cpuCopy, pixels);
  EXPECT_EQ(texture.rowBytes, rowBytes);
  std::vector<uint8_t> expected;
  for (unsigned y = 0; y < height; ++y)
    expected.insert(expected.end(), pixels.begin() + y * rowBytes, pixels.begin() + y * rowBytes + 4 * width);
  EXPECT_EQ(gpuPixels<uint8_t>(texture, GL_UNSIGNED_BYTE), expected);
  // Eight bits a channel keep the plain GL_RGBA format.
  EXPECT_EQ(internalFormat(texture), GL_RGBA);
}

TEST(Texture, FifteenBitsUseShortsAndFloatStorageWithoutWidening) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 15, true));
  const std::vector<uint16_t> values = {32768, 16384, 1, 0, 9, 9, 9, 9};  // one pixel, then padding
  // Fifteen bits are read as shorts. Row bytes 16 are two 8-byte pixels, hence the row length 2,
  // and the widen flag leaves values unchanged at this depth.
  ASSERT_TRUE(texture.grabPixels(values.data(), 1, 1, 15, 16, true, true));
  EXPECT_EQ(unpackRowLength(), 2);
  EXPECT_EQ(internalFormat(texture), GL_RGBA32F);
  EXPECT_EQ(cpuValues<uint16_t>(texture), values);
  EXPECT_EQ(gpuPixels<uint16_t>(texture, GL_UNSIGNED_SHORT), (std::vector<uint16_t>{32768, 16384, 1, 0}));
  EXPECT_EQ(Texture::getGLType(15), GLenum(GL_UNSIGNED_SHORT));
}

TEST(Texture, FloatUploadKeepsValues) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 32, true));
  const std::vector<float> values = {1.0f, -0.5f, 2.5f, 0.25f};
  ASSERT_TRUE(texture.grabPixels(values.data(), 1, 1, 32, 0, true, true));
  EXPECT_EQ(texture.rowBytes, 16);  // 0 means tightly packed
  EXPECT_EQ(gpuPixels<float>(texture, GL_FLOAT), values);
  EXPECT_EQ(cpuValues<float>(texture), values);
}

TEST(Texture, InitMakesFreshTextureAndKeepsCpuCopy) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  const uint8_t pixel[4] = {1, 2, 3, 4};
  ASSERT_TRUE(texture.grabPixels(pixel, 1, 1, 8, 4, false, false));
  const GLuint first = texture.glName;
  // Re-init makes a texture of the new size and depth and zeroes rowBytes. The earlier 1 x 1 CPU
  // copy remains, so the copy need not match width and height after init.
  ASSERT_TRUE(texture.init(2, 2, 8, true));
  EXPECT_NE(texture.glName, 0u);
  // Passes whether the old name was deleted or reused for the new texture.
  EXPECT_FALSE(glIsTexture(first) && first != texture.glName);
  EXPECT_EQ(texture.rowBytes, 0);
  EXPECT_EQ(texture.width, 2u);
  EXPECT_EQ(texture.height, 2u);
  EXPECT_EQ(texture.bpc, 8u);
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(Texture, SwizzleFollowsPixelOrder) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  const uint8_t pixel[4] = {1, 2, 3, 4};
  GLint swizzle[4];
  ASSERT_TRUE(texture.grabPixels(pixel, 1, 1, 8, 4, true, false));
  // The query reads whichever texture is bound, so it relies on grabPixels leaving this one bound
  // to GL_TEXTURE_2D.
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  EXPECT_EQ(std::vector<GLint>(swizzle, swizzle + 4), (std::vector<GLint>{GL_RED, GL_GREEN, GL_BLUE, GL_ALPHA}));
  ASSERT_TRUE(texture.grabPixels(pixel, 1, 1, 8, 4, false, false));
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  EXPECT_EQ(std::vector<GLint>(swizzle, swizzle + 4), (std::vector<GLint>{GL_ALPHA, GL_RED, GL_GREEN, GL_BLUE}));
  EXPECT_FALSE(texture.argb);
}

TEST(Texture, SetParameterLastsUntilTheNextUpload) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  texture.setParameter(GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  texture.setParameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_NEAREST);
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
  const uint8_t pixel[4] = {};
  ASSERT_TRUE(texture.grabPixels(pixel, 1, 1, 8, 4, true, false));
  // The upload puts back linear magnification and repeat wrapping, so any hand-set parameter must
  // be set again after each grab.
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
}

// Depths without a channel width, sizes GL cannot hold and rows too short for their pixels are refused
// before anything is bound, allocated or recorded.
TEST(Texture, RefusesWhatItCannotStore) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(2, 2, 8, true));
  const std::vector<uint8_t> pixels(4096, 7);
  ASSERT_TRUE(texture.grabPixels(pixels.data(), 2, 2, 8, 8, true, false));
  const std::vector<uint8_t> before = *texture.cpuCopy;

  struct Case {
    unsigned width, height, bpc;
    int64_t rowBytes;
  };
  // At 8 bits two pixels need 8 row bytes, at 16 bits 16 and at 32 bits 32, so 7, -8, 15 and 31
  // each fall short. The last two cases are 8193 x 8192 = 67117056 and 16384 x 4097 = 67125248
  // pixels, both over 67108864.
  const Case cases[] = {
      {2, 2, 0, 8},
      {2, 2, 1, 8},
      {2, 2, 7, 8},
      {2, 2, 12, 32},
      {2, 2, 24, 32},
      {2, 2, 64, 64},
      {2, 2, 8, 7},
      {2, 2, 8, -8},
      {2, 2, 16, 15},
      {2, 2, 32, 31},
      {100000, 1, 8, 400000},
      {1, 100000, 8, 4},
      {0xFFFFFFFFu, 1, 8, 4},
      // Within GL's sides but beyond the engine's 8192 x 8192 pixels.
      {8193, 8192, 8, 32772},
      {16384, 4097, 32, 262144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " bpc " << c.bpc << " row " << c.rowBytes);
    EXPECT_FALSE(texture.grabPixels(pixels.data(), c.width, c.height, c.bpc, c.rowBytes, true, true));
    // A refused upload leaves size, depth, row bytes and CPU copy as the last good upload set
    // them.
    EXPECT_EQ(texture.width, 2u);
    EXPECT_EQ(texture.height, 2u);
    EXPECT_EQ(texture.bpc, 8u);
    EXPECT_EQ(texture.rowBytes, 8);
    EXPECT_EQ(*texture.cpuCopy, before);
  }
  // init refuses each depth without a channel width, bpc 4 included, and channelBytes reports 0
  // for each.
  for (unsigned bpc : {0u, 1u, 4u, 7u, 12u, 24u, 64u}) {
    Texture other;
    EXPECT_FALSE(other.init(2, 2, bpc, true)) << bpc;
    EXPECT_EQ(other.glName, 0u);
    EXPECT_EQ(Texture::channelBytes(bpc), 0u);
  }
  Texture nameless;
  // Without init there is no GL name, so the upload is refused and no CPU copy is made.
  EXPECT_FALSE(nameless.grabPixels(pixels.data(), 1, 1, 8, 4, true, false));
  EXPECT_EQ(nameless.cpuCopy, nullptr);
}

// A texture, render target or surface holds at most 8192 x 8192 pixels (any shape of that area
// within GL's sides), whatever GL itself would take.
TEST(Texture, HoldsAtMostTheBoundsPixels) {
  GLTestContext gl;
  EXPECT_EQ(Texture::MaxPixels, uint64_t(8192) * 8192);
  Texture texture;
  // 16384 x 4096 is exactly 8192 x 8192 pixels and is accepted; one more row goes over.
  EXPECT_TRUE(texture.init(16384, 4096, 8, true));
  EXPECT_EQ(texture.width, 16384u);
  EXPECT_FALSE(texture.init(16384, 4097, 8, true));
  EXPECT_FALSE(texture.init(8193, 8192, 8, true));
  // glName is 0 after the refused inits even though the first init succeeded, so a refused init
  // drops the earlier name.
  EXPECT_EQ(texture.glName, 0u);
  RenderTarget target;
  EXPECT_FALSE(target.init(8192, 8193, 8));
  EXPECT_FALSE(target.usable());
}

TEST(Texture, ReleaseDropsTheGLNameOnly) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  const uint8_t pixel[4] = {9, 8, 7, 6};
  ASSERT_TRUE(texture.grabPixels(pixel, 1, 1, 8, 4, true, false));
  const GLuint name = texture.glName;
  texture.release();
  // Only the GL side goes; width and the CPU copy stay.
  EXPECT_EQ(texture.glName, 0u);
  EXPECT_FALSE(glIsTexture(name));
  EXPECT_EQ(texture.width, 1u);
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{9, 8, 7, 6}));
}

// A surface of three rows, one pixel each, uploaded upside down.
TEST(Texture, GrabSurfaceFlipsRows) {
  GLTestContext gl;
  std::vector<uint8_t> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
  Surface surface;
  surface.grabPixels(rows.data(), 1, 3, 8, 4, true, true);
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  // grabSurface takes its size from the surface, turning the 1 x 1 texture into 1 x 3; with flip
  // set the last row arrives first.
  ASSERT_TRUE(texture.grabSurface(surface, true));
  EXPECT_EQ(gpuPixels<uint8_t>(texture, GL_UNSIGNED_BYTE), (std::vector<uint8_t>{3, 3, 3, 3, 2, 2, 2, 2, 1, 1, 1, 1}));
  ASSERT_TRUE(texture.grabSurface(surface, false));
  EXPECT_EQ(gpuPixels<uint8_t>(texture, GL_UNSIGNED_BYTE), rows);
  EXPECT_TRUE(texture.argb);
  EXPECT_EQ(texture.height, 3u);
}

TEST(Texture, GrabSurfaceRefusesSurfacesWithoutSoundPixels) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  Surface sized;  // a size, no pixels
  sized.init(4, 4, 8, true);
  EXPECT_FALSE(texture.grabSurface(sized, false));
  EXPECT_FALSE(texture.grabSurface(sized, true));

  // Rows recorded shorter than their pixels: reading width x 4 bytes per row would overrun.
  std::vector<uint8_t> bytes(16, 5);
  Surface narrow;
  // Four 8-bit pixels need 16 bytes a row but only 8 are recorded, and both flip settings refuse
  // before the texture changes.
  narrow.grabPixels(bytes.data(), 4, 2, 8, 8, true, true);
  EXPECT_FALSE(texture.grabSurface(narrow, true));
  EXPECT_FALSE(texture.grabSurface(narrow, false));
  EXPECT_EQ(texture.width, 1u);

  Texture nameless;
  Surface fine;
  fine.grabPixels(bytes.data(), 1, 1, 8, 4, true, true);
  // A surface with sound pixels is still refused by a texture that never had init.
  EXPECT_FALSE(nameless.grabSurface(fine, false));
}

TEST(Texture, LoadsPngAsFourChannelsWithOpaqueAlpha) {
  GLTestContext gl;
  TempDir dir;
  // Two rows: red, green on top; blue, white below.
  const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // The PNG has three channels; load adds alpha 255 to each pixel.
  velmora::test::WriteFile(dir.path() / "tiny.png", PngBytes(2, 2, 3, rgb));
  Texture texture;
  ASSERT_TRUE(texture.load((dir.path() / "tiny.png").string()));
  EXPECT_EQ(texture.path, (dir.path() / "tiny.png").string());
  EXPECT_EQ(texture.width, 2u);
  EXPECT_EQ(texture.height, 2u);
  EXPECT_EQ(texture.bpc, 8u);
  // Two 4-byte pixels make 8 row bytes.
  EXPECT_EQ(texture.rowBytes, 8);
  EXPECT_FALSE(texture.argb);
  // Decoded R, G, B, A, top row first; the swizzle presents them alpha first.
  const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(*texture.cpuCopy, rgba);
  EXPECT_EQ(gpuPixels<uint8_t>(texture, GL_UNSIGNED_BYTE), rgba);
}

TEST(Texture, LoadsRadianceAsFloat) {
  GLTestContext gl;
  TempDir dir;
  // RGBE (128, 64, 32, 129) is (1.0, 0.5, 0.25); (0, 0, 0, 0) is black.
  velmora::test::WriteFile(dir.path() / "sky.hdr", RadianceBytes(2, 1, {128, 64, 32, 129, 0, 0, 0, 0}));
  Texture texture;
  ASSERT_TRUE(texture.load((dir.path() / "sky.hdr").string()));
  EXPECT_EQ(texture.bpc, 32u);
  // Two pixels of four floats make 32 row bytes, and each decoded alpha is 1.0.
  EXPECT_EQ(texture.rowBytes, 32);
  EXPECT_EQ(internalFormat(texture), GL_RGBA32F);
  EXPECT_EQ(gpuPixels<float>(texture, GL_FLOAT), (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f, 0, 0, 0, 1.0f}));
}

TEST(Texture, LoadFailuresLeaveNoGLTexture) {
  GLTestContext gl;
  TempDir dir;
  velmora::test::WriteFile(dir.path() / "junk.png", velmora::test::Bytes("not an image at all"));
  Texture junk;
  EXPECT_FALSE(junk.load((dir.path() / "junk.png").string()));
  EXPECT_EQ(junk.glName, 0u);
  // A file that is read but does not decode still records its path; a missing file leaves path
  // empty. Neither leaves a GL name.
  EXPECT_EQ(junk.path, (dir.path() / "junk.png").string());

  Texture missing;
  EXPECT_FALSE(missing.load((dir.path() / "missing.png").string()));
  EXPECT_EQ(missing.glName, 0u);
  EXPECT_EQ(missing.path, "");
}

}  // namespace

namespace {

// A surface that borrows a texture's own bytes, uploaded back into that texture (and widened there).
TEST(Texture, GrabSurfaceOfItsOwnBytes) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(1, 2, 8, true));
  const std::vector<uint8_t> rows = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(texture.grabPixels(rows.data(), 1, 2, 8, 4, true, false));
  Surface surface;
  // The surface borrows the texture's own CPU copy, so the upload reads the bytes it is replacing.
  // Unflipped the copy comes back the same; flipped, its two rows swap in both the copy and GL.
  surface.borrow(texture.cpuCopy, 1, 2, 8, 4, true);
  ASSERT_TRUE(texture.grabSurface(surface, false));
  EXPECT_EQ(*texture.cpuCopy, rows);
  ASSERT_TRUE(texture.grabSurface(surface, true));
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));
  EXPECT_EQ(gpuPixels<uint8_t>(texture, GL_UNSIGNED_BYTE), (std::vector<uint8_t>{5, 6, 7, 8, 1, 2, 3, 4}));

  Texture wide;
  ASSERT_TRUE(wide.init(1, 1, 16, true));
  const std::vector<uint16_t> host = {32768, 16384, 1, 0};
  ASSERT_TRUE(wide.grabPixels(host.data(), 1, 1, 16, 8, true, true));
  // Uploading the widened copy widens it again in 16-bit arithmetic: 32768 became 65534, then 2 x
  // 65533 = 131066 wraps to 65530; 16384 went to 32768, then 65534; 1 goes to 2, then 4.
  ASSERT_TRUE(wide.grabPixels(wide.cpuCopy->data(), 1, 1, 16, 8, true, true));
  EXPECT_EQ(cpuValues<uint16_t>(wide), (std::vector<uint16_t>{65530, 65534, 4, 0}));  // 16-bit arithmetic
}

// One frame of host pixels at a depth: rows of width x 4 channels, then padding the caller's own,
// every byte set from the seed so that two frames differ everywhere.
std::vector<uint8_t> hostFrame(unsigned width, unsigned height, unsigned bpc, size_t rowBytes, unsigned seed) {
  std::vector<uint8_t> bytes(rowBytes * height);
  const size_t channel = bpc == 8 ? 1 : bpc == 16 ? 2 : 4;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* row = bytes.data() + y * rowBytes;
    for (size_t i = 0; i < size_t(width) * 4; ++i) {
      const uint32_t v = uint32_t(y * 7919 + i * 31 + seed * 104729);
      if (channel == 1) {
        row[i] = uint8_t(v);
      } else if (channel == 2) {
        const uint16_t s = uint16_t(v % 32769);  // the host's 16-bit range
        std::memcpy(row + 2 * i, &s, 2);
      } else {
        const float f = float(v % 1000) / 250.0f - 1.0f;
        std::memcpy(row + 4 * i, &f, 4);
      }
    }
    for (size_t i = size_t(width) * 4 * channel; i < rowBytes; ++i) row[i] = uint8_t(0xA5 ^ seed);
  }
  return bytes;
}

// What a texture holds of a host frame: the CPU copy in the caller's layout (16-bit widened, its
// padding zero), and GL's texels packed.
struct Held {
  std::vector<uint8_t> cpu, gpu;
};

// At 16 bits with widening, applies the widening rule to each value in the pixel part of each row
// and zeroes the rest of the row; other cases keep the frame as is. It then gathers the packed
// part of each row, as the readback returns it.
Held expectedOf(const std::vector<uint8_t>& frame, unsigned width, unsigned height, unsigned bpc, size_t rowBytes,
                bool widen) {
  const size_t packed = size_t(width) * 4 * (bpc == 8 ? 1 : bpc == 16 ? 2 : 4);
  Held held{frame, {}};
  if (bpc == 16 && widen) {
    for (size_t y = 0; y < height; ++y) {
      uint8_t* row = held.cpu.data() + y * rowBytes;
      for (size_t i = 0; i < packed; i += 2) {
        uint16_t v;
        std::memcpy(&v, row + i, 2);
        const uint16_t w = uint16_t(v > 16384 ? 2 * (v - 1) : 2 * v);
        std::memcpy(row + i, &w, 2);
      }
      std::memset(row + packed, 0, rowBytes - packed);
    }
  }
  for (size_t y = 0; y < height; ++y)
    held.gpu.insert(held.gpu.end(), held.cpu.begin() + long(y * rowBytes),
                    held.cpu.begin() + long(y * rowBytes + packed));
  return held;
}

std::vector<uint8_t> gpuBytes(const Texture& texture) {
  const GLenum type = Texture::getGLType(texture.bpc);
  if (type == GL_UNSIGNED_BYTE) return gpuPixels<uint8_t>(texture, type);
  std::vector<uint8_t> bytes;
  if (type == GL_UNSIGNED_SHORT) {
    const std::vector<uint16_t> values = gpuPixels<uint16_t>(texture, type);
    bytes.resize(values.size() * 2);
    std::memcpy(bytes.data(), values.data(), bytes.size());
  } else {
    const std::vector<float> values = gpuPixels<float>(texture, type);
    bytes.resize(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
  }
  return bytes;
}

// Frame after frame into one texture, of one size and then of others: each upload shows whole in
// GL and in the CPU copy, whether GL kept the image or made another. The large frames are copied
// in bands on several threads.
TEST(Texture, EveryUploadShowsWholeWhetherTheImageIsKeptOrMadeAgain) {
  GLTestContext gl;
  struct Step {
    unsigned width, height, bpc;
    size_t padding;
    bool widen;
    GLint format;
  };
  // Sizes change between steps and sometimes repeat, so some uploads keep the image's size and
  // format and others change them. The last column is the internal format GL must then report.
  const Step steps[] = {
      {3, 2, 8, 0, false, GL_RGBA},        {3, 2, 8, 0, false, GL_RGBA},          {2, 3, 8, 8, false, GL_RGBA},
      {2, 3, 32, 0, false, GL_RGBA32F},    {2, 3, 16, 8, true, GL_RGBA32F},       {2, 3, 16, 0, false, GL_RGBA32F},
      {1283, 611, 8, 20, false, GL_RGBA},  {1283, 611, 8, 20, false, GL_RGBA},    {997, 603, 16, 8, true, GL_RGBA32F},
      {997, 603, 16, 8, true, GL_RGBA32F}, {701, 499, 32, 16, false, GL_RGBA32F}, {701, 499, 32, 0, false, GL_RGBA32F},
      {3, 2, 8, 0, false, GL_RGBA},
  };
  Texture texture;
  ASSERT_TRUE(texture.init(1, 1, 8, true));
  const GLuint name = texture.glName;
  unsigned seed = 0;
  for (const Step& s : steps) {
    ++seed;
    SCOPED_TRACE(testing::Message() << "upload " << seed << ": " << s.width << " x " << s.height << " at " << s.bpc
                                    << " bits");
    // For example, 1283 pixels at 8 bits with 20 padding give 5132 + 20 = 5152 bytes a row.
    const size_t rowBytes = size_t(s.width) * 4 * (s.bpc / 8) + s.padding;
    const std::vector<uint8_t> frame = hostFrame(s.width, s.height, s.bpc, rowBytes, seed);
    ASSERT_TRUE(texture.grabPixels(frame.data(), s.width, s.height, s.bpc, int64_t(rowBytes), true, s.widen));
    const Held expected = expectedOf(frame, s.width, s.height, s.bpc, rowBytes, s.widen);
    // The GL name stays the same through every change of size and format.
    EXPECT_EQ(texture.glName, name);
    EXPECT_EQ(internalFormat(texture), s.format);
    // EXPECT_TRUE on == keeps a failure from printing vectors of millions of bytes.
    EXPECT_TRUE(*texture.cpuCopy == expected.cpu);
    EXPECT_TRUE(gpuBytes(texture) == expected.gpu);
  }
  // The whole run must leave no GL error behind.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// A pixel-less upload resets the texture's parameters whether its size changes or not, and an
// upload of another size or format makes an image of that size and format.
TEST(Texture, PixelLessUploadsResetParametersAndResize) {
  GLTestContext gl;
  Texture texture;
  ASSERT_TRUE(texture.init(4, 2, 8, true));
  const std::vector<uint8_t> frame = hostFrame(4, 2, 8, 16, 1);
  ASSERT_TRUE(texture.grabPixels(frame.data(), 4, 2, 8, 16, true, false));
  texture.setParameter(GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  texture.setParameter(GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  // A null pointer with 0 row bytes uploads no pixels, yet still resets filtering and wrapping at
  // the same size.
  ASSERT_TRUE(texture.grabPixels(nullptr, 4, 2, 8, 0, true, true));
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_MAG_FILTER), GL_LINEAR);
  EXPECT_EQ(textureParameter(texture, GL_TEXTURE_WRAP_S), GL_REPEAT);
  // A pixel-less 5 x 3 upload at 32 bits makes a float image of that size; the queries below read
  // the texture this upload left bound.
  ASSERT_TRUE(texture.grabPixels(nullptr, 5, 3, 32, 0, true, true));
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  EXPECT_EQ(w, 5);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(internalFormat(texture), GL_RGBA32F);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
