// velmora render where memory is the limit: GL storage that an address-space limit leaves no room
// for, and an output extent beyond the engine's bound, which must fail before the host makes a
// world of that size. Through the built plug-in of each flavour and the real tool, run as a
// process of its own.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

class RenderToolMemory : public HostTest {
protected:
  // An effect whose draw() passes the input through after the script's own work.
  std::string EffectDrawing(const std::string& work, const std::string& more = "") {
    const std::string script = "var s;\nfunction setup() { s = QV_initShader('pass'); }\n" + more +
                               "function draw() {\n" + work +
                               "  QV_setShaderParamVal(s, 'sInput0', QV_getSequenceTexture());\n"
                               "  QV_renderShader(s, QV_getSequenceRT(), false);\n"
                               "}\n";
    return Plugin({ShaderMember("pass", PassShader), Member("fx.js", script), Member("config.xml", DefaultConfig())});
  }
  fs::path Path(const std::string& name) { return dir.path() / name; }
};

// A render target the address space has no room for is not made: the script gets a target that
// is no target (QV_getSurfaceDim gives false) and goes on drawing, into it too, which reaches no
// storage; the frame fails naming what found no memory, and nothing is written. (It once crashed
// in the driver's clear of the storage it had not made, or passed with a normal picture.)
TEST_F(RenderToolMemory, RenderTargetWithoutMemoryFailsTheFrame) {
  if (SanitizedBuild()) GTEST_SKIP() << "the sanitizer's runtime leaves no address space to limit";
  const std::string plugin = EffectDrawing(
      "  var big = QV_initRenderTarget(8192, 8192, 32);\n"
      "  if (QV_getSurfaceDim(big) !== false) throw new Error('made without memory');\n"
      "  QV_renderShader(s, big, false);\n");
  const fs::path out = Path("out.png");
  // One GL thread and one malloc arena keep what the process reserves for itself near 0.8 GB on
  // any number of processors: the limit leaves room for the frame, never for 1 GiB more.
  std::string output;
  const int status =
      RunCommand("ulimit -v 1400000 && env LP_NUM_THREADS=1 MALLOC_ARENA_MAX=1 " + VelmoraTool() + " render " +
                     Quoted(plugin) + " --in " + Quoted(Sample("astronaut.png")) + " --out " + Quoted(out),
                 output);
  EXPECT_EQ(status, 1) << output;
  EXPECT_NE(output.find("Not enough memory for a render target of 8192 x 8192 at 32 bits."), std::string::npos)
      << output;
  EXPECT_EQ(output.find("made without memory"), std::string::npos) << output;
  EXPECT_EQ(output.find("bad_alloc"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(out));
}

struct ExtentCase {
  const char* name;
  std::vector<std::string> options;
  const char* command;
};

void PrintTo(const ExtentCase& c, std::ostream* os) { *os << c.name; }

class RenderToolExtent : public RenderToolMemory, public ::testing::WithParamInterface<ExtentCase> {};

// An output extent beyond the engine's bound fails at frame set-up with the engine's own words
// for the frame, before the host makes a world of that size: the tool's peak memory stays far
// below one such frame (3.6 GB at 8 bits), and no file is written.
TEST_P(RenderToolExtent, BeyondTheEngineIsRefusedBeforeTheHostMakesIt) {
  const ExtentCase& c = GetParam();
  const std::string plugin = EffectDrawing("", "function preRender(w, h) { QV_setOutputExtent(30000, 30000); }\n");
  const fs::path out = Path("out.png");
  std::vector<std::string> arguments{VelmoraTool(), "render",     plugin,  "--in", Sample("astronaut.png").string(),
                                     "--out",       out.string(), "--bpc", "8"};
  arguments.insert(arguments.end(), c.options.begin(), c.options.end());
  const Finished finished = RunProcess(arguments);
  EXPECT_EQ(finished.exitStatus(), 1) << finished.output;
  EXPECT_NE(finished.output.find(std::string(c.command) +
                                 " failed with PF_Err_INTERNAL_STRUCT_DAMAGED: The frame of 30000 x 30000 pixels is "
                                 "larger than the effect renders: at most 8192 x 8192 pixels (67,108,864 in any "
                                 "shape) and 16384 a side."),
            std::string::npos)
      << finished.output;
  EXPECT_FALSE(fs::exists(out));
  const uint64_t frameBytes = uint64_t(30000) * 30000 * 4;
  EXPECT_LT(finished.peakBytes, frameBytes / 4) << finished.peakBytes;
}

INSTANTIATE_TEST_SUITE_P(Paths, RenderToolExtent,
                         ::testing::Values(ExtentCase{"AfterEffects", {}, "FRAME_SETUP"},
                                           ExtentCase{"SmartFX", {"--smart"}, "SMART_PRE_RENDER"},
                                           ExtentCase{"Premiere", {"--host", "premiere"}, "FRAME_SETUP"}),
                         NamedBy(&ExtentCase::name));

}  // namespace
}  // namespace velmora::test
