// velmora info and render on a plug-in of the flavour whose module file is cut short: each ends at
// once with status 1 and says the module is damaged. The tool runs under `timeout`, so a run that
// hangs fails rather than hangs the suite.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <cstring>
#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

int RunTool(const std::string& arguments, std::string& output) {
  return RunCommand("timeout 20 " + VelmoraTool() + " " + arguments, output);
}

struct CutCase {
  const char* name;
  const char* command;
  Cut cut;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutPlugins : public HostTest, public ::testing::WithParamInterface<CutCase> {};

// The loader would map the module's pages past the end of the file and fault on the first touch:
// the module is refused as damaged before it is loaded, and nothing is rendered.
TEST_P(CutPlugins, AreDamagedAndNeverLoaded) {
  const CutCase& c = GetParam();
  std::string moduleFile;
  const std::string plugin = WriteCutPlugin(dir.path(), c.cut, moduleFile);
  const fs::path out = dir.path() / "out.png";
  std::string arguments = std::string(c.command) + " " + Quoted(plugin);
  if (std::strcmp(c.command, "render") == 0)
    arguments += " --in " + Quoted(Sample("astronaut.png").string()) + " --out " + Quoted(out.string());
  std::string output;
  EXPECT_EQ(RunTool(arguments, output), 1) << output;
  EXPECT_NE(output.find("velmora " + std::string(c.command) + ": error: cannot load " + moduleFile +
                        " as a plug-in module: it is damaged: its headers describe "),
            std::string::npos)
      << output;
  EXPECT_FALSE(fs::exists(out));
}

INSTANTIATE_TEST_SUITE_P(Cuts, CutPlugins,
                         ::testing::Values(CutCase{"InfoFewBytes", "info", Cut::FewBytes},
                                           CutCase{"InfoInsideTheHeaders", "info", Cut::InsideTheHeaders},
                                           CutCase{"InfoInsideTheSegments", "info", Cut::InsideTheSegments},
                                           CutCase{"InfoJustShortOfTheEnd", "info", Cut::JustShortOfTheEnd},
                                           CutCase{"RenderInsideTheSegments", "render", Cut::InsideTheSegments},
                                           CutCase{"RenderJustShortOfTheEnd", "render", Cut::JustShortOfTheEnd}),
                         NamedBy(&CutCase::name));

}  // namespace
}  // namespace velmora::test
