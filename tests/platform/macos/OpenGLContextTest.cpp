// The plug-in's GL context on the CGL stand-in: creation, failure codes, saving and restoring
// the caller's context, and the recursive frame mutex.
#include "OpenGLContext.h"
#include "ParamNames.h"

#include "GL.h"
#include "TestSupport.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <ostream>

namespace {

// `init(true)` returns 0 and must leave the current CGL context as it found it; with nothing
// current before the call, nothing is current after it.
TEST(OpenGLContext, InitCreatesAContextThatIsNotMadeCurrent) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
  EXPECT_EQ(context.release(), 0);
}

// Draws into a 4x4 RGBA8 texture bound as colour attachment 0 of a framebuffer object. Clearing to
// green and reading back pixel (1,1) should give red 0, green 255 and alpha 255; blue is not
// checked.
TEST(OpenGLContext, MadeCurrentItRendersThroughAFramebufferObject) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  GLuint texture = 0, framebuffer = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The null data pointer allocates the texture's storage without filling it; the clear below
  // writes every pixel.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  // If the attachment is incomplete, the clear and the read would give undefined pixels, so the
  // test stops here instead of checking colours.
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

// Pairs an environment variable that makes context creation fail with the code `init` must return
// while that variable is set.
struct KnobCase {
  const char* variable;
  int code;
};

// Lets gtest print a failing case as "VARIABLE -> code" rather than as raw bytes.
std::ostream& operator<<(std::ostream& out, const KnobCase& c) { return out << c.variable << " -> " << c.code; }

class OpenGLContextKnob : public ::testing::TestWithParam<KnobCase> {};

TEST_P(OpenGLContextKnob, InitReportsTheFailureCode) {
  // Overwrite is 1, so a value an earlier test left behind is replaced rather than kept.
  setenv(GetParam().variable, "1", 1);
  OpenGLContext context;
  // For example, `VELMORA_CGL_NO_RENDERER` gives 1 and `VELMORA_CGL_NO_CONTEXT` gives 5.
  EXPECT_EQ(context.init(true), GetParam().code);
  // EXPECT rather than ASSERT on the line above, so this unset still runs after a failed check; an
  // ASSERT would return early and leave the variable set for every later test.
  unsetenv(GetParam().variable);
  // The object is usable again once the machine has a renderer.
  EXPECT_EQ(context.init(true), 0);
  EXPECT_EQ(context.release(), 0);
}

// `variable + 12` skips the 12 characters of "VELMORA_CGL_", so the test names become
// "NO_RENDERER" and "NO_CONTEXT".
INSTANTIATE_TEST_SUITE_P(Failures, OpenGLContextKnob,
                         ::testing::Values(KnobCase{"VELMORA_CGL_NO_RENDERER", 1},
                                           KnobCase{"VELMORA_CGL_NO_CONTEXT", 5}),
                         [](const auto& info) { return std::string(info.param.variable + 12); });

// Records the EGL display and context while the first context is current, so that after the second
// init the old handle can be probed directly.
TEST(OpenGLContext, SecondInitDestroysTheFirstContextAndMakesANewOne) {
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  const EGLDisplay display = eglGetCurrentDisplay();
  const EGLContext first = eglGetCurrentContext();
  context.releaseCurrent();

  ASSERT_EQ(context.init(true), 0);
  EGLint value = 0;
  // EGL reports failure when queried about a context handle that has been destroyed, which shows
  // the second init did not keep the first context.
  EXPECT_FALSE(eglQueryContext(display, first, EGL_CONFIG_ID, &value));  // no longer exists
  ASSERT_EQ(context.makeCurrent(), 0);
  EXPECT_NE(eglGetCurrentContext(), EGL_NO_CONTEXT);
  // A non-null version string shows the new context answers GL calls once it is current.
  EXPECT_NE(glGetString(GL_VERSION), nullptr);
  context.releaseCurrent();
  EXPECT_EQ(context.release(), 0);
}

// `host` must already be current when it is constructed, since the first check after init compares
// the current context against it.
TEST(OpenGLContext, MakeCurrentRestoresTheCallersCGLContext) {
  velmora::test::GLTestContext host;
  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  EXPECT_EQ(CGLGetCurrentContext(), host.context());  // init leaves the caller's context alone
  ASSERT_EQ(context.makeCurrent(), 0);
  EXPECT_NE(CGLGetCurrentContext(), host.context());
  context.releaseCurrent();
  // `releaseCurrent` switches back to whatever was current when `makeCurrent` ran, here the host's
  // context.
  EXPECT_EQ(CGLGetCurrentContext(), host.context());
  // Releasing the plug-in's context makes no context current at all.
  EXPECT_EQ(context.release(), 0);
  EXPECT_EQ(CGLGetCurrentContext(), nullptr);
}

// The counterpart of the previous test: with nothing current beforehand, `releaseCurrent` must
// clear both the CGL view and the EGL view rather than leave the plug-in's context current.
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

// A context that a host made current through EGL itself, with or without a surface of its own.
struct ForeignCase {
  // Used for the test name and for printing a failing case.
  const char* name;
  // The EGL client API the host's context is created for and bound to.
  EGLenum api;
  // Whether the host gets an 8x8 pbuffer, or is made current with `EGL_NO_SURFACE`.
  bool pbuffer;
};

std::ostream& operator<<(std::ostream& out, const ForeignCase& c) { return out << c.name; }

class ForeignContext {
public:
  // Looks up the extension entry point at run time, opens the surfaceless display, and takes the
  // first config that supports pbuffers, the chosen API and 8-bit red. GLES contexts ask for
  // client version 2. No return value is checked here; the test asserts on `context` and `surface`
  // instead.
  explicit ForeignContext(const ForeignCase& c) : api(c.api) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    eglInitialize(display, nullptr, nullptr);
    EGLint renderable = api == EGL_OPENGL_API ? EGL_OPENGL_BIT : EGL_OPENGL_ES2_BIT;
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, renderable, EGL_RED_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    eglChooseConfig(display, configAttributes, &config, 1, &count);
    if (c.pbuffer) {
      const EGLint size[] = {EGL_WIDTH, 8, EGL_HEIGHT, 8, EGL_NONE};
      surface = eglCreatePbufferSurface(display, config, size);
    }
    // The API must be bound before `eglCreateContext`, because EGL creates the context for the API
    // bound on the calling thread.
    eglBindAPI(api);
    const EGLint es2[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, api == EGL_OPENGL_ES_API ? es2 : nullptr);
  }
  ~ForeignContext() {
    // Unbinding first makes the destroy calls below take effect at once; EGL only marks a context
    // that is still current for deletion.
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    // The display is shared with the stand-in: it is never terminated.
  }
  bool makeCurrent() {
    // EGL makes the context current for the thread's bound API, and the plug-in's context may have
    // bound a different one, so the host's API is bound again first.
    eglBindAPI(api);
    return eglMakeCurrent(display, surface, surface, context);
  }

  EGLenum api;
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
};

class ForeignCurrentContext : public ::testing::TestWithParam<ForeignCase> {};

// A context made current through EGL directly must appear to CGL as one stable, non-null handle
// that CGL refuses to destroy. After the plug-in's context has been current with the frame lock
// held, the host's context, both surfaces and its bound API must all be back.
TEST_P(ForeignCurrentContext, IsReportedAndRestoredWithItsSurfaces) {
  ForeignContext host(GetParam());
  ASSERT_NE(host.context, EGL_NO_CONTEXT);
  // Confirms the case's surface choice took effect before anything else is checked.
  ASSERT_EQ(host.surface != EGL_NO_SURFACE, GetParam().pbuffer);
  ASSERT_TRUE(host.makeCurrent());

  CGLContextObj seen = CGLGetCurrentContext();
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(CGLGetCurrentContext(), seen);             // one wrapper per foreign context
  EXPECT_EQ(CGLDestroyContext(seen), kCGLBadContext);  // never ours to destroy

  OpenGLContext context;
  ASSERT_EQ(context.init(true), 0);
  ASSERT_EQ(context.makeCurrent(), 0);
  ASSERT_TRUE(context.lockFrame());
  EXPECT_NE(eglGetCurrentContext(), host.context);
  // While the plug-in's context is current, desktop GL is bound even when the host had bound GLES.
  EXPECT_EQ(eglQueryAPI(), EGLenum(EGL_OPENGL_API));
  context.releaseFrame();
  context.releaseCurrent();

  EXPECT_EQ(eglGetCurrentContext(), host.context);
  EXPECT_EQ(eglGetCurrentSurface(EGL_DRAW), host.surface);
  EXPECT_EQ(eglGetCurrentSurface(EGL_READ), host.surface);
  EXPECT_EQ(eglQueryAPI(), host.api);
  // Only a pbuffer host has a framebuffer to clear and read; pixel (2,2) lies inside its 8x8
  // surface.
  if (GetParam().pbuffer) {
    // The host's own framebuffer works again.
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    EXPECT_EQ(pixel[1], 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, ForeignCurrentContext,
                         ::testing::Values(ForeignCase{"DesktopGLWithoutSurface", EGL_OPENGL_API, false},
                                           ForeignCase{"DesktopGLWithPbuffer", EGL_OPENGL_API, true},
                                           ForeignCase{"GLESWithPbuffer", EGL_OPENGL_ES_API, true}),
                         velmora::test::NamedBy(&ForeignCase::name));

// The frame mutex is recursive: two locks from one thread both succeed and need two releases.
// After the first release the worker's `lockFrame` still blocks, so `wait_for` times out; the
// second release lets it in and `get()` returns true.
TEST(OpenGLContextFrame, NestedLocksOnOneThreadAndTheMutexIsFreeOnlyAfterTwoReleases) {
  OpenGLContext context;
  ASSERT_TRUE(context.lockFrame());
  ASSERT_TRUE(context.lockFrame());
  context.releaseFrame();

  // Another thread must wait for the second release. A correct mutex never lets it in early,
  // however slow the machine; the wait only bounds how long the test looks.
  auto other = std::async(std::launch::async, [&context] {
    // The worker releases what it took, so the mutex is free again before `context` is destroyed.
    bool locked = context.lockFrame();
    if (locked) context.releaseFrame();
    return locked;
  });
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  context.releaseFrame();
  EXPECT_TRUE(other.get());
}

// Called on an object that was never initialised; the test passes as long as none of these calls
// fails or crashes.
TEST(OpenGLContextFrame, TheFrameLockNeedsNoGLContext) {
  OpenGLContext context;
  EXPECT_TRUE(context.lockFrame());
  context.releaseFrame();
  context.flip();
}

}  // namespace
