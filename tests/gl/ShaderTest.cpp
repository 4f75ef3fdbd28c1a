/*
 * Drives a Shader from GLSL text through begin, render and end into a RenderTarget, then reads the
 * target back as floats to see what reached each pixel. The tests cover colour order, texture
 * sampling, uniform records and values, sampler units, texture coordinates, viewports, error logs,
 * reload, empty loads and release. Each test opens a GLTestContext before making any GL object.
 * The draw helper sets the target before begin, and tests write uniform values into the shader's
 * records before the draw that uses them.
 */
#include "RenderTarget.h"
#include "Shader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

using velmora::test::GLTestContext;

namespace {

// Copies width x height x 4 floats from the grab into a new vector, so a 2 x 2 target gives 16
// floats. A null grab leaves every value zero, and grabEnd still receives the pointer. The copy
// assumes a 32-bit target, which every test that reads back makes.
std::vector<float> readBack(RenderTarget& target) {
  const void* pixels = target.grabBegin();
  std::vector<float> out(size_t(target.width) * target.height * 4);
  if (pixels) std::memcpy(out.data(), pixels, out.size() * sizeof(float));
  target.grabEnd(pixels);
  return out;
}

// The four floats of pixel (x, y) start at (y x width + x) x 4; in a 2-wide target, pixel (1, 1)
// starts at float 12.
std::vector<float> pixelAt(const std::vector<float>& pixels, unsigned width, unsigned x, unsigned y) {
  auto at = pixels.begin() + (size_t(y) * width + x) * 4;
  return std::vector<float>(at, at + 4);
}

// A failed begin returns from this helper only, so the calling test goes on and its pixel checks
// fail as well.
void draw(Shader& shader, RenderTarget& target, bool flip = false, const Vector4* rect = nullptr) {
  target.set(rect);
  ASSERT_TRUE(shader.begin());
  shader.render(flip);
  shader.end();
}

// Uses EXPECT rather than ASSERT because the function must return a reference. A missing name
// still yields a record, of UNKNOWN type as the check on "nothing" shows, so writing to it does
// not crash.
Parameter& uniform(Shader& shader, const char* name) {
  int index = shader.getParamLocation(name);
  EXPECT_GE(index, 0) << name;
  return shader.getParameterInfo(name);
}

TEST(Shader, WritesColoursInHostOrder) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("plain", "void main() { gl_FragColor = vec4(0.1, 0.2, 0.3, 0.4); }")) << shader.error;
  EXPECT_EQ(shader.error, "");
  // The narrow name comes back as a wide string, and path stays empty because the source was given
  // as text.
  EXPECT_EQ(shader.name, L"plain");
  EXPECT_TRUE(shader.path.empty());
  RenderTarget target;
  ASSERT_TRUE(target.init(2, 2, 32));
  draw(shader, target);
  // The shader writes R, G, B, A = 0.1, 0.2, 0.3, 0.4, and the target holds them alpha first.
  const std::vector<float> argb = {0.4f, 0.1f, 0.2f, 0.3f};
  // Each pass reads the whole target again; i = 3 checks pixel (1, 1).
  for (unsigned i = 0; i < 4; ++i) EXPECT_EQ(pixelAt(readBack(target), 2, i % 2, i / 2), argb);
}

// A texel stored A, R, G, B reaches the shader as R, G, B, A, whichever way it was uploaded.
TEST(Shader, SamplesTexturesAsRGBA) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(
      shader.init("sample",
                  "uniform sampler2D image;\n"
                  "void main() { vec4 c = texture2D(image, vec2(0.5)); gl_FragColor = vec4(c.r, c.g, c.b, c.a); }"))
      << shader.error;
  RenderTarget target;
  ASSERT_TRUE(target.init(1, 1, 32));

  Texture host;  // host order
  ASSERT_TRUE(host.init(1, 1, 32, true));
  const float argb[4] = {0.8f, 0.1f, 0.2f, 0.3f};
  // Row bytes 16 are one pixel of four 32-bit floats; the true flag marks this data as A, R, G, B,
  // and the false flag in the second upload marks R, G, B, A.
  ASSERT_TRUE(host.grabPixels(argb, 1, 1, 32, 16, true, false));
  // The sampler's value holds the texture's GL name; the unit it lands on is chosen at draw time,
  // as the sampler unit test shows.
  uniform(shader, "image").value.i[0] = int32_t(host.glName);
  draw(shader, target);
  // The shader passes c through unchanged, so it sees (0.1, 0.2, 0.3, 0.8) as R, G, B, A and the
  // target stores (0.8, 0.1, 0.2, 0.3).
  EXPECT_EQ(readBack(target), (std::vector<float>{0.8f, 0.1f, 0.2f, 0.3f}));

  Texture decoded;  // R, G, B, A as image files decode
  ASSERT_TRUE(decoded.init(1, 1, 32, true));
  const float rgba[4] = {0.1f, 0.2f, 0.3f, 0.8f};
  ASSERT_TRUE(decoded.grabPixels(rgba, 1, 1, 32, 16, false, false));
  uniform(shader, "image").value.i[0] = int32_t(decoded.glName);
  draw(shader, target);
  EXPECT_EQ(readBack(target), (std::vector<float>{0.8f, 0.1f, 0.2f, 0.3f}));
}

TEST(Shader, GathersUniformTypesAndHiddenFlags) {
  GLTestContext gl;
  Shader shader;
  // Every uniform feeds the output because GL may drop unused uniforms from a program, and the
  // count check below would then fail.
  ASSERT_TRUE(
      shader.init("uniforms",
                  "uniform float amount; uniform vec2 centre; uniform vec3 tint; uniform vec4 colour;\n"
                  "uniform int mode; uniform bool on; uniform sampler2D sInput0; uniform mat4 m;\n"
                  "uniform float weights[2]; uniform ivec2 cells; uniform float time; uniform vec2 resolution;\n"
                  "uniform float _height_; uniform vec4 my_s_TextureThing; uniform float timeScale;\n"
                  "void main() { gl_FragColor = vec4(amount + centre.x + tint.x + colour.x + float(mode) +\n"
                  " (on ? 1.0 : 0.0) + texture2D(sInput0, vec2(0.0)).x + m[0][0] + weights[0] + weights[1] +\n"
                  " float(cells.x) + time + resolution.x + _height_ + my_s_TextureThing.x + timeScale); }"))
      << shader.error;
  EXPECT_EQ(shader.error, "");
  struct Expected {
    uint32_t type;
    uint32_t flags;
    int arraySize;
  };
  // By GLSL type: float is FLOAT, vec2 POINT2D, vec3 POINT, vec4 COLOR, int POPUP, bool BOOL and
  // sampler2D LAYER; mat4, ivec2 and the float array are UNKNOWN. Hidden falls on the sampler,
  // time, resolution, _height_ and my_s_TextureThing but not on timeScale, so a name that merely
  // begins with time stays visible.
  const std::map<std::string, Expected> expected = {
      {"amount", {Parameter::FLOAT, 0, 1}},
      {"centre", {Parameter::POINT2D, 0, 1}},
      {"tint", {Parameter::POINT, 0, 1}},
      {"colour", {Parameter::COLOR, 0, 1}},
      {"mode", {Parameter::POPUP, 0, 1}},
      {"on", {Parameter::BOOL, 0, 1}},
      {"sInput0", {Parameter::LAYER, Parameter::Hidden, 1}},
      {"m", {Parameter::UNKNOWN, 0, 1}},
      {"weights[0]", {Parameter::UNKNOWN, 0, 2}},
      {"cells", {Parameter::UNKNOWN, 0, 1}},
      {"time", {Parameter::FLOAT, Parameter::Hidden, 1}},
      {"resolution", {Parameter::POINT2D, Parameter::Hidden, 1}},
      {"_height_", {Parameter::FLOAT, Parameter::Hidden, 1}},
      {"my_s_TextureThing", {Parameter::COLOR, Parameter::Hidden, 1}},
      {"timeScale", {Parameter::FLOAT, 0, 1}},
  };
  ASSERT_EQ(shader.uniforms.size(), expected.size());
  for (const Parameter& record : shader.uniforms) {
    SCOPED_TRACE(record.name);
    auto it = expected.find(record.name);
    ASSERT_NE(it, expected.end());
    EXPECT_EQ(record.type, it->second.type);
    EXPECT_EQ(record.flags, it->second.flags);
    EXPECT_EQ(record.arraySize, it->second.arraySize);
    // For the array, the record's name is "weights[0]", which GL resolves to its first element,
    // and arraySize is 2.
    EXPECT_EQ(record.location, glGetUniformLocation(shader.program, record.name.c_str()));
    EXPECT_EQ(record.id, 0u);
    EXPECT_TRUE(record.label.empty());
  }
  EXPECT_EQ(shader.getParamLocation("nothing"), -1);
  EXPECT_EQ(shader.getParameterInfo("nothing").type, uint32_t(Parameter::UNKNOWN));
  // The shader with unsupported uniforms still draws.
  RenderTarget target;
  ASSERT_TRUE(target.init(1, 1, 8));
  target.set(nullptr);
  // Only begin is checked here and nothing is read back, so an 8-bit target is enough.
  EXPECT_TRUE(shader.begin());
}

TEST(Shader, SetsEveryValueTypeOnDraw) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("values",
                          "uniform float f; uniform vec2 p2; uniform vec3 p3; uniform int i; uniform bool b;\n"
                          "void main() { gl_FragColor = vec4(f, p2.y, p3.z, float(i) + (b ? 0.5 : 0.0)); }"))
      << shader.error;
  uniform(shader, "f").value.f[0] = 0.25f;
  // Only the component the shader reads is set: p2.y is value.f[1] and p3.z is value.f[2].
  uniform(shader, "p2").value.f[1] = 0.5f;
  uniform(shader, "p3").value.f[2] = 0.75f;
  uniform(shader, "i").value.i[0] = 3;
  uniform(shader, "b").value.i[0] = 1;
  RenderTarget target;
  ASSERT_TRUE(target.init(1, 1, 32));
  draw(shader, target);
  // The output R, G, B, A = (0.25, 0.5, 0.75, 3 + 0.5) comes back alpha first, and 3.5 survives in
  // the float target.
  EXPECT_EQ(readBack(target), (std::vector<float>{3.5f, 0.25f, 0.5f, 0.75f}));
}

// Samplers take units in record order; each size vector describes the texture on its own unit.
TEST(Shader, BindsSamplersToUnitsWithTheirSizeVectors) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("two",
                          "uniform sampler2D first; uniform sampler2D second;\n"
                          "uniform vec4 Texture0Params; uniform vec4 s_Texture1Params;\n"
                          "void main() { gl_FragColor = texture2D(first, vec2(0.5)) + texture2D(second, vec2(0.5)) +\n"
                          " vec4(Texture0Params.x * 1000.0 + Texture0Params.y, Texture0Params.z,\n"
                          "      s_Texture1Params.x * 1000.0 + s_Texture1Params.y, s_Texture1Params.w); }"))
      << shader.error;
  // The two samplers and the two size vectors make four records.
  ASSERT_EQ(shader.uniforms.size(), 4u);
  ASSERT_EQ(shader.uniforms[0].name, "first");  // the order the GL reports them
  Texture a, b;
  const std::vector<float> zeros(4 * 8 * 8, 0.0f);
  ASSERT_TRUE(a.init(4, 2, 32, true));
  ASSERT_TRUE(a.grabPixels(zeros.data(), 4, 2, 32, 0, true, false));
  ASSERT_TRUE(b.init(8, 5, 32, true));
  ASSERT_TRUE(b.grabPixels(zeros.data(), 8, 5, 32, 0, true, false));
  uniform(shader, "first").value.i[0] = int32_t(a.glName);
  uniform(shader, "second").value.i[0] = int32_t(b.glName);
  RenderTarget target;
  ASSERT_TRUE(target.init(1, 1, 32));
  draw(shader, target);
  // The textures are all zero, so only the size vectors show. Read as R, G, B, A = (4002, 0.25,
  // 8005, 0.2), they give first's x = 4, y = 2, z = 0.25 and second's x = 8, y = 5, w = 0.2. These
  // are the width, height, 1 / width and 1 / height of 4 x 2 and 8 x 5.
  EXPECT_EQ(readBack(target), (std::vector<float>{0.2f, 4002.0f, 0.25f, 8005.0f}));
  GLint unit0 = -1, unit1 = -1;
  glGetUniformiv(shader.program, glGetUniformLocation(shader.program, "first"), &unit0);
  glGetUniformiv(shader.program, glGetUniformLocation(shader.program, "second"), &unit1);
  EXPECT_EQ(unit0, 0);
  EXPECT_EQ(unit1, 1);
  // The draw used units 0 and 1, and begin counts from 0 again, so each draw assigns units afresh.
  EXPECT_EQ(shader.nextTextureUnit, 2);
  ASSERT_TRUE(shader.begin());
  EXPECT_EQ(shader.nextTextureUnit, 0);
}

// The quad's texture coordinates: (0, 0) at the lower left, or (0, 1) there with the flip.
TEST(Shader, FlipTurnsTextureCoordinatesUpsideDown) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("coords", "void main() { gl_FragColor = vec4(gl_TexCoord[0].xy, 0.0, 1.0); }"));
  RenderTarget target;
  ASSERT_TRUE(target.init(2, 2, 32));
  draw(shader, target, false);
  std::vector<float> plain = readBack(target);
  // Pixel centres of a 2 x 2 target lie at 0.25 and 0.75. Unflipped, readback row 0 gets t = 0.25;
  // the flip gives it t = 0.75 while s stays the same.
  EXPECT_EQ(pixelAt(plain, 2, 0, 0), (std::vector<float>{1.0f, 0.25f, 0.25f, 0.0f}));
  EXPECT_EQ(pixelAt(plain, 2, 1, 1), (std::vector<float>{1.0f, 0.75f, 0.75f, 0.0f}));
  draw(shader, target, true);
  std::vector<float> flipped = readBack(target);
  EXPECT_EQ(pixelAt(flipped, 2, 0, 0), (std::vector<float>{1.0f, 0.25f, 0.75f, 0.0f}));
  EXPECT_EQ(pixelAt(flipped, 2, 1, 1), (std::vector<float>{1.0f, 0.75f, 0.25f, 0.0f}));
}

TEST(Shader, DrawsIntoTheViewportRectangleOnly) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("white", "void main() { gl_FragColor = vec4(1.0); }"));
  RenderTarget target;
  ASSERT_TRUE(target.init(4, 4, 32));
  // The rectangle is x 2, y 1, width 2, height 2, so it covers columns 2 to 3 and rows 1 to 2 of
  // the readback.
  const Vector4 rect{2, 1, 2, 2};
  draw(shader, target, false, &rect);
  std::vector<float> pixels = readBack(target);
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 4; ++x) {
      // Every pixel outside the rectangle reads as zero.
      const bool inside = x >= 2 && y >= 1 && y < 3;
      EXPECT_EQ(pixelAt(pixels, 4, x, y), std::vector<float>(4, inside ? 1.0f : 0.0f)) << x << "," << y;
    }
}

TEST(Shader, CompileErrorKeepsTheLogAndNeverDraws) {
  GLTestContext gl;
  Shader shader;
  EXPECT_FALSE(shader.init("broken", "void main() { gl_FragColor = vec4(1.0) }"));
  // The preamble takes two lines, so the source's first line is line 3 of the log.
  EXPECT_EQ(shader.error,
            "Shader compilation failed:\n0:3(45): error: syntax error, unexpected '}', expecting ',' or ';'\n");
  // usable stays true after a failed compile while begin refuses, so usable alone does not mean
  // the shader will draw.
  EXPECT_TRUE(shader.usable());
  EXPECT_FALSE(shader.begin());
  EXPECT_EQ(shader.source, "void main() { gl_FragColor = vec4(1.0) }");
}

TEST(Shader, LinkErrorKeepsTheProgramLog) {
  GLTestContext gl;
  Shader shader;
  // The prototype compiles but the function is never defined, so only linking fails and the text
  // comes from the program log.
  EXPECT_FALSE(shader.init("unlinked", "vec4 colour();\nvoid main() { gl_FragColor = colour(); }"));
  EXPECT_EQ(shader.error, "Program linking failed:\nerror: unresolved reference to function `colour'\n");
  EXPECT_FALSE(shader.begin());
}

TEST(Shader, ReloadRebuildsFromTheSource) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("again", "void main() { gl_FragColor = vec4(0.5); }"));
  const GLuint program = shader.program;
  EXPECT_TRUE(shader.reload(true));
  EXPECT_TRUE(shader.usable());
  // Passes whether the old program was deleted or its name was reused for the new one.
  EXPECT_FALSE(glIsProgram(program) && program != shader.program);
  EXPECT_FALSE(shader.reload(false));  // no path: the source came from the script
}

TEST(Shader, EmptyTextsChangeNothing) {
  GLTestContext gl;
  Shader shader;
  ASSERT_TRUE(shader.init("kept", "void main() { gl_FragColor = vec4(0.5); }"));
  // Both empty texts are refused before anything is replaced: error, source and the working
  // program stay, and begin still succeeds.
  EXPECT_FALSE(shader.load(std::string()));
  EXPECT_FALSE(shader.load(std::wstring()));
  EXPECT_EQ(shader.error, "");
  EXPECT_EQ(shader.source, "void main() { gl_FragColor = vec4(0.5); }");
  EXPECT_TRUE(shader.begin());
}

TEST(Shader, ReleaseDeletesTheGLObjectsAndTheError) {
  GLTestContext gl;
  Shader shader;
  EXPECT_FALSE(shader.init("bad", "void main() {"));
  const GLuint program = shader.program;
  shader.release();
  EXPECT_FALSE(shader.usable());
  // Release clears the error text along with the GL objects.
  EXPECT_EQ(shader.error, "");
  EXPECT_FALSE(glIsProgram(program));
  // The static Shader::invalid reports unusable and refuses begin.
  EXPECT_FALSE(Shader::invalid.usable());
  EXPECT_FALSE(Shader::invalid.begin());
}

}  // namespace
