// Whole effects through the plug-in object, driven as the host adapter drives it: a packed archive
// in a package, global set-up, one instance, and frames uploaded, rendered and read back.
#include "ScriptApiSupport.h"

#include "AEVelmora2.h"
#include "IPlugin.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

class Effect {
public:
  explicit Effect(const std::string& script, std::vector<ArchiveMember> members = {}) {
    members.push_back({"fx.js", Bytes(script)});
    members.push_back({"config.xml", Bytes("<MAJOR_VERSION>1</MAJOR_VERSION>")});
    package.emplace(dir.path(), members);
    plugin = GetPlugin(0);
    ready = package->SetUp(*plugin);
    instance = plugin->initSequenceData();
  }
  ~Effect() { plugin->releaseSequenceData(instance); }

  // One frame as the host sends it: rows of host pixels (A, R, G, B), read back bottom row first.
  template <class T>
  std::vector<T> render(const std::vector<T>& input, unsigned width, unsigned height, unsigned bpc, long rowBytes = 0,
                        double time = 0.0) {
    plugin->setSequenceData(instance);
    plugin->setCompositionSize(width, height, 1.0f);
    unsigned outWidth = 0, outHeight = 0;
    plugin->preRender(width, height, outWidth, outHeight);
    std::vector<T> out;
    if (!plugin->lockFrame()) return out;
    plugin->grabIntoTexture(AEVelmora2::InputIndex, const_cast<T*>(input.data()), width, height, bpc,
                            rowBytes ? rowBytes : long(width * 4 * sizeof(T)));
    plugin->render(time, width, height, bpc, 1.0f);
    void* result = plugin->grabResultBegin();
    out = ReadPixels<T>(result, size_t(width) * height * 4);
    plugin->grabResultEnd(result);
    plugin->releaseFrame();
    return out;
  }

  void setParam(unsigned index, std::vector<float> values) {
    Parameter::Value value{};
    for (size_t i = 0; i < values.size() && i < 4; ++i) value.f[i] = values[i];
    plugin->setSequenceData(instance);
    plugin->setParam(index, value);
  }
  void setParamInt(unsigned index, int32_t v) {
    Parameter::Value value{};
    value.i[0] = v;
    plugin->setSequenceData(instance);
    plugin->setParam(index, value);
  }

  TempDir dir;
  std::optional<EffectPackage> package;
  IPlugin* plugin = nullptr;
  void* instance = nullptr;
  bool ready = false;
};

// Draws the input through a shader that hands red to blue, green to red and blue to green.
const char* const RotateScript = R"(
var rotate;
function setup() {
  rotate = QV_initShader('rotate', 'uniform sampler2D sInput0;\n' +
    'void main() { vec4 c = texture2D(sInput0, gl_TexCoord[0].xy); gl_FragColor = vec4(c.g, c.b, c.r, c.a); }');
}
function draw() {
  QV_setShaderParamVal(rotate, 'sInput0', QV_getSequenceTexture());
  QV_renderShader(rotate, QV_getSequenceRT());
}
)";

// Host order in and out, and the shader sees R, G, B, A: the output's R is the input's G.
TEST(EndToEnd, ChannelOrderAndRowsAt8Bits) {
  Effect effect(RotateScript);
  ASSERT_TRUE(effect.ready);
  // Three pixels a row, two rows, 4 bytes of host padding after each row.
  const std::vector<uint8_t> input = {255, 10,  20,  30,  128, 40,  50,  60,  0,  70,  80,  90,  9, 9, 9, 9,
                                      64,  100, 110, 120, 32,  130, 140, 150, 16, 160, 170, 180, 9, 9, 9, 9};
  const std::vector<uint8_t> expected = {255, 20,  30,  10,  128, 50,  60,  40,  0,  80,  90,  70,
                                         64,  110, 120, 100, 32,  140, 150, 130, 16, 170, 180, 160};
  EXPECT_EQ(effect.render(input, 3, 2, 8, 16), expected);
  EXPECT_EQ(effect.plugin->getErrorText(), "");
}

// Host 16-bit values (0 to 32768) come back on the engine's full 16-bit scale.
TEST(EndToEnd, ChannelOrderAt16BitsIsWidened) {
  Effect effect(RotateScript);
  const std::vector<uint16_t> input = {32768, 0, 16384, 16385, 1, 8192, 24576, 32767};
  EXPECT_EQ(effect.render(input, 2, 1, 16), (std::vector<uint16_t>{65534, 32768, 32768, 0, 2, 49150, 65532, 16384}));
}

TEST(EndToEnd, ChannelOrderAtFloat) {
  Effect effect(RotateScript);
  const std::vector<float> input = {1.0f, 0.25f, -0.5f, 3.0f, 0.5f, 0.0f, 1.0f, 0.125f};
  EXPECT_EQ(effect.render(input, 1, 2, 32), (std::vector<float>{1.0f, -0.5f, 3.0f, 0.25f, 0.5f, 1.0f, 0.125f, 0.0f}));
}

// Values set by name, by parameter (with the host's value) and from the sequence's own state.
TEST(EndToEnd, UniformsByNameAndByParameter) {
  Effect effect(R"(
var gain, tint, mix;
function setup() {
  gain = QV_initParam('gain', QV_Type.FLOAT, 'Gain');
  tint = QV_initParam('tint', QV_Type.COLOR, 'Tint');
  mix = QV_initShader('mix', 'uniform float gain; uniform vec4 tint; uniform float time; uniform vec2 resolution;\n' +
    'void main() { gl_FragColor = vec4(gain, tint.g, time, resolution.x * 0.25); }');
}
function draw() {
  var rt = QV_getSequenceRT();
  QV_setShaderParam(mix, gain);
  QV_setShaderParamVal(mix, 'tint', QV_getParamValue(tint));
  QV_setShaderParamVal(mix, 'time', QV_getTime());
  QV_setShaderParamVal(mix, 'resolution', [QV_getSurfaceDim(rt)[0], QV_getSurfaceDim(rt)[1]]);
  QV_renderShader(mix, rt);
}
)");
  ASSERT_EQ(effect.plugin->getNumParams(), 2u);
  effect.setParam(0, {0.75f});
  effect.setParam(1, {0.1f, 0.5f, 0.2f, 1.0f});
  const std::vector<float> frame(4 * 4, 0.0f);
  const std::vector<float> pixel = {1.0f, 0.75f, 0.5f, 2.5f};  // A = 4 x 0.25, R = gain, G = tint.g, B = time
  std::vector<float> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), pixel.begin(), pixel.end());
  EXPECT_EQ(effect.render(frame, 4, 1, 32, 0, 2.5), expected);
}

// Images from the archive on two samplers: each on its own unit with its size vector.
TEST(EndToEnd, SamplerUnitsAndTextureSizeVectors) {
  const std::vector<uint8_t> png = PngBytes(3, 2, 3, {255, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  const std::vector<uint8_t> hdr = RadianceBytes(2, 1, {128, 64, 32, 129, 0, 0, 0, 0});
  const std::string frag =
      "uniform sampler2D first; uniform sampler2D second; uniform vec4 Texture0Params; uniform vec4 s_Texture1Params;\n"
      "void main() {\n"
      "  vec4 p = texture2D(first, vec2(0.5 / 3.0, 0.25)); vec4 q = texture2D(second, vec2(0.25, 0.5));\n"
      "  gl_FragColor = gl_FragCoord.x < 1.0\n"
      "    ? vec4(Texture0Params.x * 10.0 + Texture0Params.y, Texture0Params.w, s_Texture1Params.x * 10.0 + "
      "s_Texture1Params.y, s_Texture1Params.w)\n"
      "    : vec4(p.r, p.g, p.b, q.g);\n"
      "}\n";
  Effect effect(R"(
var pic, sky, two;
function setup() {
  pic = QV_initTexture('pic.png'); sky = QV_initTexture('sky.hdr');
  two = QV_initShader('two');
}
function draw() {
  QV_setShaderParamVal(two, 'first', pic);
  QV_setShaderParamVal(two, 'second', sky);
  QV_renderShader(two, QV_getSequenceRT());
}
)",
                {{"pic.png", png}, {"sky.hdr", hdr}, {"two.frag", Bytes(frag)}});
  EXPECT_EQ(effect.plugin->getErrorText(), "");
  // Pixel 0: sizes (3, 2, 1/3, 1/2) and (2, 1, 1/2, 1); pixel 1: the PNG's top left and the HDR's green.
  EXPECT_EQ(effect.render(std::vector<float>(8, 0.0f), 2, 1, 32),
            (std::vector<float>{1.0f, 32.0f, 0.5f, 21.0f, 0.5f, 1.0f, 0.0f, 1.0f}));
}

// Names with letters beyond ASCII, in the archive and in the script: a shader file, an image, and an
// image whose name holds a character past U+FFFF (the script engine keeps it as two surrogates).
TEST(EndToEnd, NonAsciiNamesLoadAndRender) {
  const std::string frag =
      "uniform sampler2D first; uniform sampler2D second;\n"
      "void main() { gl_FragColor = gl_FragCoord.x < 1.0 ? texture2D(first, vec2(0.5)) : texture2D(second, vec2(0.5)); "
      "}\n";
  Effect effect(R"(
var blur, bird, rainbow;
function setup() {
  bird = QV_initTexture('ñandú.png');
  rainbow = QV_initTexture('\uD83C\uDF08.png');
  blur = QV_initShader('blür');
}
function draw() {
  QV_setShaderParamVal(blur, 'first', bird);
  QV_setShaderParamVal(blur, 'second', rainbow);
  QV_renderShader(blur, QV_getSequenceRT());
}
)",
                {{"\xC3\xB1"
                  "and\xC3\xBA.png",
                  PngBytes(1, 1, 3, {255, 0, 0})},
                 {"\xF0\x9F\x8C\x88.png", PngBytes(1, 1, 3, {0, 0, 255})},
                 {"bl\xC3\xBCr.frag", Bytes(frag)}});
  ASSERT_TRUE(effect.ready);
  EXPECT_EQ(effect.plugin->getErrorText(), "");
  EXPECT_EQ(effect.render(std::vector<uint8_t>(8, 0), 2, 1, 8), (std::vector<uint8_t>{255, 255, 0, 0, 255, 0, 0, 255}));
}

// A name that is not UTF-8 (a lone surrogate) is refused, even where the archive holds a member of
// exactly those bytes: the image does not load, the shader holds an error.
TEST(EndToEnd, NamesThatAreNotUtf8AreRefused) {
  const char* const script = R"(
var lone, fill;
function setup() {
  lone = QV_initTexture('\uD83C.png');
  fill = QV_initShader('fill', 'uniform float loaded; void main() { gl_FragColor = vec4(loaded); }');
  if (withShader) QV_initShader('\uDC00');
}
function draw() {
  QV_setShaderParamVal(fill, 'loaded', QV_getSurfaceDim(lone) ? 1 : 0.5);
  QV_renderShader(fill, QV_getSequenceRT());
}
)";
  const std::vector<ArchiveMember> members = {
      {"\xED\xA0\xBC.png", PngBytes(1, 1, 3, {255, 255, 255})},
      {"\xED\xB0\x80.frag", Bytes("void main() { gl_FragColor = vec4(1.0); }")}};
  {
    Effect effect(std::string("var withShader = false;") + script, members);
    EXPECT_EQ(effect.plugin->getErrorText(), "");
    EXPECT_EQ(effect.render(std::vector<uint8_t>(4, 0), 1, 1, 8), std::vector<uint8_t>(4, 128));
  }
  Effect effect(std::string("var withShader = true;") + script, members);
  EXPECT_EQ(effect.plugin->getErrorText(), "Shader \"\"\nShader name is not valid UTF-8!\n");
}

// A compile error from an archive shader and a link error from a script shader: the collected text,
// and no draw() while they stand.
TEST(EndToEnd, ShaderErrorsStopDrawing) {
  Effect effect(R"(
var white;
function setup() {
  QV_initShader('broken');
  QV_initShader('\u00fcnlinked', 'vec4 colour();\nvoid main() { gl_FragColor = colour(); }');
  white = QV_initShader('white', 'void main() { gl_FragColor = vec4(1.0); }');
}
function draw() { QV_renderShader(white, QV_getSequenceRT()); }
)",
                {{"broken.frag", Bytes("void main() { gl_FragColor = vec4(1.0) }")}});
  EXPECT_EQ(
      effect.plugin->getErrorText(),
      "Shader \"broken\"\nShader compilation failed:\n"
      "0:3(45): error: syntax error, unexpected '}', expecting ',' or ';'\n\n"
      "Shader \"\xC3\xBCnlinked\"\nProgram linking failed:\nerror: unresolved reference to function `colour'\n\n");
  const std::vector<uint8_t> out = effect.render(std::vector<uint8_t>(4 * 4, 200), 2, 2, 8);
  ASSERT_EQ(out.size(), 16u);
  EXPECT_NE(out, std::vector<uint8_t>(16, 255));
}

// A flipped gradient over the whole target, then a white square through a rectangle.
TEST(EndToEnd, RenderRectanglesAndFlip) {
  Effect effect(R"(
var ramp, white;
function setup() {
  ramp = QV_initShader('ramp', 'void main() { gl_FragColor = vec4(gl_TexCoord[0].y, gl_TexCoord[0].x, 0.0, 1.0); }');
  white = QV_initShader('white', 'void main() { gl_FragColor = vec4(1.0); }');
}
function draw() {
  var rt = QV_getSequenceRT();
  QV_renderShader(ramp, rt, true);
  QV_renderShader(white, rt, false, [8, 8, 16, 16]);
}
)");
  const std::vector<uint8_t> out = effect.render(std::vector<uint8_t>(32 * 32 * 4, 0), 32, 32, 8);
  ASSERT_EQ(out.size(), size_t(32 * 32 * 4));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const uint8_t* p = &out[size_t(y * 32 + x) * 4];
      SCOPED_TRACE(testing::Message() << x << "," << y);
      if (x >= 8 && x < 24 && y >= 8 && y < 24) {
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(4, 255));
      } else {
        // Row 0 is the bottom row; flipped, it carries the top of the texture coordinates.
        EXPECT_EQ(p[0], 255);
        EXPECT_NEAR(p[1], std::lround((1.0 - (y + 0.5) / 32.0) * 255.0), 1);
        EXPECT_NEAR(p[2], std::lround((x + 0.5) / 32.0 * 255.0), 1);
        EXPECT_EQ(p[3], 0);
      }
    }
}

// Quadrants painted into a 2 x 2 target, blitted over the 4 x 4 frame upside down, nearest.
TEST(EndToEnd, BlitFlipsAndScales) {
  Effect effect(R"(
var small, quads;
function setup() {
  small = QV_initRenderTarget(2, 2, 8);
  quads = QV_initShader('quads', 'void main() { gl_FragColor = vec4(gl_FragCoord.x > 1.0 ? 1.0 : 0.0, gl_FragCoord.y > 1.0 ? 1.0 : 0.0, 0.0, 1.0); }');
}
function draw() {
  QV_renderShader(quads, small);
  QV_blitRenderTarget(small, QV_getSequenceRT(), true, false);
}
)");
  const std::vector<uint8_t> out = effect.render(std::vector<uint8_t>(4 * 4 * 4, 0), 4, 4, 8);
  ASSERT_EQ(out.size(), 64u);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = &out[size_t(y * 4 + x) * 4];
      const uint8_t red = x >= 2 ? 255 : 0, green = y < 2 ? 255 : 0;  // the small target's top row lands at the bottom
      EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{255, red, green, 0})) << x << "," << y;
    }
}

// Surfaces on the way: stage 0 greys the input's CPU copy and uploads it back; stage 1 then reads
// the render target into a surface, reduces it to two levels and copies it back upside down; stage 2
// sends the input through a surface and a new texture unchanged.
const char* const SurfaceScript = R"(
var stage, copy;
function setup() {
  stage = QV_initParam('stage', QV_Type.POPUP, 'Stage');
  copy = QV_initShader('copy', 'uniform sampler2D image; void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].xy); }');
}
function draw() {
  var input = QV_getSequenceTexture(), rt = QV_getSequenceRT(), s = QV_getParamValue(stage);
  if (s == 2) {
    var through = QV_textureToSurface(input), t = QV_surfaceToTexture(through);
    QV_setShaderParamVal(copy, 'image', t);
    QV_renderShader(copy, rt);
    QV_release(t); QV_release(through);
    return;
  }
  var grey = QV_textureToSurface(input);
  QV_surfaceQuantize(grey, true, 8, 1, 0, false);
  QV_surfaceCopyTo(grey, input, false);
  QV_release(grey);
  QV_setShaderParamVal(copy, 'image', input);
  QV_renderShader(copy, rt);
  if (s == 1) {
    var levels = QV_textureToSurface(rt);
    QV_surfaceQuantize(levels, false, 1, 1, 0.5, false);
    QV_surfaceCopyTo(levels, rt, true);
    QV_release(levels);
  }
}
)";

TEST(EndToEnd, SurfacesAt8Bits) {
  Effect effect(SurfaceScript);
  const std::vector<uint8_t> input = {255, 200, 100, 50, 128, 10, 250, 90, 255, 255, 255, 255, 64, 0, 0, 0};
  effect.setParamInt(0, 0);
  EXPECT_EQ(effect.render(input, 2, 2, 8),
            (std::vector<uint8_t>{255, 118, 118, 118, 128, 187, 187, 187, 255, 255, 255, 255, 64, 0, 0, 0}));
  effect.setParamInt(0, 1);
  EXPECT_EQ(effect.render(input, 2, 2, 8),
            (std::vector<uint8_t>{255, 255, 255, 255, 64, 0, 0, 0, 255, 0, 0, 0, 128, 255, 255, 255}));
  effect.setParamInt(0, 2);
  EXPECT_EQ(effect.render(input, 2, 2, 8), input);
}

TEST(EndToEnd, SurfacesAt16Bits) {
  Effect effect(SurfaceScript);
  const std::vector<uint16_t> input = {32768, 16384, 8192, 0, 16384, 0, 0, 0, 32768, 32768, 32768, 32768, 0, 0, 0, 0};
  effect.setParamInt(0, 0);
  // Quantising reads the widened copy on its own full scale and writes it back on the same scale;
  // alpha is the widened alpha.
  EXPECT_EQ(effect.render(input, 2, 2, 16), (std::vector<uint16_t>{65534, 18684, 18684, 18684, 32768, 0, 0, 0, 65534,
                                                                   65534, 65534, 65534, 0, 0, 0, 0}));
  effect.setParamInt(0, 1);
  EXPECT_EQ(effect.render(input, 2, 2, 16),
            (std::vector<uint16_t>{65534, 65535, 65535, 65535, 0, 0, 0, 0, 65534, 0, 0, 0, 32768, 0, 0, 0}));
  effect.setParamInt(0, 2);
  EXPECT_EQ(effect.render(input, 2, 2, 16),
            (std::vector<uint16_t>{65534, 32768, 16384, 0, 32768, 0, 0, 0, 65534, 65534, 65534, 65534, 0, 0, 0, 0}));
}

// The same picture quantised in the host's 8-bit and 16-bit frames gives the same colours, within
// one 8-bit step, for every kind of reduction: colours, greys and alpha all across their range.
TEST(EndToEnd, QuantisingGivesTheSameColoursAt8And16Bits) {
  Effect effect(R"(
var setting, copy;
var settings = [
  [false, 8, 1, 0, false],   // no reduction: the picture itself
  [true, 8, 1, 0, false],    // greys
  [false, 1, 1, 0.5, false], // two levels
  [false, 9, 1, 0, false],   // the first hardware palette, nearest colours
  [false, 4, 1, 0, false],   // an octree palette
  [false, 12, 13, 0, false]  // a hardware palette, Bayer 2 x 2
];
function setup() {
  setting = QV_initParam('setting', QV_Type.POPUP, 'Setting');
  copy = QV_initShader('copy', 'uniform sampler2D image; void main() { gl_FragColor = texture2D(image, gl_TexCoord[0].xy); }');
}
function draw() {
  var input = QV_getSequenceTexture(), s = settings[QV_getParamValue(setting)];
  var surface = QV_textureToSurface(input);
  QV_surfaceQuantize(surface, s[0], s[1], s[2], s[3], s[4]);
  QV_surfaceCopyTo(surface, input, false);
  QV_release(surface);
  QV_setShaderParamVal(copy, 'image', input);
  QV_renderShader(copy, QV_getSequenceRT());
}
)");
  ASSERT_TRUE(effect.ready);
  const unsigned width = 16, height = 16;
  std::vector<uint8_t> picture;
  for (unsigned y = 0; y < height; ++y)
    for (unsigned x = 0; x < width; ++x) {
      const uint8_t colour[4] = {uint8_t(255 - x * 3), uint8_t(x * 17), uint8_t(y * 17),
                                 uint8_t((x * 7 + y * 13) % 256)};
      picture.insert(picture.end(), colour, colour + 4);
    }
  // The host's 16-bit channels run from 0 to 32768.
  std::vector<uint16_t> wide;
  for (uint8_t v : picture) wide.push_back(uint16_t(std::lround(v * 32768.0 / 255.0)));

  for (int setting = 0; setting < 6; ++setting) {
    SCOPED_TRACE(testing::Message() << "setting " << setting);
    effect.setParamInt(0, setting);
    const std::vector<uint8_t> narrow = effect.render(picture, width, height, 8);
    const std::vector<uint16_t> deep = effect.render(wide, width, height, 16);
    ASSERT_EQ(narrow.size(), picture.size());
    ASSERT_EQ(deep.size(), picture.size());
    int changed = 0;
    for (size_t i = 0; i < picture.size(); ++i) {
      // The engine's 16-bit results run from 0 to 65535.
      EXPECT_NEAR(deep[i] * 255.0 / 65535.0, narrow[i], 1.0) << "channel " << i;
      changed += narrow[i] != picture[i];
    }
    if (setting > 0) {
      EXPECT_GT(changed, 0) << "the reduction changed nothing";
    }
  }
}

TEST(EndToEnd, SurfacesAtFloat) {
  Effect effect(SurfaceScript);
  const std::vector<float> input = {1.0f,  0.5f, 0.25f, 0.0f, 0.5f, 1.0f, 1.0f, 1.0f,
                                    0.25f, 2.0f, 2.0f,  2.0f, 0,    0,    0,    0};
  const float g0 = 0.5f * 0.2126f + (0.25f * 0.7152f + 0.0f * 0.0722f);
  const float g1 = 1.0f * 0.2126f + (1.0f * 0.7152f + 1.0f * 0.0722f);
  const float g2 = 2.0f * 0.2126f + (2.0f * 0.7152f + 2.0f * 0.0722f);
  effect.setParamInt(0, 0);
  EXPECT_EQ(effect.render(input, 2, 2, 32),
            (std::vector<float>{1.0f, g0, g0, g0, 0.5f, g1, g1, g1, 0.25f, g2, g2, g2, 0, 0, 0, 0}));
  effect.setParamInt(0, 1);
  EXPECT_EQ(effect.render(input, 2, 2, 32),
            (std::vector<float>{0.25f, 1, 1, 1, 0, 0, 0, 0, 1.0f, 0, 0, 0, 0.5f, 1, 1, 1}));
  effect.setParamInt(0, 2);
  EXPECT_EQ(effect.render(input, 2, 2, 32), input);
}

}  // namespace
}  // namespace velmora::test
