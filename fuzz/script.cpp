// The effect script: arbitrary script text, run as the host adapter runs an effect through
// IPlugin: set-up (prelude, script and setup()), a new instance, preRender, the transfer of
// every parameter value (layers as pixels), one frame rendered and read back, the UI update.
// The archive holds shaders that compile and one that does not, and an image of every format,
// so that every script function has something real to work on.
//
// The script is the effect author's own code: one that never returns is left to libFuzzer's
// time-out, which the runs here ignore (-ignore_timeouts in fork mode).
#include "AEVelmora2.h"
#include "ArchiveWriter.h"
#include "BlobReader.h"
#include "Context.h"
#include "FrameLockGuard.h"
#include "Scripting.h"
#include "Utils.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char* const ConfigText =
    "<MAJOR_VERSION>1</MAJOR_VERSION><FLAGS>0</FLAGS><ABOUT>fuzz</ABOUT><AGEP_ID>Zarvel Fuzz</AGEP_ID>";

// Uniforms of every type a script can set, samplers of both kinds and the rewritten calls that
// a fragment shader of GLSL 1.10 can make (texture2DLod is for vertex shaders there: lod.frag
// holds it, and does not compile).
const char* const PassShader =
    "uniform sampler2D sInput0;\n"
    "uniform sampler2D image;\n"
    "uniform samplerCube sky;\n"
    "uniform float amount;\n"
    "uniform vec2 offset;\n"
    "uniform vec3 tint;\n"
    "uniform vec4 colour;\n"
    "uniform int mode;\n"
    "uniform bool on;\n"
    "uniform vec2 resolution;\n"
    "uniform float time;\n"
    "uniform vec4 s_Texture0Params;\n"
    "void main() {\n"
    "  vec2 uv = gl_TexCoord[0].xy + offset;\n"
    "  vec4 c = texture2D(sInput0, uv) * amount + texture2D(image, uv) + textureCube(sky, tint);\n"
    "  gl_FragColor = on ? c + colour * float(mode) : c + vec4(resolution, time, s_Texture0Params.x);\n"
    "}\n";
const char* const PlainShader = "void main() { gl_FragColor = vec4(0.25, 0.5, 0.75, 1.0); }\n";
const char* const BrokenShader = "void main() { gl_FragColor = nope; }\n";
const char* const LodShader =
    "uniform sampler2D image;\nvoid main() { gl_FragColor = texture2DLod(image, gl_TexCoord[0].xy, 1.0); }\n";

// Images of every format the engine decodes, taken from the image target's seeds.
const char* const Images[] = {"pixel.png",    "gradient.png", "gradient.hdr", "gradient.bmp", "gradient.tga",
                              "gradient.gif", "gradient.jpg", "gradient.psd", "gradient.pic", "gradient.ppm"};

std::string s_script;

std::string ServeText(const std::wstring& path) {
  if (path == L"fx.js") return s_script;
  return BlobReader::ReadWholeTextFile(path);
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::vector<uint8_t> ReadSeed(const std::string& name) {
  std::ifstream in(fs::path(VELMORA_FUZZ_DIR) / "corpus" / "image" / name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "missing image seed %s\n", name.c_str());
    std::exit(1);
  }
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

IPlugin& Plugin() { return *GetPlugin(0); }

// One frame of pixels at a depth, A, R, G, B, with row padding, as a host would hand it over.
struct Frame {
  unsigned width, height, bpc;
  long rowBytes;
  std::vector<uint8_t> bytes;
  Frame(unsigned w, unsigned h, unsigned depth) : width(w), height(h), bpc(depth) {
    const unsigned channel = depth == 8 ? 1 : depth == 16 ? 2 : 4;
    rowBytes = long(w) * 4 * channel + 16;
    bytes.assign(size_t(rowBytes) * h, 0);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 11);
    if (depth == 32) {
      // Floats in 0..1, not the arbitrary bit patterns the bytes above would make.
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w * 4; ++x) {
          const float v = float((x + y * 3) % 17) / 16.0f;
          std::memcpy(bytes.data() + y * size_t(rowBytes) + x * 4, &v, 4);
        }
    } else if (depth == 16) {
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w * 4; ++x) {
          const uint16_t v = uint16_t(((x + y * 5) * 2731) % 32769);
          std::memcpy(bytes.data() + y * size_t(rowBytes) + x * 2, &v, 2);
        }
    }
  }
};

constexpr unsigned FrameWidth = 8, FrameHeight = 6;
// An output extent the script asks for is honoured up to this size on a side; larger ones are
// the host's to refuse, and would only make every run slow here.
constexpr unsigned MaxExtent = 64;
constexpr unsigned MaxParameters = 64;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::vector<velmora::ArchiveMember> members = {
      {"config.xml", Bytes(ConfigText)},      {"fx.js", Bytes("function setup() {}")}, {"pass.frag", Bytes(PassShader)},
      {"plain.frag", Bytes(PlainShader)},     {"broken.frag", Bytes(BrokenShader)},    {"lod.frag", Bytes(LodShader)},
      {"bl\u00fcr.frag", Bytes(PlainShader)},
  };
  for (const char* image : Images) members.push_back({image, ReadSeed(image)});

  // The archive is read once, at global set-up, from a bundle on disk.
  char pattern[] = "/tmp/velmora-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path bundle = fs::path(pattern) / "Zarvel.plugin";
  fs::create_directories(bundle / "Contents" / "Resources");
  {
    const std::vector<uint8_t> blob = velmora::WriteArchive(members);
    std::ofstream out(bundle / "Contents" / "Resources" / "blob.dat", std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
  }
  const std::string path = bundle.string();
  const bool ready = Plugin().globalSetup(nullptr, reinterpret_cast<const unsigned short*>(path.c_str()));
  fs::remove_all(pattern);
  if (!ready || !BlobReader::getInstance().isOpen()) {
    std::fprintf(stderr, "global set-up failed\n");
    std::exit(1);
  }
  Utils::ReadWholeTextFileCallback = &ServeText;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The archive's text reads stop at the first NUL byte.
  s_script.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  IPlugin& plugin = Plugin();
  plugin.resetup();

  void* instance = plugin.initSequenceData();
  plugin.setSequenceData(instance);
  plugin.setCompositionSize(FrameWidth * 2, FrameHeight * 2, 1.0f);
  plugin.setInputOrigin(1, 2);

  // The depth follows the input's length, so that mutations reach all three.
  static const unsigned Depths[] = {8, 16, 32};
  const unsigned bpc = Depths[size % 3];
  unsigned width = 0, height = 0;
  plugin.preRender(FrameWidth, FrameHeight, width, height);
  if (width == 0 || height == 0 || width > MaxExtent || height > MaxExtent) {
    width = FrameWidth;
    height = FrameHeight;
  }

  const Frame input(width, height, bpc);
  const Frame layer(3, 5, bpc);
  const unsigned count = plugin.getNumParams();
  for (unsigned i = 0; i < count && i < MaxParameters; ++i) {
    const Parameter& parameter = plugin.getParamDesc(i);
    FUZZ_CHECK(&plugin.getParam(i) == &parameter);
    if (parameter.type == Parameter::LAYER) {
      FrameLockGuard lock(plugin);
      plugin.grabIntoTexture(i, const_cast<uint8_t*>(layer.bytes.data()), layer.width, layer.height, bpc,
                             layer.rowBytes);
    } else {
      Parameter::Value value = parameter.value;
      plugin.setParam(i, value);
    }
  }

  {
    FrameLockGuard lock(plugin);
    FUZZ_CHECK(lock.isLocked());
    plugin.begin(true);
    plugin.grabIntoTexture(AEVelmora2::InputIndex, const_cast<uint8_t*>(input.bytes.data()), width, height, bpc,
                           input.rowBytes);
    plugin.render(0.5, width, height, bpc, 1.0f);
    if (const void* pixels = plugin.grabResultBegin()) {
      // The read-back holds the whole frame: every byte of it can be read.
      const size_t bytes = size_t(width) * height * 4 * (bpc == 8 ? 1 : bpc == 16 ? 2 : 4);
      const auto* at = static_cast<const volatile uint8_t*>(pixels);
      unsigned sum = 0;
      for (size_t i = 0; i < bytes; ++i) sum += at[i];
      (void)sum;
      plugin.grabResultEnd(const_cast<void*>(pixels));
    }
    plugin.end();
  }
  plugin.preUIUpdate();
  (void)plugin.getErrorText();
  plugin.releaseSequenceData(instance);

  // Everything the script made goes now, not with the next input.
  {
    FrameLockGuard lock(plugin);
    Scripting::getInstance().Release();
  }
  return 0;
}
