// Module files the host refuses before it runs any of their code, and a plain module whose
// "PIPL" resource makes it an effect.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

INSTANTIATE_TEST_SUITE_P(
    Modules, RefusedPlugins,
    ::testing::Values(
        RefusedPlugin{"ModuleWithoutResources", [](RefusedPlugins&) { return std::string(VELMORA_NOT_A_PLUGIN); },
                      "carries no plug-in property list: it has no \"PIPL\" resource 16000"},
        RefusedPlugin{"ModuleWithOtherResources", [](RefusedPlugins&) { return std::string(VELMORA_MODULE_ARCHIVE); },
                      "carries no plug-in property list: it has no \"PIPL\" resource 16000"},
        RefusedPlugin{"ModuleWithMalformedList", [](RefusedPlugins&) { return std::string(VELMORA_MODULE_NOTZIP); },
                      "(\"PIPL\" resource 16000) is malformed: it does not start with the number 1"},
        RefusedPlugin{"FileThatIsNoModule",
                      [](RefusedPlugins& t) {
                        WriteFile(t.folder() / "text.aex", Bytes("no module"));
                        return (t.folder() / "text.aex").string();
                      },
                      "carries no plug-in property list: it is no module"},
        // Windows takes module paths as wide text: a file name that is no UTF-8 cannot become one.
        RefusedPlugin{"PathThatIsNoText",
                      [](RefusedPlugins& t) {
                        const fs::path file = t.folder() / "Zarvel\xff.aex";
                        fs::copy_file(BuiltModule(), file);
                        return file.string();
                      },
                      "carries no plug-in property list: its path is no UTF-8 text"}),
    NamedBy(&RefusedPlugin::name));

using ModuleEntry = HostTest;

// A plain module's list is its "PIPL" resource, read from the file; it names the Windows entry.
TEST_F(ModuleEntry, OfAPlainModuleIsNamedByItsPiplResource) {
  Start(VELMORA_PLAIN_PLUGIN);
  EXPECT_EQ(module->flavour(), hostsim::Module::Flavour::WindowsModule);
  const hostsim::PropertyList& list = module->properties();
  EXPECT_EQ(list.entryPoint, "EntryPointFunc");
  ASSERT_EQ(list.properties.size(), 12u);
  EXPECT_EQ(list.properties[3].key, hostsim::pipl::CodeWin64);
  hostsim::PropertyList built;
  std::string error;
  ASSERT_TRUE(hostsim::ParsePropertyList(ReadFile(VELMORA_AEVELMORA2_PIPL), hostsim::pipl::CodeWin64, built, error));
  EXPECT_EQ(list.version, built.version);
  EXPECT_EQ(host->about(), PF_Err_NONE);
}

}  // namespace
}  // namespace velmora::test
