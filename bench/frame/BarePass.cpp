/*
 * Runs one fragment-shader pass over a host frame on an EGL context of its own, with no window.
 * The constructor opens a surfaceless display, creates a compatibility-profile context, builds the
 * program and creates the texture, target, framebuffer and pack-buffer objects, then releases the
 * context. Each run makes the context current and lets prepare reallocate storage only when the
 * size or depth changes. It then uploads the pixels, draws a full-frame quad into the target,
 * reads the result back through the pack buffer and releases the context again. The destructor
 * makes the context current once more to delete those objects.
 */
#include "BarePass.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstring>

namespace {

// The framework's vertex shader, and its pass-through fragment shader as it compiles it: behind
// the preamble, with the sampling call and the output reordered for host-order pixels.
const char* const VertexShader =
    "void main() { gl_Position = gl_Vertex; gl_TexCoord[0] = gl_MultiTexCoord0; gl_TexCoord[1] = "
    "gl_MultiTexCoord1; gl_TexCoord[2] = gl_MultiTexCoord2; gl_TexCoord[3] = gl_MultiTexCoord3; gl_FrontColor = "
    "gl_Color; }";
const char* const FragmentShader =
    "#define SWIZZLE gbar\n#define KORRIN 1\n"
    "vec4 repl_texture2D(sampler2D a,vec2 b) { return texture2D(a,b).SWIZZLE; }\n"
    "uniform sampler2D sInput0;\n"
    "void repl_main() { gl_FragColor = repl_texture2D(sInput0, gl_TexCoord[0].xy); }\n"
    "void main() { repl_main(); gl_FragColor = gl_FragColor.argb; }";

// 8 bits upload as unsigned bytes, 16 as unsigned shorts and any other depth as floats. Storage is
// 8-bit RGBA only at 8 bits, so 16-bit frames land in float storage.
GLenum TypeOf(unsigned bpc) { return bpc == 8 ? GL_UNSIGNED_BYTE : bpc == 16 ? GL_UNSIGNED_SHORT : GL_FLOAT; }
GLint FormatOf(unsigned bpc) { return bpc == 8 ? GL_RGBA : GL_RGBA32F; }

// Returns the shader object, or 0 when compilation fails; the constructor turns a 0 into its error
// text.
GLuint Compile(GLenum kind, const char* source) {
  GLuint shader = glCreateShader(kind);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  return ok ? shader : 0;
}

}  // namespace

BarePass::BarePass() {
  // The extension entry point is looked up at run time. Without it the display stays
  // EGL_NO_DISPLAY and construction stops with an error.
  auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  EGLDisplay d = getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
  EGLint major = 0, minor = 0;
  if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) {
    why = "no EGL display";
    return;
  }
  eglBindAPI(EGL_OPENGL_API);
  // Version 2.1 in the compatibility profile keeps glBegin/glEnd and the fixed-function built-ins
  // the vertex shader reads, such as gl_Vertex and gl_MultiTexCoord0.
  const EGLint attribs[] = {EGL_CONTEXT_MAJOR_VERSION,
                            2,
                            EGL_CONTEXT_MINOR_VERSION,
                            1,
                            EGL_CONTEXT_OPENGL_PROFILE_MASK,
                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                            EGL_NONE};
  // The context has no config and is made current with no surfaces, so every draw must go into the
  // framebuffer object that prepare attaches.
  EGLContext c = eglCreateContext(d, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attribs);
  if (c == EGL_NO_CONTEXT || !eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, c)) {
    why = "no EGL context";
    return;
  }
  // These are stored only once both calls succeed. A null context is what run and the destructor
  // test to do nothing.
  display = d;
  context = c;
  GLuint vs = Compile(GL_VERTEX_SHADER, VertexShader), fs = Compile(GL_FRAGMENT_SHADER, FragmentShader);
  program = glCreateProgram();
  glAttachShader(program, vs);
  glAttachShader(program, fs);
  glLinkProgram(program);
  GLint linked = 0;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  // A compile or link failure only sets why. Construction goes on and context stays set, so the
  // destructor still deletes the objects made below.
  if (!vs || !fs || !linked) why = "the pass does not compile";
  glGenTextures(1, &texture);
  glGenTextures(1, &target);
  glGenFramebuffers(1, &framebuffer);
  glGenBuffers(1, &pack);
  // The context is released so that it is current only inside run and the destructor.
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

BarePass::~BarePass() {
  if (!context) return;
  EGLDisplay d = static_cast<EGLDisplay>(display);
  // GL deletions act on the current context, so it is made current first.
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
  glDeleteBuffers(1, &pack);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &target);
  glDeleteTextures(1, &texture);
  glDeleteProgram(program);
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  eglDestroyContext(d, static_cast<EGLContext>(context));
}

void BarePass::prepare(unsigned w, unsigned h, unsigned depth) {
  // Storage is reallocated only when width, height or depth changes, so a run of same-sized frames
  // pays for it once.
  if (w == width && h == height && depth == bpc) return;
  width = w;
  height = h;
  bpc = depth;
  // What a program that renders frame after frame of one size makes once: the input texture's
  // storage, the target with its framebuffer, the read-back buffer, the sampler's binding.
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, FormatOf(bpc), GLsizei(w), GLsizei(h), 0, GL_RGBA, TypeOf(bpc), nullptr);
  glBindTexture(GL_TEXTURE_2D, target);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexImage2D(GL_TEXTURE_2D, 0, FormatOf(bpc), GLsizei(w), GLsizei(h), 0, GL_RGBA, TypeOf(bpc), nullptr);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  // The size is one byte per channel at 8 bits, two at 16 and four at 32. For 1920x1080 that is
  // 1920·1080·4·1 = 8,294,400 bytes at 8 bits, and four times that at 32.
  glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(size_t(w) * h * 4 * (depth / 8)), nullptr, GL_STREAM_READ);
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  glUseProgram(program);
  // The program and the sampler's unit stay bound in the context, so the uniform is set once per
  // reallocation.
  glUniform1i(glGetUniformLocation(program, "sInput0"), 0);
}

void BarePass::run(const uint8_t* pixels, size_t rowBytes, unsigned w, unsigned h, unsigned depth, uint8_t* out,
                   size_t outRowBytes) {
  if (!context) return;
  EGLDisplay d = static_cast<EGLDisplay>(display);
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(context));
  prepare(w, h, depth);
  const size_t channel = depth / 8;

  // Upload into the storage made once.
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Row length counts pixels, not bytes. For example, rowBytes 7680 at 8 bits gives 7680 / 1 / 4 =
  // 1920, so padded host rows upload without repacking.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(rowBytes / channel / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(w), GLsizei(h), GL_RGBA, TypeOf(depth), pixels);

  // One pass over the frame, flipped so that the host's top row stays on top.
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glViewport(0, 0, GLsizei(w), GLsizei(h));
  glUseProgram(program);
  glBegin(GL_QUADS);
  // Host row 0 is uploaded at t = 0, and the bottom vertices sample t = 1. The framebuffer's top
  // therefore holds host row 0, and its bottom row, read first, holds the host's last row.
  glTexCoord2i(0, 1);
  glVertex3i(-1, -1, 0);
  glTexCoord2i(1, 1);
  glVertex3i(1, -1, 0);
  glTexCoord2i(1, 0);
  glVertex3i(1, 1, 0);
  glTexCoord2i(0, 0);
  glVertex3i(-1, 1, 0);
  glEnd();

  // Read-back through the pixel-pack buffer, rows copied bottom-up into the caller's.
  const size_t packed = size_t(w) * 4 * channel;
  glBindBuffer(GL_PIXEL_PACK_BUFFER, pack);
  glReadBuffer(GL_COLOR_ATTACHMENT0);
  glReadPixels(0, 0, GLsizei(w), GLsizei(h), GL_RGBA, TypeOf(depth), nullptr);
  // If mapping fails, out is left untouched.
  if (auto* result = static_cast<const uint8_t*>(glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY))) {
    for (unsigned r = 0; r < h; ++r)
      std::memcpy(out + size_t(h - 1 - r) * outRowBytes, result + size_t(r) * packed, packed);
    glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
  }
  glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  eglMakeCurrent(d, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}
