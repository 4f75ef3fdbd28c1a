// Shaders as the platforms' legacy GLSL compiler takes them: texture2DLod in a fragment shader,
// with its #extension line or without, which the engine's sampling helpers then stand before.
// They set up and draw on the stand-in GL as they do on the platforms.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <filesystem>

namespace velmora::test {
namespace {

const char* const LodWithExtension =
    "#extension GL_ARB_shader_texture_lod : require\n"
    "uniform sampler2D sInput0;\n"
    "void main() { gl_FragColor = texture2DLod(sInput0, gl_TexCoord[0].xy, 0.0); }\n";

struct LegacyCase {
  const char* name;
  const char* source;  // samples the input unchanged
};

void PrintTo(const LegacyCase& c, std::ostream* os) { *os << c.name; }

class LegacyShaders : public HostTest, public ::testing::WithParamInterface<LegacyCase> {};

// The GL's driver options that take them are the plug-in's display's alone: the host's
// environment is left as it was.
const char* const DriverOptions[] = {"force_glsl_extensions_warn", "allow_glsl_extension_directive_midshader",
                                     "MESA_DEBUG"};

TEST_P(LegacyShaders, SetUpAndDraw) {
  std::vector<bool> set;
  for (const char* name : DriverOptions) set.push_back(std::getenv(name) != nullptr);
  SetUpEffect(OnePassScript("lod"), {ShaderMember("lod", GetParam().source)});
  auto input = PatternWorld(5, 3, 8);
  Frame frame(*host, instance, *input);
  ASSERT_EQ(frame.run(), PF_Err_NONE) << frame.error;
  EXPECT_EQ(frame.output->pixels(), input->pixels());
  for (size_t i = 0; i < set.size(); ++i)
    EXPECT_EQ(std::getenv(DriverOptions[i]) != nullptr, set[i]) << DriverOptions[i];
}

INSTANTIATE_TEST_SUITE_P(
    Sources, LegacyShaders,
    ::testing::Values(LegacyCase{"LodWithExtension", LodWithExtension},
                      LegacyCase{"LodWithoutExtension",
                                 "uniform sampler2D sInput0;\n"
                                 "void main() { gl_FragColor = texture2DLod(sInput0, gl_TexCoord[0].xy, 0.0); }\n"},
                      LegacyCase{"LodAndPlainWithExtension",
                                 "#extension GL_ARB_shader_texture_lod : enable\n"
                                 "uniform sampler2D sInput0;\n"
                                 "void main() {\n"
                                 "  vec2 uv = gl_TexCoord[0].xy;\n"
                                 "  gl_FragColor = mix(texture2D(sInput0, uv), texture2DLod(sInput0, uv, 0.0), 0.5);\n"
                                 "}\n"}),
    NamedBy(&LegacyCase::name));

// The GL says nothing of the options it was given, and an option the user set stands: refusing
// the #extension line after the helpers, the shader's set-up fails with the compiler's own words.
using LegacyShaderOptions = HostTest;

TEST_F(LegacyShaderOptions, AreQuietAndYieldToTheUser) {
  const std::string plugin = Plugin({ShaderMember("lod", LodWithExtension), Member("fx.js", OnePassScript("lod")),
                                     Member("config.xml", DefaultConfig())});
  const std::filesystem::path in = dir.path() / "in.png", out = dir.path() / "out.png";
  const std::vector<uint8_t> grey(4 * 4 * 3, 128);
  auto file = OIIO::ImageOutput::create(in.string());
  ASSERT_TRUE(file && file->open(in.string(), OIIO::ImageSpec(4, 4, 3, OIIO::TypeDesc::UINT8)));
  ASSERT_TRUE(file->write_image(OIIO::TypeDesc::UINT8, grey.data()) && file->close());
  std::string clean = "env";
  for (const char* name : DriverOptions) clean += std::string(" -u ") + name;
  const std::string render =
      " " + VelmoraTool() + " render '" + plugin + "' --in '" + in.string() + "' --out '" + out.string() + "'";
  std::string output;
  EXPECT_EQ(RunCommand(clean + render, output), 0) << output;
  EXPECT_EQ(output, "wrote " + out.string() + " (4 x 4)\n");
  // Mesa's shader cache does not tell shaders compiled under other options apart: without it, the
  // compiler's own words.
  EXPECT_EQ(
      RunCommand(clean + " MESA_SHADER_CACHE_DISABLE=true allow_glsl_extension_directive_midshader=false" + render,
                 output),
      1)
      << output;
  EXPECT_NE(output.find("#extension directive is not allowed in the middle of a shader"), std::string::npos) << output;
}

}  // namespace
}  // namespace velmora::test
