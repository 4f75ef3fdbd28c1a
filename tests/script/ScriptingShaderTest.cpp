/*
 * Tests the script functions that reach the GPU: render targets, shaders and their uniforms, and
 * textures, including what each returns for handles of the wrong kind, released handles and
 * missing arguments. GpuScript builds one fresh set of objects through the script engine for every
 * test. GpuCall turns that fixture into tables of Call rows, where each expression's JSON result
 * must match. The remaining tests drive a scenario and read state back through
 * context().GetResource. Several of them also query or set GL state directly on a resolved
 * resource's glName, so they rely on the fixture's GL context being current.
 */
#include "ParamNames.h"
#include "ScriptApiSupport.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

// A usable shader S with one uniform of each kind, a broken shader B, render targets R and R2, a
// texture T, a surface U, parameters P (float) and L (layer), and released handles of each kind.
class GpuScript : public ScriptApi {
protected:
  // The released objects are made and then released in the same script, so rows can pass handles
  // that once named a live object of each kind; deadT is a second texture made from U.
  void SetUp() override {
    // The base setup must run first, because Run and context() need the engine and store it
    // creates.
    ScriptApi::SetUp();
    Run("S = QV_initShader('s', 'uniform float amount; uniform vec2 centre; uniform vec3 tint; uniform vec4 colour;"
        " uniform int mode; uniform bool on; uniform sampler2D image; uniform mat4 m;"
        " void main() { gl_FragColor = vec4(amount + centre.x + tint.x + colour.x + float(mode) + (on ? 1.0 : 0.0))"
        " + texture2D(image, vec2(0.5)) + m[0]; }');"
        "B = QV_initShader('b', 'void main() {');"
        "R = QV_initRenderTarget(8, 4, 8); R2 = QV_initRenderTarget(2, 2, 32);"
        "U = QV_initSurface(2, 2, 8); T = QV_surfaceToTexture(U);"
        "P = QV_initParam('amount', 1); L = QV_initParam('layer', 4);"
        "deadS = QV_initShader('gone', 'void main() { gl_FragColor = vec4(1.0); }'); QV_release(deadS);"
        "deadR = QV_initRenderTarget(2, 2, 8); QV_release(deadR);"
        "deadT = QV_surfaceToTexture(U); QV_release(deadT);"
        "deadU = QV_initSurface(2, 2, 8); QV_release(deadU);"
        "deadP = QV_initParam('gone', 1); QV_release(deadP);");
    // Pins the handles the live objects receive, so a change in how handles are handed out fails
    // here rather than in every row; ASSERT stops the test on a mismatch.
    ASSERT_EQ(Json("[S, B, R, R2, U, T, P, L]"),
              "[33554433,33554434,50331649,50331650,100663297,67108865,16777217,16777218]");
  }

  // Looks up the handle in the named script variable on each call, so it follows a variable that a
  // script has reassigned.
  Shader& shader(const char* name = "S") { return context().GetResource<Shader>(Handle(name)); }
};

// Adds the Call parameter to GpuScript, so each table row gets its own fresh fixture objects.
class GpuCall : public GpuScript, public ::testing::WithParamInterface<Call> {};

// The result is compared as JSON text, so both value and type count: a row expecting false fails
// on 0.
TEST_P(GpuCall, GivesItsResult) { EXPECT_EQ(Json(GetParam().expression), GetParam().json); }

// The rows show handles read through string conversion (String(R)) and fractional numbers (R +
// 0.9), and size arguments given as strings or fractions, where 2.7 becomes 2. Creating a render
// target can still return a handle when it gets no GL objects, as the depth-7 row shows.
INSTANTIATE_TEST_SUITE_P(
    RenderTargets, GpuCall,
    ::testing::Values(Call{"QV_getSurfaceDim(R)", "[8,4,8]"}, Call{"QV_getSurfaceDim(R2)", "[2,2,32]"},
                      Call{"QV_getSurfaceDim(T)", "[2,2,8]"}, Call{"QV_getSurfaceDim(String(R))", "[8,4,8]"},
                      Call{"QV_getSurfaceDim(R + 0.9)", "[8,4,8]"}, Call{"QV_getSurfaceDim(U)", "false"},
                      Call{"QV_getSurfaceDim(S)", "false"}, Call{"QV_getSurfaceDim(P)", "false"},
                      Call{"QV_getSurfaceDim(L)", "false"}, Call{"QV_getSurfaceDim(deadR)", "false"},
                      Call{"QV_getSurfaceDim(deadT)", "false"}, Call{"QV_getSurfaceDim(0)", "false"},
                      Call{"QV_getSurfaceDim()", "false"}, Call{"QV_getSurfaceDim(NaN)", "false"},
                      Call{"QV_getSurfaceDim(QV_getParamValue(L))", "[2,2,8]"},
                      Call{"QV_getSurfaceDim(QV_initRenderTarget('3', 2.7, '16'))", "[3,2,16]"},
                      // Made, but without GL objects: a depth without a channel width, a size GL cannot hold.
                      Call{"QV_getSurfaceDim(QV_initRenderTarget(4, 4))", "false"},
                      Call{"QV_getSurfaceDim(QV_initRenderTarget(4, 4, 12))", "false"},
                      Call{"QV_getSurfaceDim(QV_initRenderTarget(-1, 4, 8))", "false"},
                      Call{"QV_initRenderTarget(4, 4, 7)", "50331651"}, Call{"QV_blitRenderTarget(R, R2)", "true"},
                      Call{"QV_blitRenderTarget(R, R2, 'yes', 1)", "true"}, Call{"QV_blitRenderTarget(R, T)", "false"},
                      Call{"QV_blitRenderTarget(T, R)", "false"}, Call{"QV_blitRenderTarget(R, deadR)", "false"},
                      Call{"QV_blitRenderTarget(deadR, R)", "false"},
                      Call{"QV_blitRenderTarget(R, QV_initRenderTarget(4, 4, 0))", "false"},
                      Call{"QV_blitRenderTarget(R)", "false"},
                      // No sequence has rendered or received input yet.
                      Call{"[QV_getSequenceRT(), QV_getSequenceTexture()]", "[0,0]"}),
    NamedBy(&Call::expression));

// A released shader handle, or an unused id that is not another kind's object, gives an empty
// error, while 7 and R give the "not a shader" message. QV_renderShader returns true for the
// broken shader B and for the released target deadR, and false when either argument has the wrong
// kind. The mat4 uniform m reports type 0, the same as a uniform that does not exist.
INSTANTIATE_TEST_SUITE_P(
    Shaders, GpuCall,
    ::testing::Values(
        Call{"QV_getShaderError(S)", "\"\""}, Call{"QV_getShaderError(7)", "\"Id is not a shader!\""},
        Call{"QV_getShaderError(R)", "\"Id is not a shader!\""}, Call{"QV_getShaderError(deadS)", "\"\""},
        Call{"QV_getShaderError(0x02000099)", "\"\""},
        Call{"QV_getShaderError(B)",
             "\"Shader compilation failed:\\n0:4(13): error: syntax error, unexpected '{', expecting ';'\\n\""},
        Call{"QV_getShaderParamType(S, 'amount')", "1"}, Call{"QV_getShaderParamType(S, 'centre')", "5"},
        Call{"QV_getShaderParamType(S, 'tint')", "2"}, Call{"QV_getShaderParamType(S, 'colour')", "3"},
        Call{"QV_getShaderParamType(S, 'mode')", "9"}, Call{"QV_getShaderParamType(S, 'on')", "8"},
        Call{"QV_getShaderParamType(S, 'image')", "4"}, Call{"QV_getShaderParamType(S, 'm')", "0"},
        Call{"QV_getShaderParamType(S, 'nothing')", "0"},
        Call{"QV_getShaderParamType(S, {toString: function () { return 'tint'; }})", "2"},
        Call{"QV_getShaderParamType(R, 'amount')", "0"}, Call{"QV_getShaderParamType(deadS, 'amount')", "0"},
        Call{"QV_getShaderParamType(S)", "0"}, Call{"QV_renderShader(S, R)", "true"},
        Call{"QV_renderShader(S, R, true, [0, 0, 4, 4])", "true"}, Call{"QV_renderShader(S, deadR)", "true"},
        Call{"QV_renderShader(B, R)", "true"}, Call{"QV_renderShader(S, T)", "false"},
        Call{"QV_renderShader(R, R)", "false"}, Call{"QV_renderShader(deadS, R)", "false"},
        Call{"QV_renderShader()", "false"}, Call{"QV_setShaderParam(S, P)", "true"},
        Call{"QV_setShaderParam(S, L)", "true"}, Call{"QV_setShaderParam(S, T)", "false"},
        Call{"QV_setShaderParam(P, S)", "false"}, Call{"QV_setShaderParam(S, deadP)", "false"},
        Call{"QV_setShaderParam(deadS, P)", "false"}, Call{"QV_setShaderParam(B, P)", "true"},
        Call{"QV_setShaderParamVal(S, 'amount', 0.5)", "true"}, Call{"QV_setShaderParamVal(S, 'nothing', 1)", "true"},
        Call{"QV_setShaderParamVal(S, 'colour', 5)", "true"}, Call{"QV_setShaderParamVal(R, 'amount', 1)", "false"},
        Call{"QV_setShaderParamVal(deadS, 'amount', 1)", "false"}, Call{"QV_setShaderParamVal()", "false"},
        Call{"QV_initShader()", "0"}),
    NamedBy(&Call::expression));

TEST_F(GpuScript, ShaderSourceArguments) {
  // A missing source, undefined, and the string 'undefined' all leave a, b and c looking for a
  // file named after the shader. The fourth argument to d is ignored.
  Run("a = QV_initShader('missing'); b = QV_initShader('missing', undefined); c = QV_initShader('missing', "
      "'undefined');"
      "d = QV_initShader(5, 'void main() { gl_FragColor = vec4(1.0); }', 'extra');");
  for (const char* name : {"a", "b", "c"}) {
    // Each of the three fails with the same message, yet the object stays in the store with its
    // path set.
    EXPECT_EQ(Json(std::string("QV_getShaderError(") + name + ")"), "\"Shader file not found or shader is empty!\"")
        << name;
    // With no base folder, the file is looked for in the working folder.
    EXPECT_EQ(context().GetResource<Shader>(Handle(name)).path, L"missing.frag");
  }
  // A numeric name is converted to its string form, and the source given alongside it compiles.
  EXPECT_EQ(shader("d").name, L"5");
  EXPECT_EQ(shader("d").error, "");
  // Failed shaders stay in the store, and their errors reach the collected text.
  EXPECT_NE(context().GetErrors().find("Shader \"missing\"\nShader file not found or shader is empty!\n"),
            std::string::npos);
}

TEST_F(GpuScript, ShaderFromAFileLoadsTheNamedFrag) {
  TempDir dir;
  WriteFile(dir.path() / "glow.frag", Bytes("uniform float strength; void main() { gl_FragColor = vec4(strength); }"));
  // The path is given without an extension, and the loader adds ".frag".
  Run("G = QV_initShader('" + (dir.path() / "glow").string() + "');");
  EXPECT_EQ(shader("G").error, "");
  EXPECT_EQ(Json("QV_getShaderParamType(G, 'strength')"), "1");
  EXPECT_EQ(shader("G").source, "uniform float strength; void main() { gl_FragColor = vec4(strength); }");
}

// What each uniform type takes from a script value, and the changed mark that a store leaves.
TEST_F(GpuScript, SetShaderParamValByType) {
  Shader& s = shader();
  auto value = [&](const char* name) { return s.getParameterInfo(name).value; };
  auto changed = [&](const char* name) { return s.getParameterInfo(name).changed; };

  // The changed mark follows the last store: it is set when the value differs and cleared when an
  // equal value ('0.5' converts to 0.5) is stored.
  EXPECT_EQ(Json("QV_setShaderParamVal(S, 'amount', 0.5)"), "true");
  EXPECT_EQ(value("amount").f[0], 0.5f);
  EXPECT_TRUE(changed("amount"));
  EXPECT_EQ(Json("QV_setShaderParamVal(S, 'amount', '0.5')"), "true");
  EXPECT_FALSE(changed("amount"));
  // -12345678 acts as a sentinel that leaves both the value and the changed mark as they were, as
  // the next three checks show.
  EXPECT_EQ(Json("QV_setShaderParamVal(S, 'amount', -12345678)"), "true");
  EXPECT_EQ(value("amount").f[0], 0.5f);
  EXPECT_FALSE(changed("amount"));
  Run("QV_setShaderParamVal(S, 'amount', 0.25); QV_setShaderParamVal(S, 'amount', -12345678);");
  EXPECT_EQ(value("amount").f[0], 0.25f);
  EXPECT_TRUE(changed("amount"));  // the sentinel leaves the mark as it was
  // undefined converts to NaN and is stored as it is.
  Run("QV_setShaderParamVal(S, 'amount', undefined);");
  EXPECT_TRUE(std::isnan(value("amount").f[0]));
  Run("QV_setShaderParamVal(S, 'amount', NaN);");
  EXPECT_TRUE(changed("amount"));  // NaN never equals what is stored

  Run("QV_setShaderParamVal(S, 'colour', [0.1, 0.2, 0.3, 0.4]);");
  Parameter::Value colour = value("colour");
  EXPECT_EQ(std::vector<float>(colour.f, colour.f + 4), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  // Neither a scalar nor an array-like plain object changes a vector uniform, so colour keeps the
  // 0.4 it took from the array.
  Run("QV_setShaderParamVal(S, 'colour', 5); QV_setShaderParamVal(S, 'colour', {0: 1, 1: 1, 2: 1, 3: 1});");
  EXPECT_EQ(value("colour").f[3], 0.4f);
  // A vec3 given two elements reads its third as undefined, which is NaN; lane 3 lies outside the
  // vec3 and stays 0.
  Run("QV_setShaderParamVal(S, 'tint', [1, 2]);");
  EXPECT_EQ(value("tint").f[1], 2.0f);
  EXPECT_TRUE(std::isnan(value("tint").f[2]));
  EXPECT_EQ(value("tint").f[3], 0.0f);
  // Elements beyond the uniform's width are ignored, and string elements are converted: '3'
  // becomes 3.
  Run("QV_setShaderParamVal(S, 'centre', ['3', 4, 99]);");
  Parameter::Value centre = value("centre");
  EXPECT_EQ(std::vector<float>(centre.f, centre.f + 3), (std::vector<float>{3.0f, 4.0f, 0.0f}));

  struct IntCase {
    const char* value;
    int32_t stored;
  };
  // Ints wrap like a 32-bit conversion. 3.7 and -2.5 truncate toward zero, 4294967301 is 2^32 + 5
  // and wraps to 5, NaN gives 0, and 2147483648 wraps to INT32_MIN.
  for (const IntCase& c : {IntCase{"3.7", 3}, IntCase{"-2.5", -2}, IntCase{"4294967301", 5}, IntCase{"NaN", 0},
                           IntCase{"true", 1}, IntCase{"'7'", 7}, IntCase{"2147483648", -2147483647 - 1}}) {
    Run(std::string("QV_setShaderParamVal(S, 'mode', ") + c.value + ");");
    EXPECT_EQ(value("mode").i[0], c.stored) << c.value;
  }
  // A bool uniform also honours the sentinel, so it keeps the 1 stored before.
  Run("QV_setShaderParamVal(S, 'on', 1); QV_setShaderParamVal(S, 'on', -12345678);");
  EXPECT_EQ(value("on").i[0], 1);
  // mat4 uniforms take nothing, so m[0] stays 0.
  Run("QV_setShaderParamVal(S, 'm', 1);");
  EXPECT_EQ(value("m").f[0], 0.0f);
}

// A sampler takes the GL texture name of whatever the handle leads to.
TEST_F(GpuScript, SamplerValuesAreGLTextureNames) {
  Shader& s = shader();
  // Reads the sampler's stored int back as a GL texture name.
  auto bound = [&]() { return GLuint(s.getParameterInfo("image").value.i[0]); };
  struct Case {
    const char* handle;
    GLuint name;
  };
  const GLuint texture = context().GetResource<Texture>(Handle("T")).glName;
  const GLuint target = context().GetResource<RenderTarget>(Handle("R")).glName;
  // A layer parameter resolves through its textureId to the texture its pixels are uploaded into.
  const GLuint layer = context().GetResource<Texture>(context().GetResource<Parameter>(Handle("L")).textureId).glName;
  ASSERT_NE(texture, 0u);
  for (const Case& c : {Case{"T", texture}, Case{"R", target}, Case{"L", layer}, Case{"U", 0}, Case{"deadT", 0},
                        Case{"0x05000001", 0}, Case{"P", 0}, Case{"S", 0}}) {
    // Rebinding T before every case makes a 0 result prove that the store cleared the sampler, not
    // that it was never set.
    Run(std::string("QV_setShaderParamVal(S, 'image', T);"));
    Run(std::string("QV_setShaderParamVal(S, 'image', ") + c.handle + ");");
    EXPECT_EQ(bound(), c.name) << c.handle;
  }
}

TEST_F(GpuScript, SetShaderParamCopiesMatchingTypesOnly) {
  // The copy stores 0.75 but leaves the changed mark clear.
  Run("QV_setParamValue(P, 0.75);");
  EXPECT_EQ(Json("QV_setShaderParam(S, P)"), "true");
  EXPECT_EQ(shader().getParameterInfo("amount").value.f[0], 0.75f);
  EXPECT_FALSE(shader().getParameterInfo("amount").changed);
  // A parameter whose name the shader has as a vec2.
  Run("C = QV_initParam('centre', 1); QV_setParamValue(C, 9);");
  EXPECT_EQ(Json("QV_setShaderParam(S, C)"), "true");
  EXPECT_EQ(shader().getParameterInfo("centre").value.f[0], 0.0f);
  // A layer parameter named like a sampler passes the GL name its pixels were uploaded to.
  Run("I = QV_initParam('image', 4);");
  // Writes the int value directly, standing in for the GL name that an upload would leave there.
  context().GetResource<Parameter>(Handle("I")).value.i[0] = 4242;
  EXPECT_EQ(Json("QV_setShaderParam(S, I)"), "true");
  EXPECT_EQ(shader().getParameterInfo("image").value.i[0], 4242);
}

// Master parameters named like a uniform decide its type; a TEXTURE-typed sampler stores nothing.
TEST_F(GpuScript, MasterParametersDecideUniformTypes) {
  Run("A = QV_initParam('turn', 12); X = QV_initParam('tex', 6);"
      "Q = QV_initShader('q', 'uniform float turn; uniform sampler2D tex;"
      " void main() { gl_FragColor = texture2D(tex, vec2(turn)); }');");
  // The reported types equal the type arguments given to the parameters named turn and tex, not
  // the GLSL declarations.
  EXPECT_EQ(Json("[QV_getShaderParamType(Q, 'turn'), QV_getShaderParamType(Q, 'tex')]"), "[12,6]");
  Run("QV_setShaderParamVal(Q, 'turn', 0.5); QV_setShaderParamVal(Q, 'tex', T);");
  EXPECT_EQ(shader("Q").getParameterInfo("turn").value.f[0], 0.5f);
  // The float still stores, while the tex sampler stays 0 even though T has a GL name.
  EXPECT_EQ(shader("Q").getParameterInfo("tex").value.i[0], 0);
}

std::vector<uint8_t> readTarget(RenderTarget& target) {
  // grabBegin and grabEnd bracket the read. ReadPixels gives zeros if the pointer is null, and the
  // size assumes four bytes per pixel.
  const void* pixels = target.grabBegin();
  std::vector<uint8_t> out = ReadPixels<uint8_t>(pixels, size_t(target.width) * target.height * 4);
  target.grabEnd(pixels);
  return out;
}

// Which pixels a pass covers: the whole target, or the rectangle whose lower left corner is given.
TEST_F(GpuScript, RenderShaderRectangles) {
  Run("W = QV_initShader('w', 'void main() { gl_FragColor = vec4(1.0); }'); Q = QV_initRenderTarget(32, 32, 8);");
  struct Case {
    const char* rectangle;
    int x, y, w, h;
  };
  // A rectangle with zero width, too few elements, or given as a string covers the whole target.
  // Fractions are truncated, so [2.9, 1.2, 5.9, 3.5] covers x 2..6 and y 1..3.
  for (const Case& c :
       {Case{"", 0, 0, 32, 32}, Case{", false, [0, 0, 0, 10]", 0, 0, 32, 32},
        Case{", false, [8, 8, 16, 16]", 8, 8, 16, 16}, Case{", false, [4, 2, 3]", 0, 0, 32, 32},
        Case{", false, [2.9, 1.2, 5.9, 3.5]", 2, 1, 5, 3}, Case{", false, '8,8,16,16'", 0, 0, 32, 32}}) {
    SCOPED_TRACE(c.rectangle);
    // A fresh target for each case keeps pixels drawn by an earlier case out of the count.
    Run("QV_release(Q); Q = QV_initRenderTarget(32, 32, 8);");
    EXPECT_EQ(Json(std::string("QV_renderShader(W, Q") + c.rectangle + ")"), "true");
    const std::vector<uint8_t> pixels = readTarget(context().GetResource<RenderTarget>(Handle("Q")));
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
        // Only byte 1 of each pixel is checked. The white shader writes 255 there and a fresh
        // target holds 0, with rows counted from the bottom.
        ASSERT_EQ(pixels[size_t(y * 32 + x) * 4 + 1], inside ? 255 : 0) << x << "," << y;
      }
  }
}

TEST_F(GpuScript, SetTextureParamReachesTheResolvedTexture) {
  auto magFilter = [](GLuint name) {
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &value);
    return value;
  };
  const GLuint texture = context().GetResource<Texture>(Handle("T")).glName;
  const GLuint target = context().GetResource<RenderTarget>(Handle("R")).glName;
  const GLuint layer = context().GetResource<Texture>(context().GetResource<Parameter>(Handle("L")).textureId).glName;
  struct Case {
    const char* handle;
    GLuint name;
  };
  for (const Case& c : {Case{"T", texture}, Case{"R", target}, Case{"L", layer}, Case{"String(T)", texture}}) {
    // Resetting all three to GL_LINEAR before each call means exactly one texture, the one the
    // handle resolves to, should end up GL_NEAREST.
    for (GLuint name : {texture, target, layer}) {
      glBindTexture(GL_TEXTURE_2D, name);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // 0x2800 is GL_TEXTURE_MAG_FILTER, and the string '9728' converts to GL_NEAREST.
    EXPECT_EQ(Json(std::string("QV_setTextureParam(") + c.handle + ", 0x2800, '9728')"), "true") << c.handle;
    for (GLuint name : {texture, target, layer}) EXPECT_EQ(magFilter(name), name == c.name ? GL_NEAREST : GL_LINEAR);
  }
  // Wrong kinds, released handles, 0, and a texture whose file failed to load all return false,
  // the last because it has no GL texture.
  for (const char* handle : {"S", "U", "P", "deadT", "deadR", "0", "0x05000001", "QV_initTexture('/nothing.png')"})
    EXPECT_EQ(Json(std::string("QV_setTextureParam(") + handle + ", 0x2800, 0x2600)"), "false") << handle;
}

TEST_F(GpuScript, InitTextureLoadsImagesAndKeepsFailedHandles) {
  TempDir dir;
  WriteFile(dir.path() / "pic.png", PngBytes(3, 2, 4, std::vector<uint8_t>(24, 200)));
  WriteFile(dir.path() / "sky.hdr", RadianceBytes(2, 1, {128, 64, 32, 129, 0, 0, 0, 0}));
  WriteFile(dir.path() / "junk.png", Bytes("junk"));
  const std::string base = dir.path().string() + "/";
  Run("A = QV_initTexture('" + base + "pic.png'); H = QV_initTexture('" + base +
      "sky.hdr', 'ignored');"
      "J = QV_initTexture('" +
      base + "junk.png'); N = QV_initTexture('" + base + "none.png');");
  // The junk file and the missing file both fail to load, so only the PNG and HDR files report
  // sizes, the HDR one at 32 bits.
  EXPECT_EQ(Json("[QV_getSurfaceDim(A), QV_getSurfaceDim(H), QV_getSurfaceDim(J), QV_getSurfaceDim(N)]"),
            "[[3,2,8],[2,1,32],false,false]");
  // Failed loads still use up consecutive handles, while a call with no arguments returns 0 and
  // creates nothing.
  EXPECT_EQ(Json("[A, H, J, N, QV_initTexture()]"), "[67108867,67108868,67108869,67108870,0]");
  // A failed texture keeps the path it was asked to load.
  EXPECT_EQ(context().GetResource<Texture>(Handle("J")).path, base + "junk.png");
}

}  // namespace
}  // namespace velmora::test
