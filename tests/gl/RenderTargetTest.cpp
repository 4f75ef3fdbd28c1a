/*
 * Tests RenderTarget against a GL context made for each test. init makes a texture and a
 * framebuffer at 8, 16 or 32 bits per channel, and set binds them with a viewport. grabBegin and
 * grabEnd read pixels back through a pixel pack buffer, readPixels fills a byte vector, blit
 * copies between targets and release deletes the GL objects. Helpers query GL state directly, and
 * paintRows draws known colours so that read-backs can be checked exactly.
 */
#include "RenderTarget.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using velmora::test::GLTestContext;

namespace {

std::vector<GLint> viewport() {
  std::vector<GLint> v(4);
  glGetIntegerv(GL_VIEWPORT, v.data());
  return v;
}

GLint packBufferBinding() {
  // Starts at -1 so a query that writes nothing is not mistaken for no binding.
  GLint value = -1;
  glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &value);
  return value;
}

template <class T>
std::vector<T> readBack(RenderTarget& target) {
  // Copies width times height RGBA values of T out of the mapped store; grabEnd follows every
  // grabBegin.
  const void* pixels = target.grabBegin();
  EXPECT_NE(pixels, nullptr);
  std::vector<T> out(size_t(target.width) * target.height * 4);
  if (pixels) std::memcpy(out.data(), pixels, out.size() * sizeof(T));
  target.grabEnd(pixels);
  return out;
}

// Fills a target row by row with a colour per row through the scissor.
void paintRows(RenderTarget& target, const std::vector<std::vector<float>>& rowColours) {
  // Binds the target with its full viewport; each scissored clear below then touches one row only,
  // row 0 being the lowest.
  target.set(nullptr);
  glEnable(GL_SCISSOR_TEST);
  for (size_t y = 0; y < rowColours.size(); ++y) {
    glScissor(0, GLint(y), GLsizei(target.width), 1);
    const auto& c = rowColours[y];
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  glDisable(GL_SCISSOR_TEST);
}

TEST(RenderTarget, SetChoosesTheViewport) {
  GLTestContext gl;
  RenderTarget target;
  ASSERT_TRUE(target.init(64, 32, 8));
  struct Case {
    bool hasRect;
    Vector4 rect;
    std::vector<GLint> expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rect values are truncated toward zero, negative origins included. A width or height that is
  // zero, negative or NaN gives the whole target, while a NaN origin alone becomes 0 and keeps the
  // size.
  const Case cases[] = {
      {true, {10, 20, 100, 50}, {10, 20, 100, 50}},
      {true, {1.9f, 2.9f, 100.7f, 50.2f}, {1, 2, 100, 50}},
      {true, {-1.5f, -2.5f, 8, 8}, {-1, -2, 8, 8}},
      {true, {-1, 0, 0, 0}, {0, 0, 64, 32}},
      {true, {5, 5, 0, 10}, {0, 0, 64, 32}},
      {true, {5, 5, 10, -1}, {0, 0, 64, 32}},
      {true, {0, 0, nan, 10}, {0, 0, 64, 32}},
      {true, {nan, nan, 10, 10}, {0, 0, 10, 10}},
      {false, {}, {0, 0, 64, 32}},
  };
  for (const Case& c : cases) {
    // A stray viewport first, so a set that leaves the viewport alone cannot pass.
    glViewport(3, 3, 3, 3);
    target.set(c.hasRect ? &c.rect : nullptr);
    EXPECT_EQ(viewport(), c.expected) << c.rect.x << " " << c.rect.y << " " << c.rect.z << " " << c.rect.w;
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // set also binds the target's framebuffer.
    EXPECT_EQ(GLuint(bound), target.framebuffer);
  }
}

TEST(RenderTarget, NewTargetIsTransparentBlackAtEveryDepth) {
  GLTestContext gl;
  for (unsigned bpc : {8u, 16u, 32u}) {
    RenderTarget target;
    ASSERT_TRUE(target.init(3, 2, bpc)) << bpc;
    EXPECT_TRUE(target.argb);
    EXPECT_EQ(target.bpc, bpc);
    const void* pixels = target.grabBegin();
    ASSERT_NE(pixels, nullptr);
    // Three by two pixels of four channels, each channelBytes wide at this depth.
    std::vector<uint8_t> bytes(size_t(3) * 2 * 4 * Texture::channelBytes(bpc), 0xFF);
    std::memcpy(bytes.data(), pixels, bytes.size());
    target.grabEnd(pixels);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0)) << bpc;
  }
}

// Rows come back lowest first, channels in the order the target stores them.
TEST(RenderTarget, ReadsBackRowsLowestFirstAtEveryDepth) {
  GLTestContext gl;
  const std::vector<std::vector<float>> rows = {{1.0f, 0.0f, 0.5f, 0.25f}, {0.0f, 1.0f, 0.0f, 1.0f}};

  RenderTarget eight;
  ASSERT_TRUE(eight.init(2, 2, 8));
  paintRows(eight, rows);
  // At 8 bits, 0.5 and 0.25 scale to 127.5 and 63.75, which round to 128 and 64.
  EXPECT_EQ(readBack<uint8_t>(eight),
            (std::vector<uint8_t>{255, 0, 128, 64, 255, 0, 128, 64, 0, 255, 0, 255, 0, 255, 0, 255}));

  RenderTarget sixteen;
  ASSERT_TRUE(sixteen.init(1, 2, 16));
  paintRows(sixteen, rows);
  // At 16 bits, 0.5 and 0.25 give 32767.5 and 16383.75, rounded to 32768 and 16384.
  EXPECT_EQ(readBack<uint16_t>(sixteen), (std::vector<uint16_t>{65535, 0, 32768, 16384, 0, 65535, 0, 65535}));

  RenderTarget floats;
  ASSERT_TRUE(floats.init(1, 2, 32));
  // Float targets keep values outside 0 to 1, such as 2.5 and -1, unclamped.
  paintRows(floats, {{2.5f, -1.0f, 0.5f, 0.25f}, {0.0f, 1.0f, 0.0f, 1.0f}});
  EXPECT_EQ(readBack<float>(floats), (std::vector<float>{2.5f, -1.0f, 0.5f, 0.25f, 0.0f, 1.0f, 0.0f, 1.0f}));
}

// The read-back into a surface's bytes gives what GL's own read-back gives, at every depth. 16-bit
// targets hold floats, which it narrows itself: every rounding boundary of the 16-bit scale, with
// its neighbours, and the values GL clamps (below 0, above 1, infinities, NaN) come out as GL's.
TEST(RenderTarget, ReadPixelsGivesWhatGLReadsBack) {
  GLTestContext gl;
  std::vector<float> values;
  // For each of the 65536 steps of the 16-bit scale: the step itself, the halfway point to the
  // next step where rounding flips, and two floats on each side of that point.
  for (int k = 0; k <= 65535; ++k) {
    const float boundary = float((k + 0.5) / 65535.0);
    values.push_back(float(k / 65535.0));
    values.push_back(boundary);
    float below = boundary, above = boundary;
    for (int step = 0; step < 2; ++step) {
      below = std::nextafter(below, -1.0f);
      above = std::nextafter(above, 2.0f);
      values.push_back(below);
      values.push_back(above);
    }
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Values that GL clamps or that fall on no 16-bit step, added once each.
  for (float v : {-0.0f, -1e-30f, -1.0f, 1.0000001f, 2.0f, 1e30f, inf, -inf, std::numeric_limits<float>::quiet_NaN()})
    values.push_back(v);
  const unsigned width = 512;
  while (values.size() % (4 * width)) values.push_back(0.5f);
  const unsigned height = unsigned(values.size() / (4 * width));
  for (unsigned bpc : {8u, 16u, 32u}) {
    SCOPED_TRACE(testing::Message() << bpc << " bits");
    RenderTarget target;
    ASSERT_TRUE(target.init(width, height, bpc));
    glBindTexture(GL_TEXTURE_2D, target.glName);
    // A row length of 0 means tightly packed rows, matching values.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_FLOAT, values.data());
    std::vector<uint8_t> ours;
    ASSERT_TRUE(target.readPixels(ours));
    const void* pixels = target.grabBegin();
    ASSERT_NE(pixels, nullptr);
    const auto* bytes = static_cast<const uint8_t*>(pixels);
    // GL's own read-back: width times height times four channels of bpc/8 bytes.
    const std::vector<uint8_t> theirs(bytes, bytes + size_t(width) * height * 4 * (bpc / 8));
    target.grabEnd(pixels);
    // EXPECT_TRUE on the comparison keeps gtest from printing both large vectors on failure.
    EXPECT_TRUE(ours == theirs);
  }
  // Nothing to read: nothing given.
  RenderTarget none;
  std::vector<uint8_t> out(4, 1);
  // A target never initialised has nothing to read, so readPixels fails and empties out.
  EXPECT_FALSE(none.readPixels(out));
  EXPECT_TRUE(out.empty());
}

// Every read-back uses the one buffer name, made by its first bind, and leaves nothing bound.
TEST(RenderTarget, ReadBackUsesTheFixedPackBuffer) {
  GLTestContext gl;
  struct Case {
    unsigned width, height, bpc;
    GLint64 bytes;
  };
  // Sizes are width times height times 4 channels times bytes per channel: 8294400, then twice
  // that, then four times that.
  const Case cases[] = {{1920, 1080, 8, 8294400}, {1920, 1080, 16, 16588800}, {1920, 1080, 32, 33177600}};
  for (const Case& c : cases) {
    RenderTarget target;
    ASSERT_TRUE(target.init(c.width, c.height, c.bpc));
    const void* pixels = target.grabBegin();
    ASSERT_NE(pixels, nullptr);
    // While grabbed, the store sits in the fixed PackBuffer name.
    EXPECT_EQ(packBufferBinding(), GLint(RenderTarget::PackBuffer));
    GLint64 size = 0;
    glGetBufferParameteri64v(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
    EXPECT_EQ(size, c.bytes) << c.bpc;
    target.grabEnd(pixels);
    // grabEnd unbinds the buffer but does not delete it.
    EXPECT_EQ(packBufferBinding(), 0);
    EXPECT_TRUE(glIsBuffer(RenderTarget::PackBuffer));
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The read-back store is kept while targets of one size follow each other and made again for any
// other size, smaller ones included: each read-back holds exactly its target's pixels.
TEST(RenderTarget, ReadBackStoreFollowsEachTargetsSize) {
  GLTestContext gl;
  struct Case {
    unsigned width, height, bpc;
  };
  // Repeated sizes keep the store, while each change of size, to a smaller one too, must resize
  // it.
  const Case cases[] = {{8, 8, 8}, {4, 2, 8}, {4, 2, 8}, {2, 2, 32}, {2, 2, 32}, {3, 1, 16}, {8, 8, 8}};
  float shade = 0.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.bpc << " bits");
    RenderTarget target;
    ASSERT_TRUE(target.init(c.width, c.height, c.bpc));
    // A new shade for each case, so a store still holding the previous target's pixels fails the
    // checks.
    shade += 0.125f;
    paintRows(target, std::vector<std::vector<float>>(c.height, {shade, 1.0f - shade, 0.5f, 1.0f}));
    const void* pixels = target.grabBegin();
    ASSERT_NE(pixels, nullptr);
    GLint64 size = 0;
    glGetBufferParameteri64v(GL_PIXEL_PACK_BUFFER, GL_BUFFER_SIZE, &size);
    // The store is exactly this target's size, never left larger from an earlier one.
    EXPECT_EQ(size, GLint64(c.width) * c.height * 4 * (c.bpc / 8));
    const size_t values = size_t(c.width) * c.height * 4;
    for (size_t i = 0; i < values; i += 4) {
      float v[4];
      if (c.bpc == 8) {
        for (int k = 0; k < 4; ++k) v[k] = float(static_cast<const uint8_t*>(pixels)[i + size_t(k)]) / 255.0f;
      } else if (c.bpc == 16) {
        for (int k = 0; k < 4; ++k) v[k] = float(static_cast<const uint16_t*>(pixels)[i + size_t(k)]) / 65535.0f;
      } else {
        std::memcpy(v, static_cast<const float*>(pixels) + i, sizeof v);
      }
      // A tolerance of 0.003 covers half an 8-bit step, about 0.002; blue is not checked.
      ASSERT_NEAR(v[0], shade, 0.003f) << i;
      ASSERT_NEAR(v[1], 1.0f - shade, 0.003f) << i;
      ASSERT_NEAR(v[3], 1.0f, 0.003f) << i;
    }
    target.grabEnd(pixels);
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST(RenderTarget, InitAgainReplacesBothGLObjects) {
  GLTestContext gl;
  RenderTarget target;
  ASSERT_TRUE(target.init(2, 2, 8));
  paintRows(target, {{1, 1, 1, 1}, {1, 1, 1, 1}});
  const GLuint oldFramebuffer = target.framebuffer, oldTexture = target.glName;
  ASSERT_TRUE(target.init(4, 4, 8));
  EXPECT_TRUE(target.usable());
  // GL may hand back the same names, so the old objects must be gone only when the names differ.
  if (target.framebuffer != oldFramebuffer) {
    EXPECT_FALSE(glIsFramebuffer(oldFramebuffer));
  }
  if (target.glName != oldTexture) {
    EXPECT_FALSE(glIsTexture(oldTexture));
  }
  // The replacement holds fresh storage: 4 by 4 pixels of 4 zero bytes, with nothing left of the
  // white paint.
  EXPECT_EQ(readBack<uint8_t>(target), std::vector<uint8_t>(64, 0));
}

TEST(RenderTarget, ReleaseDeletesBothGLObjects) {
  GLTestContext gl;
  RenderTarget target;
  ASSERT_TRUE(target.init(2, 2, 8));
  const GLuint framebuffer = target.framebuffer, texture = target.glName;
  target.release();
  EXPECT_EQ(target.framebuffer, 0u);
  EXPECT_EQ(target.glName, 0u);
  EXPECT_FALSE(glIsFramebuffer(framebuffer));
  EXPECT_FALSE(glIsTexture(texture));
  // After release nothing can be grabbed and no pack buffer is left bound.
  EXPECT_EQ(target.grabBegin(), nullptr);
  EXPECT_EQ(packBufferBinding(), 0);
}

TEST(RenderTarget, RefusesDepthsWithoutAChannelWidth) {
  GLTestContext gl;
  // None of these depths has a channel width, and no refusal leaves a GL object.
  for (unsigned bpc : {0u, 4u, 7u, 12u, 64u}) {
    RenderTarget target;
    EXPECT_FALSE(target.init(4, 4, bpc)) << bpc;
    EXPECT_EQ(target.framebuffer, 0u);
    EXPECT_EQ(target.glName, 0u);
    EXPECT_FALSE(target.usable());
    EXPECT_EQ(target.grabBegin(), nullptr);
  }
  // The shared invalid target gives nothing to grab either.
  EXPECT_EQ(RenderTarget::invalid.grabBegin(), nullptr);
  EXPECT_EQ(packBufferBinding(), 0);
}

TEST(RenderTarget, BlitFlipsAndScales) {
  GLTestContext gl;
  RenderTarget source;
  ASSERT_TRUE(source.init(1, 2, 8));
  paintRows(source, {{1, 0, 0, 1}, {0, 0, 1, 1}});  // lowest row red, upper row blue

  RenderTarget same;
  ASSERT_TRUE(same.init(1, 2, 8));
  // With true the rows come out swapped, blue lowest; with false they keep their order.
  source.blit(same, true, false);
  EXPECT_EQ(readBack<uint8_t>(same), (std::vector<uint8_t>{0, 0, 255, 255, 255, 0, 0, 255}));
  source.blit(same, false, false);
  EXPECT_EQ(readBack<uint8_t>(same), (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));

  RenderTarget larger;
  ASSERT_TRUE(larger.init(2, 4, 8));
  // Into a 2 by 4 target each source pixel scales to 2 by 2, so each row's colour fills two rows.
  source.blit(larger, false, false);
  const std::vector<uint8_t> red = {255, 0, 0, 255}, blue = {0, 0, 255, 255};
  std::vector<uint8_t> expected;
  for (const auto* row : {&red, &red, &blue, &blue})
    for (int x = 0; x < 2; ++x) expected.insert(expected.end(), row->begin(), row->end());
  EXPECT_EQ(readBack<uint8_t>(larger), expected);
}

}  // namespace
