// Script functions whose further argument, while it is converted, releases the object that the
// handle argument names (or raises a script error): the call gives the result it gives for a
// handle that names nothing, and neither reads nor writes the freed object (the sanitizer build
// runs this table too).
#include "ParamNames.h"
#include "ScriptApiSupport.h"

#include <string>
#include <vector>

namespace velmora::test {
namespace {

// rel(h, v) is a value that converts to v and releases h on the way; `released` lists what it
// released, so every row can show that the conversion really ran.
const char* const Releasing =
    "released = [];"
    "function rel(h, v) {"
    "  var f = function () { QV_release(h); released.push(h); return v; };"
    "  return {valueOf: f, toString: function () { return String(f()); }};"
    "}";
const char* const ReleasingThenThrowing =
    "released = [];"
    "function rel(h, v) {"
    "  var f = function () { QV_release(h); released.push(h); throw new Error('conversion'); };"
    "  return {valueOf: f, toString: f};"
    "}";

// A usable shader S, render targets R and R2, a texture T holding pixels, a surface U borrowing
// them, float, colour and layer parameters P, C and L.
class ReleasingConversion : public ScriptApi, public ::testing::WithParamInterface<Call> {
protected:
  void SetUp() override {
    ScriptApi::SetUp();
    Run("S = QV_initShader('s', 'uniform float amount; uniform vec4 colour; uniform int mode; uniform sampler2D image;"
        " void main() { gl_FragColor = vec4(amount + float(mode)) + colour + texture2D(image, vec2(0.5)); }');"
        "R = QV_initRenderTarget(4, 4, 8); R2 = QV_initRenderTarget(2, 2, 8);"
        "T = QV_surfaceToTexture(QV_initSurface(2, 2, 8));"
        "P = QV_initParam('amount', 1); C = QV_initParam('tint', 3); L = QV_initParam('layer', 4);");
    const std::vector<uint8_t> pixels(16, 200);
    ASSERT_TRUE(context().GetResource<Texture>(Handle("T")).grabPixels(pixels.data(), 2, 2, 8, 8, true, false));
    Run("U = QV_textureToSurface(T);");
    ASSERT_EQ(Json("[QV_getShaderError(S), QV_surfaceQuantize(U, false, 8, 1, 0, false), QV_getSurfaceDim(R)]"),
              "[\"\",true,[4,4,8]]");
  }
};

TEST_P(ReleasingConversion, GivesTheResultForAMissingObject) {
  Run(Releasing);
  EXPECT_EQ(Json(GetParam().expression), GetParam().json);
  EXPECT_NE(Json("released.length"), "0");
}

TEST_P(ReleasingConversion, ThrowingEndsTheCallCleanly) {
  Run(ReleasingThenThrowing);
  EXPECT_EQ(Json(GetParam().expression), "<error>");
  EXPECT_NE(Json("released.length"), "0");
  // The engine carries on: the next call works on what is left.
  EXPECT_EQ(Json("QV_getShaderError(QV_initShader('w', 'void main() { gl_FragColor = vec4(1.0); }'))"), "\"\"");
}

// 10240 is GL_TEXTURE_MAG_FILTER, 9728 GL_NEAREST.
INSTANTIATE_TEST_SUITE_P(
    Calls, ReleasingConversion,
    ::testing::Values(
        Call{"QV_setParamValue(P, rel(P, 0.5))", "false"}, Call{"QV_setParamValue(C, [1, rel(C, 2), 3, 4])", "false"},
        Call{"QV_setParamMinMax(P, rel(P, 1), 2)", "false"}, Call{"QV_setParamMinMax(P, 1, rel(P, 2))", "false"},
        Call{"QV_setParamChoices(P, rel(P, 'a|b'))", "false"}, Call{"QV_setParamPrecision(P, rel(P, 2))", "false"},
        Call{"QV_setParamEnabled(P, rel(P, 0))", "false"}, Call{"QV_setParamFlags(P, rel(P, 1))", "false"},
        Call{"QV_blitRenderTarget(R, rel(R, R2), true, true)", "false"},
        Call{"QV_blitRenderTarget(R, rel(R2, R2))", "false"}, Call{"QV_setShaderParam(S, rel(S, P))", "false"},
        Call{"QV_setShaderParam(S, rel(P, P))", "false"}, Call{"QV_getShaderParamType(S, rel(S, 'amount'))", "0"},
        Call{"QV_renderShader(S, rel(S, R))", "false"},
        Call{"QV_renderShader(S, R, true, [0, rel(S, 0), 4, 4])", "false"},
        // The target gone: nothing is drawn, as for any target that is not usable.
        Call{"QV_renderShader(S, R, false, [0, rel(R, 0), 4, 4])", "true"},
        Call{"QV_setShaderParamVal(S, rel(S, 'amount'), 0.5)", "false"},
        Call{"QV_setShaderParamVal(S, 'amount', rel(S, 0.5))", "false"},
        Call{"QV_setShaderParamVal(S, 'colour', [1, 0, rel(S, 0), 1])", "false"},
        Call{"QV_setShaderParamVal(S, 'mode', rel(S, 2))", "false"},
        Call{"QV_setShaderParamVal(S, 'image', rel(S, T))", "false"},
        Call{"QV_setTextureParam(T, rel(T, 10240), 9728)", "false"},
        Call{"QV_setTextureParam(T, 10240, rel(T, 9728))", "false"},
        Call{"QV_setTextureParam(L, rel(L, 10240), 9728)", "false"},
        Call{"QV_setTextureParam(R, 10240, rel(R, 9728))", "false"},
        Call{"QV_surfaceQuantize(U, true, rel(U, 8), 1, 0, false)", "false"},
        Call{"QV_surfaceQuantize(U, true, 8, 1, rel(U, 0), false)", "false"},
        // The texture whose bytes the surface borrows.
        Call{"QV_surfaceQuantize(U, true, 2, rel(T, 3), 0.5, true)", "false"},
        Call{"QV_surfaceCopyTo(U, rel(U, R))", "false"}, Call{"QV_surfaceCopyTo(U, rel(T, T), true)", "false"}),
    NamedBy(&Call::expression));

// A sampler value whose conversion releases the texture it names binds nothing.
TEST_F(ReleasingConversion, SamplerOfATextureReleasedOnTheWayBindsNothing) {
  Run(Releasing);
  Run("QV_setShaderParamVal(S, 'image', R);");
  EXPECT_NE(context().GetResource<Shader>(Handle("S")).getParameterInfo("image").value.i[0], 0);
  EXPECT_EQ(Json("QV_setShaderParamVal(S, 'image', rel(T, T))"), "true");
  EXPECT_EQ(context().GetResource<Shader>(Handle("S")).getParameterInfo("image").value.i[0], 0);
}

// A conversion that throws before anything was made leaves nothing behind: no object and no
// memory (the sanitizer build checks for leaks at the end of the test).
TEST_F(ReleasingConversion, ThrowingBeforeCreationMakesNothing) {
  const std::string thrower = "{toString: function () { throw 1; }, valueOf: function () { throw 2; }}";
  auto count = [&]<class T>() {
    return static_cast<typename T::Factory*>(context().GetFactory(T::Factory::Tag))->resources.size();
  };
  auto counts = [&] {
    return std::vector<size_t>{count.operator()<Parameter>(), count.operator()<Shader>(),
                               count.operator()<RenderTarget>(), count.operator()<Texture>(),
                               count.operator()<Surface>()};
  };
  const std::vector<size_t> before = counts();
  for (const std::string& call :
       {"QV_initParam('a long enough name to live on the heap', 1, " + thrower + ")",
        "QV_initParam(" + thrower + ", 1)", "QV_initShader('a long enough name to live on the heap', " + thrower + ")",
        "QV_initTexture('a long enough name to live on the heap.png', " + thrower + ")",
        "QV_initRenderTarget(4, " + thrower + ", 8)", "QV_initSurface(4, 4, " + thrower + ")",
        "QV_setOutputExtent(4, " + thrower + ")"}) {
    EXPECT_EQ(Json(call), "<error>") << call;
  }
  EXPECT_EQ(counts(), before);
}

}  // namespace
}  // namespace velmora::test
