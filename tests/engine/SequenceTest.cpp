/*
 * Checks how Sequence, reached through the Context singleton, prepares its render target and input
 * texture for each frame. SetUp initialises the context and TearDown releases it. The gl member is
 * built before SetUp and destroyed after TearDown, so a GL context exists through both. Frame
 * builds the Surface that Reset and ResetInputTexture take, and Texels reads a texture back from
 * GL so a test can compare what was cleared or uploaded.
 */
#include "Context.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::test {
namespace {

class SequenceTest : public ::testing::Test {
protected:
  void SetUp() override { Context::Current().Init(); }
  void TearDown() override { Context::Current().Release(); }

  static Context& context() { return Context::Current(); }
  static Sequence& sequence() { return *context().GetCurrentSequence(); }
  static Sequence::Surface Frame(uint32_t width, uint32_t height, uint32_t bpc, const void* pixels = nullptr) {
    Sequence::Surface frame;
    frame.width = width;
    frame.height = height;
    frame.bpc = bpc;
    frame.pixels = pixels;
    return frame;
  }
  // The texture's texels as GL holds them, four bytes each.
  static std::vector<uint8_t> Texels(const Texture& texture) {
    // Sized for tight rows of width times height RGBA bytes; a pack alignment of 1 keeps GL from
    // padding rows beyond that, so the read exactly fills the vector.
    std::vector<uint8_t> texels(size_t(texture.width) * texture.height * 4);
    glBindTexture(GL_TEXTURE_2D, texture.glName);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    return texels;
  }

  GLTestContext gl;
};

TEST_F(SequenceTest, ResetMakesAndResizesTheRenderTarget) {
  // Before any Reset the sequence has no target and hands out the shared invalid sentinel.
  EXPECT_EQ(&sequence().GetRenderTarget(), &RenderTarget::invalid);
  context().CreateResource(RenderTarget::Factory::Tag);  // the script's own, taking the first handle

  sequence().Reset(Frame(8, 4, 8), 1.5);
  // Reset makes a new target on a fresh handle, because the resource created above already holds
  // one; the expected id is that next handle.
  EXPECT_EQ(sequence().renderTargetId, 0x03000002u);
  EXPECT_EQ(sequence().time, 1.5);
  EXPECT_EQ(sequence().outputWidth, 8u);
  EXPECT_EQ(sequence().outputHeight, 4u);
  RenderTarget& target = sequence().GetRenderTarget();
  ASSERT_TRUE(target.usable());
  EXPECT_EQ(target.width, 8u);
  EXPECT_EQ(target.height, 4u);
  const GLuint framebuffer = target.framebuffer;

  // A frame of the same size keeps the target's image, but nothing of the last frame: neither its
  // pixels nor what the script set on the texture. The framebuffer bound stays bound.
  const GLuint texture = target.glName;
  // Dirty the target by clearing it to a colour, changing its filter and binding another
  // framebuffer, so the next Reset has state to discard or keep.
  target.set(nullptr);
  glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  target.setParameter(GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  GLuint other = 0;
  glGenFramebuffers(1, &other);
  glBindFramebuffer(GL_FRAMEBUFFER, other);
  sequence().Reset(Frame(8, 4, 8), 1.75);
  EXPECT_EQ(target.glName, texture);
  EXPECT_EQ(target.framebuffer, framebuffer);
  GLint bound = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
  EXPECT_EQ(GLuint(bound), other);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &other);
  // The earlier clear colour is gone: every byte is zero.
  EXPECT_EQ(Texels(target), std::vector<uint8_t>(8 * 4 * 4, 0));
  GLint filter = 0;
  glBindTexture(GL_TEXTURE_2D, target.glName);
  glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &filter);
  // The script's GL_NEAREST is undone, back to linear filtering.
  EXPECT_EQ(filter, GL_LINEAR);

  // A new size and depth resize the same target in place, keeping the same handle, object and
  // framebuffer.
  sequence().Reset(Frame(16, 2, 32), 2.0);
  EXPECT_EQ(sequence().renderTargetId, 0x03000002u);
  EXPECT_EQ(&sequence().GetRenderTarget(), &target);
  EXPECT_EQ(target.framebuffer, framebuffer);
  EXPECT_EQ(target.width, 16u);
  EXPECT_EQ(target.height, 2u);
  EXPECT_EQ(target.bpc, 32u);
}

TEST_F(SequenceTest, AReleasedRenderTargetIsReplaced) {
  sequence().Reset(Frame(4, 4, 8), 0.0);
  const uint32_t first = sequence().renderTargetId;
  context().ReleaseResource(first);
  // Once its handle is released, the sequence no longer sees a target.
  EXPECT_EQ(&sequence().GetRenderTarget(), &RenderTarget::invalid);
  context().CreateResource(RenderTarget::Factory::Tag);  // takes the freed handle

  // The freed handle now belongs to another resource, so Reset must make a new target rather than
  // reuse it.
  sequence().Reset(Frame(4, 4, 8), 0.0);
  EXPECT_EQ(sequence().renderTargetId, 0x03000002u);
  EXPECT_TRUE(sequence().GetRenderTarget().usable());
}

TEST_F(SequenceTest, InputTextureNeedsPixels) {
  // With neither pixels nor owned data there is nothing to upload, so no input texture is made and
  // the id stays 0.
  sequence().ResetInputTexture(Frame(2, 2, 8));
  EXPECT_EQ(sequence().inputTextureId, 0u);
}

TEST_F(SequenceTest, InputUploadPrefersOwnedBytes) {
  const std::vector<uint8_t> borrowed(2 * 4, 9);
  Sequence::Surface frame = Frame(2, 1, 8, borrowed.data());
  // The owned bytes differ from the borrowed ones, which are all 9, so the texels show which
  // source was uploaded.
  frame.data = {1, 2, 3, 4, 5, 6, 7, 8};
  sequence().ResetInputTexture(frame);
  ASSERT_EQ(sequence().inputTextureId, 0x04000001u);
  const Texture& texture = context().GetResource<Texture>(0x04000001u);
  EXPECT_EQ(Texels(texture), frame.data);

  // A borrowed frame with padded rows: only the pixels arrive.
  const std::vector<uint8_t> padded = {10, 11, 12, 13, 0xEE, 0xEE, 0xEE, 0xEE, 20, 21, 22, 23, 0xEE, 0xEE, 0xEE, 0xEE};
  Sequence::Surface rows = Frame(1, 2, 8, padded.data());
  // rowBytes of 8 for a one-pixel row of 4 bytes, so the 0xEE filler after each pixel must be
  // skipped.
  rows.rowBytes = 8;
  sequence().ResetInputTexture(rows);
  // A second upload keeps the same input texture handle.
  EXPECT_EQ(sequence().inputTextureId, 0x04000001u);
  EXPECT_EQ(Texels(texture), (std::vector<uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
}

TEST_F(SequenceTest, AReleasedInputTextureIsReplacedAndFilled) {
  const std::vector<uint8_t> pixels = {1, 2, 3, 4};
  sequence().ResetInputTexture(Frame(1, 1, 8, pixels.data()));
  context().ReleaseResource(sequence().inputTextureId);
  // The new texture takes the released handle, so the next upload must make its own texture on
  // another handle.
  context().CreateResource(Texture::Factory::Tag);  // takes the freed handle

  const std::vector<uint8_t> next = {5, 6, 7, 8};
  sequence().ResetInputTexture(Frame(1, 1, 8, next.data()));
  EXPECT_EQ(sequence().inputTextureId, 0x04000002u);
  EXPECT_EQ(Texels(context().GetResource<Texture>(0x04000002u)), next);
  // The upload must not have landed in the shared invalid texture, which stays empty.
  EXPECT_EQ(Texture::invalid.glName, 0u);
  EXPECT_EQ(Texture::invalid.width, 0u);
}

TEST_F(SequenceTest, RowsShorterThanThePixelsAreNotRead) {
  // Exactly the bytes the rows span: a reader trusting the width would run past them.
  std::vector<uint8_t> pixels(2 * 4, 7);
  Sequence::Surface frame = Frame(2, 2, 8, pixels.data());
  // Rows 4 bytes apart cannot hold two 4-byte pixels, and a negative step would read before the
  // start of the buffer; neither frame may be read.
  frame.rowBytes = 4;
  sequence().ResetInputTexture(frame);
  frame.rowBytes = -8;
  sequence().ResetInputTexture(frame);
  const Texture& texture = context().GetResource<Texture>(sequence().inputTextureId);
  // Passes only if no 7 reached the texture, including when there are no texels at all.
  for (uint8_t texel : Texels(texture)) EXPECT_NE(texel, 7);
}

}  // namespace
}  // namespace velmora::test
