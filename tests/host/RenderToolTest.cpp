// velmora render: real image files in, through the real module, real image files out; the depth
// and straight alpha of the files kept; clear refusals that leave no file behind.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// An image file's channels as stored (alpha not associated), as floats of the file's own type:
// integers for integer files.
struct Image {
  int width = 0, height = 0, channels = 0;
  std::string type;
  std::vector<double> values;
};

Image ReadImageFile(const fs::path& path) {
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path.string(), &config);
  Image image;
  if (!in) {
    ADD_FAILURE() << "cannot read " << path << ": " << OIIO::geterror();
    return image;
  }
  const OIIO::ImageSpec& spec = in->spec();
  image.width = spec.width;
  image.height = spec.height;
  image.channels = spec.nchannels;
  image.type = spec.format.c_str();
  std::vector<double> values(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
  std::vector<float> floats(values.size());
  const bool integer = spec.format == OIIO::TypeDesc::UINT8 || spec.format == OIIO::TypeDesc::UINT16;
  const double scale = spec.format == OIIO::TypeDesc::UINT8 ? 255.0 : 65535.0;
  in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, floats.data());
  for (size_t i = 0; i < values.size(); ++i) values[i] = integer ? std::round(floats[i] * scale) : floats[i];
  image.values = values;
  return image;
}

// Writes channels (R, G, B[, A]) of the given type as a file, alpha as stored.
void WriteImageFile(const fs::path& path, int width, int height, int channels, OIIO::TypeDesc type,
                    const std::vector<float>& values) {
  auto out = OIIO::ImageOutput::create(path.string());
  ASSERT_TRUE(out) << OIIO::geterror();
  OIIO::ImageSpec spec(width, height, channels, type);
  spec.attribute("oiio:UnassociatedAlpha", 1);
  if (channels == 4) spec.alpha_channel = 3;
  ASSERT_TRUE(out->open(path.string(), spec));
  ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data()));
  ASSERT_TRUE(out->close());
}

class RenderTool : public HostTest {
protected:
  int Run(const std::string& arguments) { return RunCommand(VelmoraTool() + " render " + arguments, output); }
  std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }
  fs::path Path(const std::string& name) { return dir.path() / name; }

  std::string output;
};

struct FileCase {
  const char* name;
  const char* inName;
  const char* outName;
  OIIO::TypeDesc type;
  int bpc;
  const char* options;
  const char* outType;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }

class RenderToolFiles : public RenderTool, public ::testing::WithParamInterface<FileCase> {};

// A pass-through gives the file's values back at its depth, with straight alpha: a colour under
// alpha 0 or 128 stays the colour it was, in every format with alpha and on every path.
TEST_P(RenderToolFiles, PassThroughKeepsValuesDepthAndAlpha) {
  const FileCase& c = GetParam();
  const std::string plugin = Plugin({ShaderMember("pass", PassShader), Member("fx.js", OnePassScript("pass")),
                                     Member("config.xml", DefaultConfig())});
  // Values every depth holds exactly: at 16 bits, those of the host's range 0 to 32768.
  auto held = [&](double f) {
    return c.bpc == 16 ? float(std::lround(std::lround(f * 32768.0) * 65535.0 / 32768.0) / 65535.0)
                       : float(std::lround(f * 255.0) / 255.0);
  };
  std::vector<float> values;
  const int width = 5, height = 3;
  for (int i = 0; i < width * height; ++i) {
    const double f = (i * 2731 % 32769) / 32768.0;
    values.insert(values.end(), {held(f), held(1.0 - f), float(i % 2), i == 0 ? 0.0f : i == 1 ? held(0.5) : 1.0f});
  }
  const fs::path in = Path(c.inName), out = Path(c.outName);
  WriteImageFile(in, width, height, 4, c.type, values);
  ASSERT_EQ(Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(out) + " --bpc " + std::to_string(c.bpc) +
                " " + c.options),
            0)
      << output;
  const Image expected = ReadImageFile(in), got = ReadImageFile(out);
  EXPECT_EQ(got.type, c.outType);
  EXPECT_EQ(got.width, width);
  EXPECT_EQ(got.height, height);
  EXPECT_EQ(got.channels, 4);
  EXPECT_EQ(got.values, expected.values);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderToolFiles,
    ::testing::Values(FileCase{"Png8", "in.png", "out.png", OIIO::TypeDesc::UINT8, 8, "", "uint8"},
                      FileCase{"Png16", "in.png", "out.png", OIIO::TypeDesc::UINT16, 16, "", "uint16"},
                      FileCase{"Tiff16Premiere", "in.tif", "out.tif", OIIO::TypeDesc::UINT16, 16, "--host premiere",
                               "uint16"},
                      FileCase{"ExrFloatSmart", "in.exr", "out.exr", OIIO::TypeDesc::FLOAT, 32, "--smart", "float"},
                      FileCase{"TiffFloat", "in.tif", "out.tif", OIIO::TypeDesc::FLOAT, 32, "", "float"}),
    NamedBy(&FileCase::name));

// The packaged effect over the sample picture: the main job. A frame around it grows the output
// by twice the border.
TEST_F(RenderTool, RendersThePackagedEffectOverTheSample) {
  const fs::path out = Path("astronaut.png");
  ASSERT_EQ(Run(Quoted(BuiltPlugin()) + " --in " + Quoted(Sample("astronaut.png")) + " --out " + Quoted(out) +
                " --param Frame=on --param 'Border Width=24'"),
            0)
      << output;
  const Image image = ReadImageFile(out);
  EXPECT_EQ(image.width, 512 + 48);
  EXPECT_EQ(image.height, 512 + 48);
  EXPECT_NE(output.find("wrote"), std::string::npos) << output;
}

// Frames A..B are written one file each, the # run padded to its length; the script sees each
// frame's time.
TEST_F(RenderTool, RangesNumberTheirFiles) {
  const char* const script =
      "var s; function setup() { s = QV_initShader('time'); }\n"
      "function draw() { QV_setShaderParamVal(s, 'now', QV_getTime()); QV_renderShader(s, QV_getSequenceRT(), false); }\n";
  const char* const shader = "uniform float now; void main() { gl_FragColor = vec4(now, now, now, 1.0); }\n";
  const std::string plugin =
      Plugin({ShaderMember("time", shader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  const fs::path in = Path("in.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.5f));
  ASSERT_EQ(Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(Path("f_###.exr")) +
                " --frames 8..10 --fps 20 --bpc 32"),
            0)
      << output;
  for (int frame : {8, 9, 10}) {
    char name[16];
    std::snprintf(name, sizeof name, "f_%03d.exr", frame);
    const Image image = ReadImageFile(Path(name));
    ASSERT_EQ(image.values.size(), 16u) << frame;
    EXPECT_FLOAT_EQ(float(image.values[0]), frame / 20.0f);
  }
  EXPECT_FALSE(fs::exists(Path("f_007.exr")));
  EXPECT_FALSE(fs::exists(Path("f_011.exr")));
}

// On a terminal a range shows its progress; elsewhere it prints the files it wrote.
TEST_F(RenderTool, RangesShowProgressOnATerminal) {
  const std::string plugin = Plugin({ShaderMember("pass", PassShader), Member("fx.js", OnePassScript("pass")),
                                     Member("config.xml", DefaultConfig())});
  const fs::path in = Path("in.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.5f));
  const std::string command = VelmoraTool() + " render " + Quoted(plugin) + " --in " + Quoted(in) + " --out " +
                              Quoted(Path("p#.png")) + " --frames 1..3";
  ASSERT_EQ(RunCommand("script -qec \"" + command + "\" /dev/null", output), 0) << output;
  EXPECT_NE(output.find("frame 3 (3 of 3)"), std::string::npos) << output;
  ASSERT_EQ(RunCommand(command, output), 0) << output;
  EXPECT_EQ(output.find("of 3"), std::string::npos) << output;
  EXPECT_NE(output.find("wrote 3 frames"), std::string::npos) << output;
}

// A layer parameter takes its pixels from an image file.
TEST_F(RenderTool, LayersComeFromImageFiles) {
  const char* const script =
      "var matte, s;\n"
      "function setup() { matte = QV_initParam('matte', QV_Type.LAYER, 'Matte'); s = QV_initShader('matte'); }\n"
      "function draw() {\n"
      "  QV_setTextureParam(matte, QV_GL.TEXTURE_MIN_FILTER, QV_GL.NEAREST);\n"
      "  QV_setTextureParam(matte, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);\n"
      "  QV_setShaderParam(s, matte);\n"
      "  QV_renderShader(s, QV_getSequenceRT(), true);\n"
      "}\n";
  const char* const shader = "uniform sampler2D matte; void main() { gl_FragColor = texture2D(matte, gl_TexCoord[0].xy); }\n";
  const std::string plugin =
      Plugin({ShaderMember("matte", shader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  const fs::path in = Path("in.png"), layer = Path("layer.png"), out = Path("out.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.0f));
  std::vector<float> pixels;
  for (int i = 0; i < 16; ++i) pixels.push_back(float(i * 16 / 255.0));
  WriteImageFile(layer, 2, 2, 4, OIIO::TypeDesc::UINT8, pixels);
  ASSERT_EQ(
      Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(out) + " --layer matte=" + Quoted(layer)), 0)
      << output;
  EXPECT_EQ(ReadImageFile(out).values, ReadImageFile(layer).values);
}

struct RefusalCase {
  const char* name;
  const char* arguments;  // after the plug-in; $IN and $OUT stand for the files
  int status;
  const char* message;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class RenderToolRefusals : public RenderTool, public ::testing::WithParamInterface<RefusalCase> {};

// A clear message and a non-zero status, and the output file as it was: a file already there is
// not touched, and no file is made.
TEST_P(RenderToolRefusals, LeaveTheOutputAlone) {
  const RefusalCase& c = GetParam();
  const fs::path in = Path("in.png"), out = Path("out.png");
  WriteImageFile(in, 4, 4, 3, OIIO::TypeDesc::UINT8, std::vector<float>(48, 0.25f));
  WriteFile(out, Bytes("the picture of an earlier run"));
  std::string arguments = c.arguments;
  for (auto [key, value] : {std::pair{"$IN", Quoted(in)}, std::pair{"$OUT", Quoted(out)}}) {
    for (size_t at; (at = arguments.find(key)) != std::string::npos;) arguments.replace(at, 3, value);
  }
  EXPECT_EQ(Run(Quoted(BuiltPlugin()) + " " + arguments), c.status) << output;
  EXPECT_NE(output.find(c.message), std::string::npos) << output;
  EXPECT_EQ(ReadFile(out), Bytes("the picture of an earlier run"));
  // Nothing half-written is left beside it.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.is_regular_file();
  EXPECT_EQ(files, 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderToolRefusals,
    ::testing::Values(
        RefusalCase{"UnknownParameter", "--in $IN --out $OUT --param Brightness=2", 1,
                    "no parameter named 'Brightness'; its parameters are 'Amount', 'Tint'"},
        RefusalCase{"TextForANumber", "--in $IN --out $OUT --param Amount=lots", 1,
                    "'Amount' takes a number from 0 to 100, not 'lots'"},
        RefusalCase{"NumberOutOfRange", "--in $IN --out $OUT --param Amount=101", 1, "from 0 to 100"},
        RefusalCase{"BadColour", "--in $IN --out $OUT --param Tint=300,0,0", 1, "'Tint' is a colour"},
        RefusalCase{"BadCheckbox", "--in $IN --out $OUT --param Frame=maybe", 1, "'Frame' is a check box"},
        RefusalCase{"BadPopup", "--in $IN --out $OUT --param Palette=9", 1, "'Palette' takes one of its entries"},
        RefusalCase{"UnreadableInput", "--in /nonexistent/in.png --out $OUT", 1, "cannot read /nonexistent/in.png"},
        RefusalCase{"NotAnImage", "--in $OUT --out $OUT", 1, "cannot read"},
        RefusalCase{"OutputFolderMissing", "--in $IN --out /nonexistent/out.png", 1, "cannot write /nonexistent/out.png"},
        RefusalCase{"RangeWithoutFrameNumber", "--in $IN --out $OUT --frames 1..2", 2, "needs a # run"},
        RefusalCase{"BadDepth", "--in $IN --out $OUT --bpc 12", 2, "--bpc takes 8, 16 or 32"},
        RefusalCase{"SmartUnderPremiere", "--in $IN --out $OUT --smart --host premiere", 2, "--smart"}),
    NamedBy(&RefusalCase::name));

}  // namespace
}  // namespace velmora::test
