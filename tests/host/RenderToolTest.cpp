// velmora render: real image files in, through the real module, real image files out; the depth
// and straight alpha of the files kept; clear refusals that leave no file behind; writes that
// fail (a file-size limit, a full disk, a folder made read-only, a thread limit) accounted for
// frame by frame.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <OpenImageIO/imageio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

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
  // A file cut short or damaged is no picture, whatever the decoder made of it.
  if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, floats.data()) || in->has_error())
    ADD_FAILURE() << "cannot read all of " << path << ": " << in->geterror();
  for (size_t i = 0; i < values.size(); ++i) values[i] = integer ? std::round(floats[i] * scale) : floats[i];
  image.values = values;
  return image;
}

std::string Text(const fs::path& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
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
  // An effect that shows its layer parameter "Matte" unfiltered.
  std::string MattePlugin() {
    const char* const script =
        "var matte, s;\n"
        "function setup() { matte = QV_initParam('matte', QV_Type.LAYER, 'Matte'); s = QV_initShader('matte'); }\n"
        "function draw() {\n"
        "  QV_setTextureParam(matte, QV_GL.TEXTURE_MIN_FILTER, QV_GL.NEAREST);\n"
        "  QV_setTextureParam(matte, QV_GL.TEXTURE_MAG_FILTER, QV_GL.NEAREST);\n"
        "  QV_setShaderParam(s, matte);\n"
        "  QV_renderShader(s, QV_getSequenceRT(), true);\n"
        "}\n";
    const char* const shader =
        "uniform sampler2D matte; void main() { gl_FragColor = texture2D(matte, gl_TexCoord[0].xy); }\n";
    return Plugin({ShaderMember("matte", shader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  }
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
      "function draw() { QV_setShaderParamVal(s, 'now', QV_getTime()); QV_renderShader(s, QV_getSequenceRT(), false); "
      "}\n";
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
  const std::string plugin = MattePlugin();
  const fs::path in = Path("in.png"), layer = Path("layer.png"), out = Path("out.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.0f));
  std::vector<float> pixels;
  for (int i = 0; i < 16; ++i) pixels.push_back(float(i * 16 / 255.0));
  WriteImageFile(layer, 2, 2, 4, OIIO::TypeDesc::UINT8, pixels);
  ASSERT_EQ(Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(out) + " --layer matte=" + Quoted(layer)),
            0)
      << output;
  EXPECT_EQ(ReadImageFile(out).values, ReadImageFile(layer).values);
}

// A range stops at its first frame that fails, says which, and leaves no file for it or after it.
TEST_F(RenderTool, ARangeStopsAtItsFirstFailedFrame) {
  const char* const script =
      "var s; function setup() { s = QV_initShader('pass'); }\n"
      "function draw() {\n"
      "  if (QV_getTime() > 0.075) throw new Error('no frames after a tenth of a second');\n"
      "  QV_setShaderParamVal(s, 'sInput0', QV_getSequenceTexture());\n"
      "  QV_renderShader(s, QV_getSequenceRT(), true);\n"
      "}\n";
  const std::string plugin =
      Plugin({ShaderMember("pass", PassShader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  const fs::path in = Path("in.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.5f));
  EXPECT_EQ(
      Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(Path("f#.png")) + " --frames 1..4 --fps 20"), 1)
      << output;
  EXPECT_NE(output.find("velmora render: error: frame 2: RENDER failed with PF_Err_INTERNAL_STRUCT_DAMAGED: Script "
                        "error in draw(): Error: no frames after a tenth of a second (fx.js line 3)"),
            std::string::npos)
      << output;
  EXPECT_TRUE(fs::exists(Path("f1.png")));
  for (const char* name : {"f2.png", "f3.png", "f4.png"}) EXPECT_FALSE(fs::exists(Path(name))) << name;
}

struct DeclarationCase {
  const char* name;
  const char* setup;  // the body of the script's setup()
  const char* message;
};

void PrintTo(const DeclarationCase& c, std::ostream* os) { *os << c.name; }

class RenderToolDeclarations : public RenderTool, public ::testing::WithParamInterface<DeclarationCase> {};

// Parameters the host refuses end the run before any frame, whether the plug-in reported the
// refusal or its PARAMS_SETUP succeeded: the cause is told, and no file is written.
TEST_P(RenderToolDeclarations, RefusedParametersRenderNothing) {
  const std::string script = std::string("var s;\nfunction setup() { ") + GetParam().setup +
                             " s = QV_initShader('pass'); }\n"
                             "function draw() { QV_setShaderParamVal(s, 'sInput0', QV_getSequenceTexture()); "
                             "QV_renderShader(s, QV_getSequenceRT(), true); }\n";
  const std::string plugin =
      Plugin({ShaderMember("pass", PassShader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  const fs::path in = Path("in.png");
  WriteImageFile(in, 2, 2, 3, OIIO::TypeDesc::UINT8, std::vector<float>(12, 0.5f));
  EXPECT_EQ(Run(Quoted(plugin) + " --in " + Quoted(in) + " --out " + Quoted(Path("out.png"))), 1) << output;
  EXPECT_NE(output.find(GetParam().message), std::string::npos) << output;
  EXPECT_EQ(output.find("wrote"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(Path("out.png")));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderToolDeclarations,
                         ::testing::Values(DeclarationCase{"GroupLeftOpen",
                                                           "QV_initParam('look', QV_Type.GROUP_START, 'Look'); "
                                                           "QV_initParam('gain', QV_Type.FLOAT, 'Gain');",
                                                           "PARAMS_SETUP: a group was started and never ended"},
                                           DeclarationCase{"GroupEndWithoutStart",
                                                           "QV_initParam('look', QV_Type.GROUP_END, 'Look');",
                                                           "PARAMS_SETUP failed with PF_Err_BAD_CALLBACK_PARAM"}),
                         NamedBy(&DeclarationCase::name));

// A file the decoder cannot read is told once, by the tool: the decoder prints nothing of its own.
TEST_F(RenderTool, TheDecoderPrintsNothingOfItsOwn) {
  const fs::path in = Path("in.png");
  std::vector<float> values;
  for (int i = 0; i < 64 * 64 * 3; ++i) values.push_back(float(i % 251) / 250.0f);
  WriteImageFile(in, 64, 64, 3, OIIO::TypeDesc::UINT8, values);
  std::vector<uint8_t> bytes = ReadFile(in);
  bytes.resize(bytes.size() / 2);
  WriteFile(in, bytes);
  EXPECT_EQ(Run(Quoted(BuiltPlugin()) + " --in " + Quoted(in) + " --out " + Quoted(Path("out.png"))), 1) << output;
  EXPECT_EQ(output.rfind("velmora render: error: ", 0), 0u) << output;
  EXPECT_NE(output.find(in.string()), std::string::npos) << output;
  EXPECT_EQ(output.find("libpng"), std::string::npos) << output;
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
    for (size_t at; (at = arguments.find(key)) != std::string::npos;) arguments.replace(at, std::strlen(key), value);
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
        RefusalCase{"OutputFolderMissing", "--in $IN --out /nonexistent/out.png", 1,
                    "cannot write /nonexistent/out.png"},
        RefusalCase{"RangeWithoutFrameNumber", "--in $IN --out $OUT --frames 1..2", 2, "needs a # run"},
        RefusalCase{"BadDepth", "--in $IN --out $OUT --bpc 12", 2, "--bpc takes 8, 16 or 32"},
        RefusalCase{"SmartUnderPremiere", "--in $IN --out $OUT --smart --host premiere", 2, "--smart"},
        // An option the tool does not know is that, wherever it stands; one without a value takes none.
        RefusalCase{"UnknownOptionLast", "--in $IN --out $OUT --quiet", 2, "unknown option --quiet\n"},
        RefusalCase{"UnknownOptionFirst", "--bogus --in $IN --out $OUT", 2, "unknown option --bogus\n"},
        RefusalCase{"DoubleDash", "--in $IN --out $OUT --", 2, "unknown option --\n"},
        RefusalCase{"SmartWithAValue", "--in $IN --out $OUT --smart=1", 2, "--smart takes no value, not '1'"},
        // Values out of range say what the range is.
        RefusalCase{"TimeBeyondTheHost", "--in $IN --out $OUT --time 99999999999", 2,
                    "--time takes a number of seconds from 0 to 71582788 at 30 frames a second"},
        RefusalCase{"TimeBeyondTheHostAtItsRate", "--in $IN --out $OUT --time 50000000 --fps 60", 2,
                    "--time takes a number of seconds from 0 to 35791394 at 60 frames a second"},
        RefusalCase{"NegativeTime", "--in $IN --out $OUT --time -1", 2, "from 0 to 71582788"},
        RefusalCase{"FrameBeyondTheHost", "--in $IN --out $OUT --frames 1073741824..1073741824 --fps 1/2", 2,
                    "whole frame numbers with 0 <= A <= B <= 1073741823 at 1/2 frames a second"},
        RefusalCase{"NoFrameRate", "--in $IN --out $OUT --fps 0", 2,
                    "--fps takes a frame rate from 1/2147483647 to 4294967295"},
        RefusalCase{"FrameRateBeyondTheHost", "--in $IN --out $OUT --fps 4294967296", 2,
                    "--fps takes a frame rate from 1/2147483647 to 4294967295"},
        RefusalCase{"AngleOutOfRange", "--in $IN --out $OUT --param 'Hue Turn=40000'", 1,
                    "'Hue Turn' takes an angle from -32767 to 32767 degrees, not '40000'"},
        RefusalCase{"PointOutOfRange", "--in $IN --out $OUT --param 'Vignette Offset=0,-40000'", 1,
                    "'Vignette Offset' is a point: X,Y in pixels, each from -32767 to 32767, not '0,-40000'"},
        // The name is the first thing wrong with a layer the plug-in does not have.
        RefusalCase{"UnknownLayerWithAMissingFile", "--in $IN --out $OUT --layer Matte=/nonexistent/matte.png", 1,
                    "no parameter named 'Matte'"}),
    NamedBy(&RefusalCase::name));

// ---- Input files: whatever the decoder reports refuses the file --------------------------------

// Values of a picture no decoder can guess: every file of some size holds pixels after its headers.
std::vector<float> Noise(int width, int height, int channels) {
  std::vector<float> values(size_t(width) * size_t(height) * size_t(channels));
  uint32_t state = 12345;
  for (float& v : values) {
    state = state * 1664525u + 1013904223u;
    v = float(state >> 24) / 255.0f;
  }
  return values;
}

// A baseline TIFF whose directory comes before its pixels, as many writers put it (OpenImageIO
// puts it after them): uncompressed R, G, B, A bytes in strips of 8 rows. Cut short, its
// directory still reads and its last strips do not.
std::vector<uint8_t> TiffWithLeadingDirectory(int width, int height) {
  const int rowsPerStrip = 8, strips = (height + rowsPerStrip - 1) / rowsPerStrip;
  const uint32_t entries = 11, stripBytes = uint32_t(width) * 4 * rowsPerStrip;
  const uint32_t bitsAt = 8 + 2 + entries * 12 + 4, offsetsAt = bitsAt + 8, countsAt = offsetsAt + 4 * strips,
                 pixelsAt = countsAt + 4 * strips;
  std::vector<uint8_t> file;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file.push_back(uint8_t(v >> (8 * i)));
  };
  file = {'I', 'I', 42, 0};
  put(8, 4);
  put(entries, 2);
  // tag, type (3 short, 4 long), count, value or offset
  const uint32_t directory[11][4] = {{256, 3, 1, uint32_t(width)},
                                     {257, 3, 1, uint32_t(height)},
                                     {258, 3, 4, bitsAt},
                                     {259, 3, 1, 1},  // no compression
                                     {262, 3, 1, 2},  // RGB
                                     {273, 4, uint32_t(strips), offsetsAt},
                                     {277, 3, 1, 4},
                                     {278, 3, 1, uint32_t(rowsPerStrip)},
                                     {279, 4, uint32_t(strips), countsAt},
                                     {284, 3, 1, 1},   // one plane
                                     {338, 3, 1, 2}};  // unassociated alpha
  for (const auto& e : directory) {
    put(e[0], 2);
    put(e[1], 2);
    put(e[2], 4);
    put(e[3], 4);
  }
  put(0, 4);
  for (int i = 0; i < 4; ++i) put(8, 2);
  for (int i = 0; i < strips; ++i) put(pixelsAt + uint32_t(i) * stripBytes, 4);
  for (int i = 0; i < strips; ++i)
    put(uint32_t(std::min(rowsPerStrip, height - i * rowsPerStrip)) * uint32_t(width) * 4, 4);
  for (float v : Noise(width, height, 4)) file.push_back(uint8_t(v * 255.0f));
  return file;
}

// The picture as a whole file of the format its name gives.
std::vector<uint8_t> WholeFile(const fs::path& path, int width, int height) {
  if (path.extension() == ".tif") return TiffWithLeadingDirectory(width, height);
  const int channels = path.extension() == ".jpg" || path.extension() == ".hdr" ? 3 : 4;
  const OIIO::TypeDesc type = path.extension() == ".exr"   ? OIIO::TypeDesc::HALF
                              : path.extension() == ".hdr" ? OIIO::TypeDesc::FLOAT
                                                           : OIIO::TypeDesc::UINT8;
  WriteImageFile(path, width, height, channels, type, Noise(width, height, channels));
  return ReadFile(path);
}

struct TruncatedCase {
  const char* name;
  const char* file;
  bool layer;  // given as a layer parameter rather than as the input
};

void PrintTo(const TruncatedCase& c, std::ostream* os) { *os << c.name; }

class RenderToolTruncated : public RenderTool, public ::testing::WithParamInterface<TruncatedCase> {};

// A file cut short is refused with its name, whatever the format and whether the decoder stops
// (PNG, EXR, HDR) or fills the rest and warns (JPEG, TIFF); nothing is rendered or written.
TEST_P(RenderToolTruncated, IsRefusedWithItsName) {
  const TruncatedCase& c = GetParam();
  const std::string plugin = MattePlugin();
  const fs::path good = Path("good.png"), cut = Path(c.file), out = Path("out.png");
  WriteImageFile(good, 16, 16, 3, OIIO::TypeDesc::UINT8, Noise(16, 16, 3));
  std::vector<uint8_t> bytes = WholeFile(cut, 256, 256);
  bytes.resize(bytes.size() * 6 / 10);
  WriteFile(cut, bytes);
  const std::string files =
      c.layer ? " --in " + Quoted(good) + " --layer matte=" + Quoted(cut) : " --in " + Quoted(cut);
  EXPECT_EQ(Run(Quoted(plugin) + files + " --out " + Quoted(out)), 1) << output;
  EXPECT_NE(output.find("cannot read " + cut.string() + ": "), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RenderToolTruncated,
    ::testing::Values(TruncatedCase{"Png", "cut.png", false}, TruncatedCase{"Jpeg", "cut.jpg", false},
                      TruncatedCase{"Tiff", "cut.tif", false}, TruncatedCase{"Exr", "cut.exr", false},
                      TruncatedCase{"Hdr", "cut.hdr", false}, TruncatedCase{"JpegLayer", "cut.jpg", true},
                      TruncatedCase{"TiffLayer", "cut.tif", true}),
    NamedBy(&TruncatedCase::name));

// ---- Outputs: what can be known before rendering is known before the plug-in is loaded --------

struct OutputCase {
  const char* name;
  const char* out;  // in the test's folder
  const char* reason;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RenderToolOutputs : public RenderTool, public ::testing::WithParamInterface<OutputCase> {};

// Refused with the final name and the system's reason; the plug-in named does not even exist, so
// nothing can have been rendered. A folder without write permission refuses also a process that
// may override permissions (root), whose right to do so is dropped for the run.
TEST_P(RenderToolOutputs, AreRefusedBeforeRendering) {
  const OutputCase& c = GetParam();
  const fs::path in = Path("in.png"), locked = Path("locked"), out = Path(c.out);
  WriteImageFile(in, 4, 4, 3, OIIO::TypeDesc::UINT8, std::vector<float>(48, 0.25f));
  fs::create_directory(locked);
  fs::create_directory(Path("taken.png"));
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string asUser = geteuid() == 0 ? "setpriv --bounding-set=-dac_override,-dac_read_search " : "";
  EXPECT_EQ(RunCommand(asUser + VelmoraTool() + " render " + Quoted(Path("no-such.plugin")) + " --in " + Quoted(in) +
                           " --out " + Quoted(out),
                       output),
            1)
      << output;
  EXPECT_NE(output.find("cannot write " + out.string() + ": " + c.reason), std::string::npos) << output;
  EXPECT_EQ(output.find("no-such.plugin"), std::string::npos) << output;
  EXPECT_TRUE(fs::is_empty(locked));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderToolOutputs,
                         ::testing::Values(OutputCase{"MissingFolder", "missing/out.png", "No such file or directory"},
                                           OutputCase{"ReadOnlyFolder", "locked/out.png", "Permission denied"},
                                           OutputCase{"UnknownExtension", "out.xyz",
                                                      "no image format is written with the extension .xyz"},
                                           OutputCase{"NoExtension", "out", "its name has no extension"},
                                           OutputCase{"AFolder", "taken.png", "Is a directory"}),
                         NamedBy(&OutputCase::name));

// ---- Signals during a sequence -------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int number;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class RenderToolSignals : public RenderTool, public ::testing::WithParamInterface<SignalCase> {};

// A signal that comes while frames are being written ends the run with a failure, leaves the
// frames complete, and no temporary file and no half-written frame.
TEST_P(RenderToolSignals, LeaveWholeFramesAndNoTemporaryFile) {
  const SignalCase& c = GetParam();
  const fs::path in = Path("in.png"), log = Path("log.txt");
  WriteImageFile(in, 1024, 768, 3, OIIO::TypeDesc::UINT8, Noise(1024, 768, 3));
  const std::string tool = VelmoraTool(), plugin = BuiltPlugin(), input = in.string(),
                    out = (dir.path() / "f####.png").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, STDERR_FILENO);
    dup2(fd, STDOUT_FILENO);
    execl(tool.c_str(), tool.c_str(), "render", plugin.c_str(), "--in", input.c_str(), "--out", out.c_str(), "--frames",
          "1..500", static_cast<char*>(nullptr));
    _exit(127);
  }
  // The signal comes once a frame is complete and another is being written (its hidden
  // temporary file is there).
  auto listing = [&] {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir.path(), ec)) names.push_back(entry.path().filename().string());
    return names;
  };
  const std::regex frameName("f[0-9]{4}\\.png");
  bool sent = false;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !sent && std::chrono::steady_clock::now() < until;) {
    const std::vector<std::string> names = listing();
    const bool complete =
        std::any_of(names.begin(), names.end(), [&](const std::string& n) { return std::regex_match(n, frameName); });
    const bool writing = std::any_of(names.begin(), names.end(), [](const std::string& n) { return n[0] == '.'; });
    if (complete && writing) sent = kill(child, c.number) == 0;
    if (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(sent) << "no frame was being written within two minutes";
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool reported success";
  EXPECT_NE(Text(log).find(std::string("interrupted by ") + c.name), std::string::npos) << Text(log);
  int frames = 0;
  for (const std::string& name : listing()) {
    if (name == "in.png" || name == "log.txt") continue;
    ASSERT_TRUE(std::regex_match(name, frameName)) << "left behind: " << name;
    const Image frame = ReadImageFile(dir.path() / name);
    EXPECT_EQ(frame.width, 1024) << name;
    EXPECT_EQ(frame.height, 768) << name;
    ++frames;
  }
  EXPECT_GE(frames, 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, RenderToolSignals,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}),
                         NamedBy(&SignalCase::name));

// ---- Writes that fail ---------------------------------------------------------------------------

// An ordinary user for a process of the tool, so that a limit of processes holds (it does not
// for root) and a folder's permissions do; one of its own for each test process, so that runs of
// the test in parallel do not share the count. 0 when the test cannot switch users.
uid_t OrdinaryUser() { return geteuid() == 0 ? uid_t(40000 + getpid() % 20000) : 0; }

// The frames of "f_##.EXT" in folder, whole files, by number; any other entry is added to others.
std::set<int> FramesIn(const fs::path& folder, std::set<std::string>& others) {
  std::set<int> frames;
  const std::regex frameName("f_([0-9]+)\\.[a-z]+");
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::smatch m;
    if (!entry.is_regular_file() || !std::regex_match(name, m, frameName)) {
      others.insert(name);
      continue;
    }
    const Image image = ReadImageFile(entry.path());
    EXPECT_GT(image.width, 0) << name;
    frames.insert(std::stoi(m[1]));
  }
  return frames;
}

// The account of a range first..last that failed, against the folder it wrote into: every frame is
// on disk, whole, or named once among the failures, in order, the lowest missing first; the
// summary names exactly the frames on disk; the folder holds nothing else but the temporary files
// the messages say are left behind. The frames on disk.
std::set<int> ExpectExactAccount(const std::string& output, const fs::path& folder, int first, int last) {
  const std::string name = "(\\S+/f_[0-9]+\\.[a-z]+)", size = " \\([0-9]+ x [0-9]+\\)";
  const std::regex failed("velmora render: error: (?:cannot write )?(?:the ([0-9]+) frames )?" + name + "(?: to " +
                          name + ")?(?:: | (?:is|are) not written: a range stops once a frame fails$)(.*)");
  const std::regex leftBehind("its temporary file (\\S+) is left behind: ");
  const std::regex wroteOne("wrote " + name + size);
  const std::regex wroteMany("wrote ([0-9]+) frames, (.*)");
  const std::regex span(name + size + "(?: to " + name + size + ")?(?:, |$)");
  const std::regex number("f_([0-9]+)\\.[a-z]+$");
  auto frameOf = [&](const std::string& path) {
    std::smatch m;
    return std::regex_search(path, m, number) ? std::stoi(m[1]) : -1;
  };
  std::vector<int> named;
  std::set<int> summary;
  std::set<std::string> left;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, failed)) {
      const int from = frameOf(m[2]), to = m[3].matched ? frameOf(m[3]) : from;
      EXPECT_EQ(m[1].matched ? std::stoi(m[1]) : 1, to - from + 1) << line;
      for (int frame = from; frame <= to; ++frame) named.push_back(frame);
      const std::string reason = m[4];
      for (std::sregex_iterator i(reason.begin(), reason.end(), leftBehind), end; i != end; ++i)
        left.insert(fs::path((*i)[1].str()).filename().string());
    } else if (std::regex_match(line, m, wroteOne)) {
      summary.insert(frameOf(m[1]));
    } else if (std::regex_match(line, m, wroteMany)) {
      const std::string spans = m[2];
      for (std::sregex_iterator i(spans.begin(), spans.end(), span), end; i != end; ++i) {
        const int from = frameOf((*i)[1]), to = (*i)[2].matched ? frameOf((*i)[2]) : from;
        for (int frame = from; frame <= to; ++frame) summary.insert(frame);
      }
      EXPECT_EQ(std::to_string(summary.size()), m[1].str()) << line;
    } else {
      ADD_FAILURE() << "a line of no account: " << line;
    }
  }
  std::set<std::string> others;
  const std::set<int> onDisk = FramesIn(folder, others);
  EXPECT_EQ(others, left) << "left in the folder, against the temporary files named";
  EXPECT_EQ(summary, onDisk) << output;
  EXPECT_TRUE(std::is_sorted(named.begin(), named.end()) &&
              std::adjacent_find(named.begin(), named.end()) == named.end())
      << "frames named twice or out of order:\n"
      << output;
  for (int frame = first; frame <= last; ++frame)
    EXPECT_EQ(int(onDisk.count(frame)) + int(std::count(named.begin(), named.end(), frame)), 1)
        << "frame " << frame << ", on disk and named, or neither:\n"
        << output;
  int lowestMissing = first;
  while (onDisk.count(lowestMissing)) ++lowestMissing;
  if (!named.empty()) {
    EXPECT_EQ(named.front(), lowestMissing) << output;
  }
  return onDisk;
}

class RenderToolWrites : public RenderTool {
protected:
  // Runs velmora render with the arguments under the limits, as a process of its own: its wait
  // status (a signal shows as one), with its standard output and error together in output. The
  // tool's own handling of SIGXFSZ is tested: the child has the default action.
  int RunLimited(const std::vector<std::string>& arguments, const ChildLimits& limits) {
    std::vector<std::string> words = {VelmoraTool(), "render"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    Finished finished = RunProcess(words, limits);
    output = std::move(finished.output);
    return finished.waitStatus;
  }

  // The effect that passes its input through, a picture of noise that deflates to nothing smaller,
  // and a folder for the frames, out/, that every user may write into.
  void SetUpFrames(int width, int height) {
    plugin = Plugin({ShaderMember("pass", PassShader), Member("fx.js", OnePassScript("pass")),
                     Member("config.xml", DefaultConfig())});
    WriteImageFile(Path("in.png"), width, height, 4, OIIO::TypeDesc::UINT8, Noise(width, height, 4));
    fs::create_directory(Path("out"));
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(Path("out"), fs::perms::all);
  }
  std::vector<std::string> Frames(const std::string& pattern, const std::string& range) {
    return {plugin, "--in", Path("in.png").string(), "--out", Path("out").string() + "/" + pattern, "--frames", range};
  }

  std::string plugin;
};

struct WriteFailure {
  const char* name;
  const char* extension;
  rlim_t fileSize;
  int blocked;  // a frame whose name a folder takes, or -1
  const char* reason;
  int lowest;  // the lowest frame that fails
};

void PrintTo(const WriteFailure& c, std::ostream* os) { *os << c.name; }

class RenderToolWriteFailures : public RenderToolWrites, public ::testing::WithParamInterface<WriteFailure> {};

// Frames that cannot be written end the run with status 1 and the system's reason, never by a
// signal (SIGXFSZ, whatever the caller set) or the image library: every frame not written is
// named, the frames before the lowest failed one are written, the summary counts only frames on
// disk, and no temporary file is left. PNG, TIFF and EXR through the host's writers, JPEG through
// the library's.
TEST_P(RenderToolWriteFailures, NameEveryFrameNotWritten) {
  const WriteFailure& c = GetParam();
  SetUpFrames(128, 128);
  const std::string ext = c.extension;
  if (c.blocked >= 0) fs::create_directory(Path("out/f_0" + std::to_string(c.blocked) + "." + ext));
  const int status = RunLimited(Frames("f_##." + ext, "0..9"), {.fileSize = c.fileSize});
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  if (c.blocked >= 0) fs::remove(Path("out/f_0" + std::to_string(c.blocked) + "." + ext));
  EXPECT_EQ(output.rfind("velmora render: error: cannot write ", 0), 0u) << output;
  EXPECT_NE(output.find(std::string(": ") + c.reason), std::string::npos) << output;
  const std::set<int> onDisk = ExpectExactAccount(output, Path("out"), 0, 9);
  for (int frame = 0; frame < c.lowest; ++frame) EXPECT_TRUE(onDisk.count(frame)) << frame;
  EXPECT_FALSE(onDisk.count(c.lowest));
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderToolWriteFailures,
                         ::testing::Values(WriteFailure{"PngPastTheSizeLimit", "png", 8192, -1, "File too large", 0},
                                           WriteFailure{"TiffPastTheSizeLimit", "tif", 8192, -1, "File too large", 0},
                                           WriteFailure{"ExrPastTheSizeLimit", "exr", 8192, -1, "File too large", 0},
                                           WriteFailure{"JpegPastTheSizeLimit", "jpg", 8192, -1, "File too large", 0},
                                           WriteFailure{"AFolderInTheWay", "tif", RLIM_INFINITY, 3, "Is a directory",
                                                        3}),
                         NamedBy(&WriteFailure::name));

// Unmounts a file system mounted for a test.
class Mounted {
public:
  explicit Mounted(const fs::path& where) : at(where) {}
  ~Mounted() { umount2(at.c_str(), MNT_DETACH); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

private:
  fs::path at;
};

// A disk that fills during a range: several frames are being written when it does, and each of
// them fails, is written or is dropped in a race for the space. The account is exact every time.
// A tmpfs of 1 MiB (four frames) where the test may mount one; elsewhere a file-size limit that
// frames 0 to 2 and the even frames pass (one flat colour), and the odd ones after them do not
// (noise).
TEST_F(RenderToolWrites, AFullDiskIsAccountedForEveryTime) {
  SetUpFrames(256, 256);
  const bool tmpfs =
      mount("velmora-test", Path("out").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0777") == 0;
  std::optional<Mounted> mounted;
  ChildLimits limits;
  if (tmpfs) {
    mounted.emplace(Path("out"));
  } else {
    const char* const script =
        "var s, flat; function setup() { s = QV_initShader('pass'); flat = QV_initShader('flat'); }\n"
        "function draw() {\n"
        "  var frame = Math.round(QV_getTime() * 30);\n"
        "  if (frame < 3 || frame % 2 == 0) { QV_renderShader(flat, QV_getSequenceRT(), true); return; }\n"
        "  QV_setShaderParamVal(s, 'sInput0', QV_getSequenceTexture());\n"
        "  QV_renderShader(s, QV_getSequenceRT(), true);\n"
        "}\n";
    plugin = Plugin({ShaderMember("pass", PassShader),
                     ShaderMember("flat", "void main() { gl_FragColor = vec4(0.2, 0.4, 0.6, 1.0); }\n"),
                     Member("fx.js", script), Member("config.xml", DefaultConfig())});
    limits.fileSize = 64 * 1024;
  }
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run << (tmpfs ? " on a tmpfs" : " under a file-size limit"));
    for (const auto& entry : fs::directory_iterator(Path("out"))) fs::remove(entry.path());
    const int status = RunLimited(Frames("f_##.png", "0..11"), limits);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find(tmpfs ? ": No space left on device" : ": File too large"), std::string::npos) << output;
    const std::set<int> onDisk = ExpectExactAccount(output, Path("out"), 0, 11);
    EXPECT_FALSE(onDisk.count(11)) << output;
  }
}

// A folder made read-only while frames are being written: the frames that can no longer be
// renamed into place, and those after them, are named, and so is every temporary file that can no
// longer be removed; the account is exact. Run as an ordinary user, whom permissions bind.
TEST_F(RenderToolWrites, AFolderMadeReadOnlyNamesWhatItLeaves) {
  const uid_t user = OrdinaryUser();
  if (!user) GTEST_SKIP() << "needs root, to run the tool as an ordinary user";
  SetUpFrames(1024, 768);
  const fs::path out = Path("out");
  std::atomic<bool> done{false};
  // Once a frame is complete and another is being written (its temporary file is there).
  std::thread locker([&] {
    const std::regex frameName("f_[0-9]{4}\\.png");
    while (!done) {
      bool complete = false, writing = false;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(out, ec)) {
        const std::string name = entry.path().filename().string();
        complete = complete || std::regex_match(name, frameName);
        writing = writing || name[0] == '.';
      }
      if (complete && writing) {
        fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int status = RunLimited(Frames("f_####.png", "1..500"), {.user = user});
  done = true;
  locker.join();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot run the tool as user " << user;
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
  EXPECT_EQ(WEXITSTATUS(status), 1) << output;
  EXPECT_NE(output.find(": Permission denied"), std::string::npos) << output;
  ExpectExactAccount(output, out, 1, 500);
  fs::permissions(out, fs::perms::all);
}

// Under a limit of processes (as an ordinary user: root has none), a thread the tool cannot start
// ends the run with status 1 and a message, before any frame, or the run goes on with the writer
// threads it has: never an abort or a hang. Three limits, for this machine's count of processors:
// too few for the thread that watches for signals, enough for the GL driver's threads and some of
// the writers', and as many as the tool asks for. A limit under which the process cannot even load
// its libraries (one of them starts threads before main) is left out.
TEST_F(RenderToolWrites, AThreadLimitFailsCleanlyOrRunsWithFewerThreads) {
  const uid_t user = OrdinaryUser();
  if (!user) GTEST_SKIP() << "needs root, to run the tool as an ordinary user";
  SetUpFrames(16, 16);
  const rlim_t processors = std::max(1u, std::thread::hardware_concurrency());
  int ran = 0, succeeded = 0;
  for (const rlim_t limit : {rlim_t(5), 2 * processors + 8, 4 * processors + 16}) {
    SCOPED_TRACE(testing::Message() << "at most " << limit << " processes");
    for (const auto& entry : fs::directory_iterator(Path("out"))) fs::remove(entry.path());
    const ChildLimits limits{.processes = limit, .user = user};
    int status = RunLimited(Frames("f_##.png", "0..2"), limits);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 125) GTEST_SKIP() << "cannot run the tool as user " << user;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
      const std::string aborted = output;
      status = RunLimited({"--help"}, limits);
      EXPECT_TRUE(WIFSIGNALED(status)) << "the tool starts under the limit, and aborted a render:\n" << aborted;
      continue;
    }
    ++ran;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << output;
    std::set<std::string> others;
    const std::set<int> onDisk = FramesIn(Path("out"), others);
    EXPECT_TRUE(others.empty()) << output;
    if (WEXITSTATUS(status) == 0) {
      ++succeeded;
      EXPECT_EQ(onDisk, (std::set<int>{0, 1, 2})) << output;
      EXPECT_NE(output.find("wrote 3 frames"), std::string::npos) << output;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 1) << output;
      EXPECT_EQ(output.rfind("velmora render: error: cannot start a thread", 0), 0u) << output;
      EXPECT_TRUE(onDisk.empty()) << output;
    }
  }
  EXPECT_GT(ran, 0);
  EXPECT_GT(succeeded, 0) << "no run under a limit went on";
}

// Replacing an output keeps what the user made of it: a symbolic link stays a link and its
// target is written (its temporary file beside the target), and a file of mode 0600 keeps its
// mode whatever the umask. A hard link is not kept: the new file takes the name alone.
TEST_F(RenderToolWrites, ReplacingAnOutputKeepsItsLinkAndMode) {
  SetUpFrames(8, 8);
  const fs::path out = Path("out"), elsewhere = Path("elsewhere");
  fs::create_directory(elsewhere);
  WriteFile(elsewhere / "target.png", Bytes("an earlier picture"));
  fs::create_symlink("../elsewhere/target.png", out / "f_0.png");
  WriteFile(out / "f_1.png", Bytes("an earlier picture"));
  fs::permissions(out / "f_1.png", fs::perms::owner_read | fs::perms::owner_write);
  WriteFile(out / "f_2.png", Bytes("an earlier picture"));
  fs::create_hard_link(out / "f_2.png", out / "kept.png");
  ASSERT_EQ(RunCommand("umask 022; " + VelmoraTool() + " render " + Quoted(plugin) + " --in " + Quoted(Path("in.png")) +
                           " --out " + Quoted(out / "f_#.png") + " --frames 0..2",
                       output),
            0)
      << output;
  ASSERT_TRUE(fs::is_symlink(out / "f_0.png"));
  EXPECT_EQ(fs::read_symlink(out / "f_0.png"), "../elsewhere/target.png");
  EXPECT_EQ(ReadImageFile(elsewhere / "target.png").width, 8);
  EXPECT_EQ(fs::status(out / "f_1.png").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadImageFile(out / "f_1.png").width, 8);
  EXPECT_EQ(ReadImageFile(out / "f_2.png").width, 8);
  EXPECT_EQ(ReadFile(out / "kept.png"), Bytes("an earlier picture"));
  std::set<std::string> names;
  for (const fs::path& folder : {out, elsewhere})
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"f_0.png", "f_1.png", "f_2.png", "kept.png", "target.png"}));
}

}  // namespace
}  // namespace velmora::test
