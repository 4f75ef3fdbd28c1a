#include "ParamNames.h"
#include "ScriptApiSupport.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

class SurfaceScript : public ScriptApi {
protected:
  // A texture T whose last upload held these bytes, as a host frame would be uploaded.
  template <class T>
  Texture& textureWith(const std::vector<T>& values, unsigned width, unsigned height, unsigned bpc,
                       int64_t rowBytes = 0, bool widen = false) {
    Run("T = QV_surfaceToTexture(QV_initSurface(1, 1, 8));");
    Texture& texture = context().GetResource<Texture>(Handle("T"));
    EXPECT_TRUE(texture.grabPixels(values.data(), width, height, bpc, rowBytes, true, widen));
    return texture;
  }

  template <class T>
  static std::vector<T> values(const std::vector<uint8_t>& bytes) {
    std::vector<T> out(bytes.size() / sizeof(T));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(T));
    return out;
  }

  template <class T>
  static std::vector<T> gpuValues(GLuint name, GLenum type) {
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<T> out(size_t(w) * size_t(h) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, type, out.data());
    return out;
  }

  size_t surfaceCount() {
    return static_cast<Surface::Factory*>(context().GetFactory(Surface::Factory::Tag))->resources.size();
  }
};

TEST_F(SurfaceScript, InitSurfaceHasASizeButNoPixels) {
  EXPECT_EQ(Json("U = QV_initSurface('4', 4.5, 8)"), "100663297");
  const Surface& surface = context().GetResource<Surface>(Handle("U"));
  EXPECT_EQ(surface.width, 4u);
  EXPECT_EQ(surface.height, 4u);
  EXPECT_EQ(surface.rowBytes, 16u);
  EXPECT_TRUE(surface.ownPixels.empty());
  // Uploaded as it is: a texture of that size with undefined contents.
  EXPECT_EQ(Json("QV_getSurfaceDim(QV_surfaceToTexture(U))"), "[4,4,8]");
  // Every one of the three is read: a missing one is the script engine's error, and ends the evaluation.
  EXPECT_EQ(Json("QV_initSurface(4, 4)"), "<error>");
  EXPECT_EQ(Json("QV_initSurface()"), "<error>");
  EXPECT_EQ(surfaceCount(), 1u);
}

// Good surface G (from a texture's bytes), sized-only surface E, empty surface Z (from a released
// texture), 15-bit surface F, live and released handles of every kind.
class SurfaceCall : public SurfaceScript, public ::testing::WithParamInterface<Call> {
protected:
  void SetUp() override {
    SurfaceScript::SetUp();
    textureWith(std::vector<uint8_t>(16, 100), 2, 2, 8);
    Run("G = QV_textureToSurface(T); E = QV_initSurface(2, 2, 8); F = QV_initSurface(2, 2, 15);"
        "R = QV_initRenderTarget(2, 2, 8); S = QV_initShader('s', 'void main() { gl_FragColor = vec4(1.0); }');"
        "deadT = QV_surfaceToTexture(E); QV_release(deadT); Z = QV_textureToSurface(deadT);"
        "deadU = QV_initSurface(2, 2, 8); QV_release(deadU); deadR = QV_initRenderTarget(2, 2, 8); QV_release(deadR);"
        "badR = QV_initRenderTarget(2, 2, 3);");
  }
};

TEST_P(SurfaceCall, GivesItsResult) { EXPECT_EQ(Json(GetParam().expression), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(
    Surfaces, SurfaceCall,
    ::testing::Values(
        Call{"QV_textureToSurface(0)", "0"}, Call{"QV_textureToSurface()", "0"},
        Call{"[Z, QV_getSurfaceDim(T)]", "[100663301,[2,2,8]]"}, Call{"QV_surfaceToTexture(G)", "67108866"},
        Call{"QV_surfaceToTexture(E)", "67108866"}, Call{"QV_surfaceToTexture(T)", "false"},
        Call{"QV_surfaceToTexture(deadU)", "false"}, Call{"QV_surfaceToTexture(Z)", "false"},
        Call{"QV_surfaceToTexture(0)", "false"}, Call{"QV_surfaceToTexture(F)", "67108866"},
        Call{"QV_surfaceToTexture(QV_initSurface(2, 2, 4))", "false"}, Call{"QV_surfaceCopyTo(G, T)", "true"},
        Call{"QV_surfaceCopyTo(G, R, true)", "true"}, Call{"QV_surfaceCopyTo(G, String(T), 'flip')", "true"},
        Call{"QV_surfaceCopyTo(E, T)", "false"}, Call{"QV_surfaceCopyTo(E, T, true)", "false"},
        Call{"QV_surfaceCopyTo(Z, T)", "false"}, Call{"QV_surfaceCopyTo(deadU, T)", "false"},
        Call{"QV_surfaceCopyTo(T, T)", "false"}, Call{"QV_surfaceCopyTo(G, S)", "false"},
        Call{"QV_surfaceCopyTo(G, deadT)", "false"}, Call{"QV_surfaceCopyTo(G, deadR)", "false"},
        Call{"QV_surfaceCopyTo(G, badR)", "false"}, Call{"QV_surfaceCopyTo(G, G)", "false"},
        Call{"QV_surfaceCopyTo(G)", "false"}, Call{"QV_surfaceQuantize(G, false, 8, 1, 0, false)", "true"},
        Call{"QV_surfaceQuantize(G)", "true"}, Call{"QV_surfaceQuantize(F, true, 2, 1, 0, false)", "true"},
        Call{"QV_surfaceQuantize(T, true, 2, 1, 0, false)", "false"},
        Call{"QV_surfaceQuantize(E, true, 2, 1, 0, false)", "false"},
        Call{"QV_surfaceQuantize(Z, true, 2, 1, 0, false)", "false"},
        Call{"QV_surfaceQuantize(deadU, true, 2, 1, 0, false)", "false"},
        Call{"QV_surfaceQuantize(0x06000099, true, 2, 1, 0, false)", "false"}),
    NamedBy(&Call::expression));

// A surface made from a texture shares the bytes of its last upload; it never reaches bytes the
// texture no longer holds.
TEST_F(SurfaceScript, BorrowedBytesAreFollowedOrRefused) {
  Texture& texture = textureWith(std::vector<uint8_t>{255, 200, 100, 50, 255, 10, 20, 30}, 2, 1, 8);
  const GLuint name = texture.glName;
  Run("V = QV_textureToSurface(T); R = QV_initRenderTarget(2, 1, 8);");
  EXPECT_EQ(Json("QV_surfaceQuantize(V, true, 8, 1, 0, false)"), "true");
  // The texture's CPU copy changed, what shaders sample did not.
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{255, 118, 118, 118, 255, 19, 19, 19}));
  EXPECT_EQ(gpuValues<uint8_t>(name, GL_UNSIGNED_BYTE), (std::vector<uint8_t>{255, 200, 100, 50, 255, 10, 20, 30}));
  EXPECT_EQ(Json("QV_surfaceCopyTo(V, T)"), "true");
  EXPECT_EQ(gpuValues<uint8_t>(name, GL_UNSIGNED_BYTE), (std::vector<uint8_t>{255, 118, 118, 118, 255, 19, 19, 19}));

  // A new upload of the same size is what the surface sees next.
  const std::vector<uint8_t> next = {255, 0, 0, 255, 255, 255, 255, 255};
  ASSERT_TRUE(texture.grabPixels(next.data(), 2, 1, 8, 8, true, false));
  EXPECT_EQ(Json("QV_surfaceQuantize(V, false, 1, 1, 0.5, false)"), "true");
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{255, 0, 0, 0, 255, 255, 255, 255}));

  // Fewer bytes than the surface needs: refused, and so are the copies.
  const std::vector<uint8_t> one = {1, 2, 3, 4};
  ASSERT_TRUE(texture.grabPixels(one.data(), 1, 1, 8, 4, true, false));
  EXPECT_EQ(Json("[QV_surfaceQuantize(V, true, 8, 1, 0, false), QV_surfaceCopyTo(V, R), QV_surfaceToTexture(V)]"),
            "[false,false,false]");
  EXPECT_EQ(*texture.cpuCopy, one);

  // The texture released: its bytes are gone for good.
  ASSERT_TRUE(texture.grabPixels(next.data(), 2, 1, 8, 8, true, false));
  Run("QV_release(T);");
  EXPECT_EQ(Json("[QV_surfaceQuantize(V, true, 8, 1, 0, false), QV_surfaceCopyTo(V, R, true), QV_surfaceToTexture(V)]"),
            "[false,false,false]");
  EXPECT_EQ(Json("QV_getSurfaceDim(V)"), "false");
}

// Host 16-bit frames are widened on upload; the surface sees those values, and quantising reads
// and writes them on that full scale, so a pass that changes nothing keeps every value.
TEST_F(SurfaceScript, BorrowedSixteenBitFrameFollowsTheWidenedCopy) {
  Texture& texture = textureWith(std::vector<uint16_t>{32768, 16384, 8192, 0}, 1, 1, 16, 8, true);
  Run("V = QV_textureToSurface(T);");
  EXPECT_EQ(values<uint16_t>(*texture.cpuCopy), (std::vector<uint16_t>{65534, 32768, 16384, 0}));
  EXPECT_EQ(Json("QV_surfaceQuantize(V, false, 8, 1, 0, false)"), "true");
  EXPECT_EQ(values<uint16_t>(*texture.cpuCopy), (std::vector<uint16_t>{65534, 32768, 16384, 0}));
  // Another widened upload moves the bytes into a new buffer; the surface follows it.
  const std::vector<uint16_t> again = {100, 200, 300, 400};
  ASSERT_TRUE(texture.grabPixels(again.data(), 1, 1, 16, 8, true, true));
  EXPECT_EQ(Json("QV_surfaceQuantize(V, false, 8, 1, 0, false)"), "true");
  EXPECT_EQ(values<uint16_t>(*texture.cpuCopy), (std::vector<uint16_t>{200, 400, 600, 800}));
}

struct QuantizeCase {
  const char* what;
  const char* arguments;  // after the surface handle
  std::vector<uint8_t> before;
  std::vector<uint8_t> after;
};

void PrintTo(const QuantizeCase& c, std::ostream* os) { *os << c.what; }

class QuantizeEightBit : public SurfaceScript, public ::testing::WithParamInterface<QuantizeCase> {};

TEST_P(QuantizeEightBit, WritesBackInPlace) {
  const QuantizeCase& c = GetParam();
  Texture& texture = textureWith(c.before, unsigned(c.before.size() / 4), 1, 8);
  Run("V = QV_textureToSurface(T);");
  EXPECT_EQ(Json(std::string("QV_surfaceQuantize(V, ") + c.arguments + ")"), "true");
  EXPECT_EQ(*texture.cpuCopy, c.after);
}

const std::vector<uint8_t> Colours = {255, 200, 100, 50, 128, 10, 250, 90};

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizeEightBit,
    ::testing::Values(
        QuantizeCase{
            "luma without a quantiser", "true, 8, 1, 0, false", Colours, {255, 118, 118, 118, 128, 187, 187, 187}},
        QuantizeCase{"nothing asked", "false, 8, 1, 0, false", Colours, Colours},
        QuantizeCase{"two levels turn grey first even without luma",
                     "false, 1, 1, 0.5, false",
                     Colours,
                     {255, 0, 0, 0, 128, 255, 255, 255}},
        QuantizeCase{"dither 2 leaves colours", "false, 9, 2, 0, false", Colours, Colours},
        QuantizeCase{"dither 12 leaves colours", "false, 9, 12, 0, false", Colours, Colours},
        QuantizeCase{"dither 0 leaves colours", "false, 9, 0, 0, false", Colours, Colours},
        QuantizeCase{"dither 16 leaves colours", "false, 9, 16, 0, false", Colours, Colours},
        QuantizeCase{"dither 0 after grey", "true, 9, 0, 0, false", Colours, {255, 118, 118, 118, 128, 187, 187, 187}},
        // The 3-bit palette's nearest entries are (255, 48, 22) and (0, 249, 44), both opaque.
        QuantizeCase{"3-bit palette keeps the source alpha",
                     "false, 9, 1, 0, false",
                     Colours,
                     {255, 255, 48, 22, 128, 0, 249, 44}}),
    NamedBy(&QuantizeCase::what));

struct SixteenBitCase {
  const char* what;
  const char* arguments;  // after the surface handle
  std::vector<uint16_t> after;
};

void PrintTo(const SixteenBitCase& c, std::ostream* os) { *os << c.what; }

class QuantizeSixteenBit : public SurfaceScript, public ::testing::WithParamInterface<SixteenBitCase> {};

// 16-bit colour lanes are read as v / 65535 and written back rounded to the nearest of 0 to 65535;
// alpha stays. The greys: 0.2126 x 65535 + 0.7152 x 65534 = 60802.7, 0.2126 x 65535 + 0.7152 x 32768
// + 0.0722 = 37368.5, 0.2126 + 0.7152 x 2 + 0.0722 x 32767 = 2367.4.
TEST_P(QuantizeSixteenBit, UsesTheFullScale) {
  const std::vector<uint16_t> before = {65535, 65535, 65534, 0, 32768, 65535, 32768, 1, 0, 1, 2, 32767};
  Texture& texture = textureWith(before, 3, 1, 16);
  Run("V = QV_textureToSurface(T);");
  EXPECT_EQ(Json(std::string("QV_surfaceQuantize(V, ") + GetParam().arguments + ")"), "true");
  EXPECT_EQ(values<uint16_t>(*texture.cpuCopy), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuantizeSixteenBit,
    ::testing::Values(SixteenBitCase{"nothing asked keeps every value",
                                     "false, 8, 1, 0, false",
                                     {65535, 65535, 65534, 0, 32768, 65535, 32768, 1, 0, 1, 2, 32767}},
                      SixteenBitCase{"luma",
                                     "true, 8, 1, 0, false",
                                     {65535, 60803, 60803, 60803, 32768, 37368, 37368, 37368, 0, 2367, 2367, 2367}},
                      SixteenBitCase{"two levels reach full white",
                                     "false, 1, 1, 0.5, false",
                                     {65535, 65535, 65535, 65535, 32768, 65535, 65535, 65535, 0, 0, 0, 0}}),
    NamedBy(&SixteenBitCase::what));

// An opaque 16-bit frame is quantised as opaque however its opacity is held: the host's 32768
// widened on upload to 65534, or 65535 as a pass draws 1.0. Both give the same colours, as an
// opaque frame does at 8 bits and in float; alpha, not written back, only weighs in the search.
TEST_F(SurfaceScript, OpaqueSixteenBitFramesQuantiseAlike) {
  // Smooth colours over long rows: the error diffused in a not quite opaque alpha builds up
  // along them and comes to tip the choice of colours.
  const unsigned width = 1024, height = 256;
  std::vector<uint16_t> host, drawn;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      host.push_back(32768);
      drawn.push_back(65535);
      for (int c = 0; c < 3; ++c) {
        const auto v = uint16_t(32768.0 * (0.5 + 0.5 * std::sin(x * 0.004 * (c + 1) + y * 0.01)));
        host.push_back(v);
        // The same colour as the host's, widened as the upload widens it.
        drawn.push_back(uint16_t(v > 16384 ? 2 * (v - 1) : 2 * v));
      }
    }
  Texture& fromHost = textureWith(host, width, height, 16, 0, true);
  Run("H = QV_textureToSurface(T);");
  Texture& fromPass = textureWith(drawn, width, height, 16);
  Run("D = QV_textureToSurface(T);");
  ASSERT_EQ(values<uint16_t>(*fromHost.cpuCopy)[0], 65534);
  // The packaged effect's palette: octree 256 with Floyd-Steinberg, serpentine.
  EXPECT_EQ(Json("[QV_surfaceQuantize(H, false, 7, 3, 1, true), QV_surfaceQuantize(D, false, 7, 3, 1, true)]"),
            "[true,true]");
  std::vector<uint16_t> a = values<uint16_t>(*fromHost.cpuCopy), b = values<uint16_t>(*fromPass.cpuCopy);
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    differing += a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2] || a[i + 3] != b[i + 3];
  EXPECT_EQ(differing, 0u) << "pixels of " << width * height;
}

TEST_F(SurfaceScript, QuantizeFloatKeepsAlphaBitForBit) {
  const float nan = std::bit_cast<float>(0x7FC01234u);
  Texture& texture = textureWith(std::vector<float>{nan, 0.5f, 2.0f, -1.0f, 0.25f, 1.0f, 1.0f, 1.0f}, 2, 1, 32);
  Run("V = QV_textureToSurface(T);");
  EXPECT_EQ(Json("QV_surfaceQuantize(V, true, 8, 1, 0, false)"), "true");
  std::vector<float> out = values<float>(*texture.cpuCopy);
  EXPECT_EQ(std::bit_cast<uint32_t>(out[0]), 0x7FC01234u);
  const float grey = 0.5f * 0.2126f + (2.0f * 0.7152f + -1.0f * 0.0722f);
  EXPECT_EQ(std::vector<float>(out.begin() + 1, out.end()),
            (std::vector<float>{grey, grey, grey, 0.25f, 1.0f, 1.0f, 1.0f}));
}

// Padding between rows is neither read nor written.
TEST_F(SurfaceScript, QuantizeStepsRowsByTheirStride) {
  std::vector<uint8_t> rows = {255, 200, 100, 50, 7, 7, 7, 7, 255, 200, 100, 50, 9, 9, 9, 9};
  Texture& texture = textureWith(rows, 1, 2, 8, 8);
  Run("V = QV_textureToSurface(T);");
  EXPECT_EQ(Json("QV_surfaceQuantize(V, true, 8, 1, 0, false)"), "true");
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{255, 118, 118, 118, 7, 7, 7, 7, 255, 118, 118, 118, 9, 9, 9, 9}));
}

// A render target's surface owns a read-back: rows lowest first, host order.
TEST_F(SurfaceScript, RenderTargetSurfaceOwnsAReadBack) {
  Run("R = QV_initRenderTarget(1, 2, 8);"
      "S = QV_initShader('s', 'void main() { gl_FragColor = vec4(gl_FragCoord.y > 1.0 ? 1.0 : 0.0, 0.5, 0.0, 1.0); }');"
      "QV_renderShader(S, R); V = QV_textureToSurface(R);");
  Surface& surface = context().GetResource<Surface>(Handle("V"));
  EXPECT_EQ(surface.rowBytes, 4u);
  EXPECT_EQ(surface.ownPixels, (std::vector<uint8_t>{255, 0, 128, 0, 255, 255, 128, 0}));
  EXPECT_EQ(Json("QV_surfaceQuantize(V, false, 1, 1, 0.5, false)"), "true");
  EXPECT_EQ(surface.ownPixels, (std::vector<uint8_t>{255, 0, 0, 0, 255, 255, 255, 255}));
  // The render target itself is untouched until the surface is copied back, upside down here.
  Run("QV_surfaceCopyTo(V, R, true);");
  RenderTarget& target = context().GetResource<RenderTarget>(Handle("R"));
  const void* pixels = target.grabBegin();
  EXPECT_EQ(ReadPixels<uint8_t>(pixels, 8), (std::vector<uint8_t>{255, 255, 255, 255, 255, 0, 0, 0}));
  target.grabEnd(pixels);
}

TEST_F(SurfaceScript, CopyToRenderTargetTakesTheSurfaceSize) {
  Texture& texture = textureWith(std::vector<uint8_t>(4 * 3 * 2, 77), 3, 2, 8);
  (void)texture;
  Run("R = QV_initRenderTarget(8, 8, 8); V = QV_textureToSurface(T);");
  const GLuint framebuffer = context().GetResource<RenderTarget>(Handle("R")).framebuffer;
  EXPECT_EQ(Json("[QV_surfaceCopyTo(V, R), QV_getSurfaceDim(R)]"), "[true,[3,2,8]]");
  RenderTarget& target = context().GetResource<RenderTarget>(Handle("R"));
  EXPECT_EQ(target.framebuffer, framebuffer);
  const void* pixels = target.grabBegin();
  EXPECT_EQ(ReadPixels<uint8_t>(pixels, 24), std::vector<uint8_t>(24, 77));
  target.grabEnd(pixels);
}

// A layer parameter's surface borrows the texture its pixels are uploaded into.
TEST_F(SurfaceScript, LayerParameterSurfaceBorrowsItsTexture) {
  Run("L = QV_initParam('layer', 4);");
  Texture& texture = context().GetResource<Texture>(context().GetResource<Parameter>(Handle("L")).textureId);
  const std::vector<uint8_t> pixels = {255, 200, 100, 50};
  ASSERT_TRUE(texture.grabPixels(pixels.data(), 1, 1, 8, 4, true, false));
  Run("V = QV_textureToSurface(L); QV_surfaceQuantize(V, true, 8, 1, 0, false);");
  EXPECT_EQ(*texture.cpuCopy, (std::vector<uint8_t>{255, 118, 118, 118}));
}

}  // namespace
}  // namespace velmora::test
