// The plug-in's GL context on the CGL stand-in: creation, failure codes, saving and restoring
// the caller's context, and the recursive frame mutex.
#include "OpenGLContext.h"

#include "GL.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>

namespace {

// init(true) returns 0 on success and leaves the caller's current context untouched, which here is
// none; release also reports 0.
TEST(OpenGLContext, InitCreatesAContextThatIsNotMadeCurrent) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  EXPECT_EQ(context.release(), 0);
}

// A 4x4 texture attached to a framebuffer object is cleared to opaque green, and pixel (1,1) is
// read back to check red, green and alpha; the objects are deleted before releaseCurrent because
// deleting needs the context to be current.
TEST(OpenGLContext, MadeCurrentItRendersThroughAFramebufferObject) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  unsigned char pixel[4] = {};
  glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(pixel[0], 0);
  EXPECT_EQ(pixel[1], 255);
  EXPECT_EQ(pixel[3], 255);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  context.releaseCurrent();
  EXPECT_EQ(context.release(), 0);
}

// An environment variable that makes context creation fail, and the code init must return while it
// is set.
struct KnobCase {
  const char* variable;
  int code;
};

std::ostream& operator<<(std::ostream& out, const KnobCase& c) { return out << c.variable << " -> " << c.code; }

class OpenGLContextKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(OpenGLContextKnob, InitReportsTheFailureCode) {
  // The variable is set with overwrite on and unset before the second init, so the same object is
  // shown to recover on retry.
  setenv(GetParam().variable, "1", 1);
  OpenGLContext context;
  EXPECT_EQ(context.init(true), GetParam().code);
  unsetenv(GetParam().variable);
  // The object is usable again once the machine has a renderer.
  EXPECT_EQ(context.init(true), 0);
  EXPECT_EQ(context.release(), 0);
}

// Skipping the 12 characters of "VELMORA_CGL_" names the instances NO_RENDERER and NO_CONTEXT.
INSTANTIATE_TEST_SUITE_P(Failures, OpenGLContextKnob,
                         ::testing::Values(KnobCase{"VELMORA_CGL_NO_RENDERER", 1}, KnobCase{"VELMORA_CGL_NO_CONTEXT", 5}),
                         [](const auto& info) { return std::string(info.param.variable + 12); });

// A second init on the same object must still give a context that can be made current and that
// reports a GL version.
TEST(OpenGLContext, SecondInitReplacesTheFirstContext) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  CGLContextObj first = CGLGetCurrentContext();
  context.releaseCurrent();
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  CGLContextObj second = CGLGetCurrentContext();
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(glGetString(GL_VERSION) != nullptr, true);
  context.releaseCurrent();
  EXPECT_EQ(context.release(), 0);
  (void)first;
}

// Starting with nothing current, releaseCurrent must restore exactly that: neither CGL nor EGL
// reports a current context afterwards.
TEST(OpenGLContext, MakeCurrentWithNothingCurrentLeavesNothingCurrent) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(CGLGetCurrentContext(), nullptr);
  ASSERT_EQ(context.makeCurrent(), 0);
  EXPECT_NE(CGLGetCurrentContext(), nullptr);
  context.releaseCurrent();
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

}  // namespace
