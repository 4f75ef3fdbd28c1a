// velmora info and render on paths that are no regular files (a FIFO with no writer, a device, a
// folder) given as the plug-in, the input or a layer: each ends at once with status 1 and a
// message naming the file and its kind. The tool runs under `timeout`, so a run that blocks fails
// rather than hangs the suite. What is refused is the same for both flavours: the bundle is used.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

struct SpecialCase {
  const char* name;
  // $PLUGIN: the built plug-in, $LAYERED: one with the layer parameter "Matte", $IN: an image,
  // $OUT: the output, $FIFO: a FIFO with no writer, $FOLDER: a folder named like an image.
  const char* arguments;
  const char* message;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialFiles : public HostTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFiles, AreRefusedWithTheirKind) {
  const SpecialCase& c = GetParam();
  const fs::path fifo = dir.path() / "pipe.png", folder = dir.path() / "folder.png", out = dir.path() / "out.png";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  auto expand = [&](std::string text) {
    const std::pair<const char*, std::string> values[] = {{"$PLUGIN", BuiltPlugin()},
                                                          {"$IN", Sample("astronaut.png").string()},
                                                          {"$OUT", out.string()},
                                                          {"$FIFO", fifo.string()},
                                                          {"$FOLDER", folder.string()}};
    if (text.find("$LAYERED") != std::string::npos)
      text.replace(text.find("$LAYERED"), 8,
                   ScriptPlugin("function setup() { QV_initParam('matte', QV_Type.LAYER, 'Matte'); }"));
    for (const auto& [key, value] : values)
      for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, std::strlen(key), value);
    return text;
  };
  std::string output;
  EXPECT_EQ(RunCommand("timeout 20 " + VelmoraTool() + " " + expand(c.arguments), output), 1) << output;
  EXPECT_NE(output.find(expand(c.message)), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpecialFiles,
    ::testing::Values(
        SpecialCase{"InputFifo", "render $PLUGIN --in $FIFO --out $OUT",
                    "velmora render: error: cannot read $FIFO: it is a FIFO, not a regular file"},
        SpecialCase{"InputDevice", "render $PLUGIN --in /dev/zero --out $OUT",
                    "velmora render: error: cannot read /dev/zero: it is a character device, not a regular file"},
        SpecialCase{"InputFolder", "render $PLUGIN --in $FOLDER --out $OUT",
                    "velmora render: error: cannot read $FOLDER: it is a folder"},
        SpecialCase{"LayerFifo", "render $LAYERED --in $IN --out $OUT --layer Matte=$FIFO",
                    "velmora render: error: cannot read $FIFO: it is a FIFO, not a regular file"},
        SpecialCase{"LayerDevice", "render $LAYERED --in $IN --out $OUT --layer Matte=/dev/zero",
                    "velmora render: error: cannot read /dev/zero: it is a character device, not a regular file"},
        SpecialCase{"LayerFolder", "render $LAYERED --in $IN --out $OUT --layer Matte=$FOLDER",
                    "velmora render: error: cannot read $FOLDER: it is a folder"},
        SpecialCase{
            "InfoPluginFifo", "info $FIFO",
            "velmora info: error: $FIFO is no plug-in: it is a FIFO, neither a module file nor a bundle folder"},
        SpecialCase{"InfoPluginDevice", "info /dev/zero",
                    "velmora info: error: /dev/zero is no plug-in: it is a character device, neither a module file "
                    "nor a bundle folder"},
        SpecialCase{"RenderPluginFifo", "render $FIFO --in $IN --out $OUT",
                    "velmora render: error: $FIFO is no plug-in: it is a FIFO, neither a module file nor a bundle "
                    "folder"}),
    NamedBy(&SpecialCase::name));

}  // namespace
}  // namespace velmora::test
