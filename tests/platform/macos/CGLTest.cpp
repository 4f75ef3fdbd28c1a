// The CGL stand-in over EGL: pixel formats, contexts, the current context, and the test knobs
// that simulate a machine without a renderer or without contexts.
#include "GL.h"
#include "TestSupport.h"

#include <OpenGL/OpenGL.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>

namespace {

// Asks only for acceleration; the list ends with a zero attribute.
const CGLPixelFormatAttribute accelerated[] = {kCGLPFAAccelerated, CGLPixelFormatAttribute(0)};

// Checks that the reported count agrees with the result: 1 when a format comes back, 0 when none
// does.
CGLPixelFormatObj choose() {
  CGLPixelFormatObj format = nullptr;
  GLint count = 0;
  EXPECT_EQ(CGLChoosePixelFormat(accelerated, &format, &count), kCGLNoError);
  EXPECT_EQ(count, format ? 1 : 0);
  return format;
}

// The pixel format is destroyed right after the context is made, and the tests go on using the
// context without it.
CGLContextObj create(CGLContextObj share = nullptr) {
  CGLPixelFormatObj format = choose();
  CGLContextObj context = nullptr;
  EXPECT_EQ(CGLCreateContext(format, share, &context), kCGLNoError);
  CGLDestroyPixelFormat(format);
  return context;
}

// The test expects no context to be current at its start.
TEST(CGL, ContextsBecomeCurrentAndOfferTheCompatibilityProfile) {
  CGLContextObj context = create();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  ASSERT_EQ(CGLSetCurrentContext(context), kCGLNoError);
  EXPECT_EQ(CGLGetCurrentContext(), context);

  // The compatibility profile: fixed-function matrices and display lists, which the engine's
  // quads and glyphs need.
  GLint major = 0, minor = 0, profile = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Versions are compared as major * 10 + minor, so 2.1 is 21 and 4.1 is 41. The profile mask is
  // queried only from 3.2 on.
  EXPECT_GE(major * 10 + minor, 21);
  if (major * 10 + minor >= 32) {
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT);
  }
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  GLuint list = glGenLists(1);
  EXPECT_NE(list, 0u);
  glDeleteLists(list, 1);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

  EXPECT_EQ(CGLSetCurrentContext(nullptr), kCGLNoError);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  EXPECT_EQ(CGLSetCurrentContext(nullptr), kCGLNoError);  // nothing current: still fine
  EXPECT_EQ(CGLDestroyContext(context), kCGLNoError);
}

// Destroying the context that is current also leaves no context current.
TEST(CGL, DestroyingTheCurrentContextLeavesNoneCurrent) {
  CGLContextObj context = create();
  ASSERT_EQ(CGLSetCurrentContext(context), kCGLNoError);
  EXPECT_EQ(CGLDestroyContext(context), kCGLNoError);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
}

TEST(CGL, SharedContextsSeeEachOthersTextures) {
  CGLContextObj first = create();
  CGLContextObj second = create(first);
  ASSERT_NE(second, nullptr);
  CGLSetCurrentContext(first);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // Finishes the upload in the first context before switching, so the second context checks a
  // completed texture name.
  glFinish();
  CGLSetCurrentContext(second);
  EXPECT_TRUE(glIsTexture(texture));
  CGLSetCurrentContext(nullptr);
  CGLDestroyContext(second);
  CGLDestroyContext(first);
}

TEST(CGL, BadArgumentsAreErrorsNotCrashes) {
  const CGLPixelFormatAttribute unknown[] = {kCGLPFAAccelerated, CGLPixelFormatAttribute(99),
                                             CGLPixelFormatAttribute(0)};
  // The outputs are preset to 1 and 7 so the test can see that a failing call resets them to null
  // and 0.
  CGLPixelFormatObj format = reinterpret_cast<CGLPixelFormatObj>(1);
  GLint count = 7;
  EXPECT_EQ(CGLChoosePixelFormat(unknown, &format, &count), kCGLBadAttribute);
  EXPECT_EQ(format, nullptr);
  EXPECT_EQ(count, 0);
  // A null output pointer is reported as a bad attribute rather than written through.
  EXPECT_EQ(CGLChoosePixelFormat(accelerated, nullptr, &count), kCGLBadAttribute);

  CGLContextObj context = reinterpret_cast<CGLContextObj>(1);
  EXPECT_EQ(CGLCreateContext(nullptr, nullptr, &context), kCGLBadPixelFormat);
  EXPECT_EQ(context, nullptr);
  EXPECT_EQ(CGLDestroyContext(nullptr), kCGLBadContext);
  // A null pixel format can be destroyed without error, while a null context cannot.
  EXPECT_EQ(CGLDestroyPixelFormat(nullptr), kCGLNoError);
}

struct KnobCase {
  const char* variable;
  bool format;  // whether a pixel format is still found
};

std::ostream& operator<<(std::ostream& out, const KnobCase& c) { return out << c.variable; }

class CGLKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(CGLKnob, SimulatesAMachineThatCannotRender) {
  // With NO_RENDERER set, no format is found and the count is 0. With NO_CONTEXT set, a format is
  // found but creating a context fails and nulls the output.
  setenv(GetParam().variable, "1", 1);
  CGLPixelFormatObj format = nullptr;
  GLint count = -1;
  EXPECT_EQ(CGLChoosePixelFormat(accelerated, &format, &count), kCGLNoError);
  EXPECT_EQ(format != nullptr, GetParam().format);
  EXPECT_EQ(count, GetParam().format ? 1 : 0);
  if (format) {
    CGLContextObj context = reinterpret_cast<CGLContextObj>(1);
    EXPECT_NE(CGLCreateContext(format, nullptr, &context), kCGLNoError);
    EXPECT_EQ(context, nullptr);
    CGLDestroyPixelFormat(format);
  }
  // "0" switches a knob off again.
  setenv(GetParam().variable, "0", 1);
  // After the knob is set to "0", context creation succeeds again within the same run.
  CGLContextObj context = create();
  EXPECT_NE(context, nullptr);
  CGLDestroyContext(context);
}

// Skipping the 12-character prefix "VELMORA_CGL_" names the cases NO_RENDERER and NO_CONTEXT.
INSTANTIATE_TEST_SUITE_P(Knobs, CGLKnob,
                         ::testing::Values(KnobCase{"VELMORA_CGL_NO_RENDERER", false},
                                           KnobCase{"VELMORA_CGL_NO_CONTEXT", true}),
                         [](const auto& info) { return std::string(info.param.variable + 12); });

}  // namespace
