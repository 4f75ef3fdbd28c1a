// The plug-in property list of the flavour: what GLOBAL_SETUP reports agrees with it, the host
// reads it before it loads any code, and calls the entry point it names.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;
namespace pipl = hostsim::pipl;

using PropertyListAgreement = HostTest;

TEST_F(PropertyListAgreement, OfThePackagedEffectWithGlobalSetupUnderAfterEffects) {
  Start(BuiltPlugin());
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::PropertyList& list = module->properties();
  const hostsim::Records records = host->records();
  EXPECT_EQ(list.version, records.version);
  EXPECT_EQ(list.outFlags, records.outFlags);
  EXPECT_EQ(list.outFlags2, records.outFlags2);
  EXPECT_EQ(records.version, 0x00090600u);
}

// Configurations the list writer turns into lists; each one's effect, loaded with the list written
// from its own config.xml, reports at GLOBAL_SETUP what its list says.
struct ConfigCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> keys;
  uint32_t version;
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class WrittenLists : public ListWriter, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(WrittenLists, AgreeWithGlobalSetup) {
  const std::string config = ConfigXml(GetParam().keys);
  const std::string plugin = ScriptPlugin("function setup() {}", config);
  const fs::path list = dir.path() / "written.pipl";
  std::string output;
  ASSERT_EQ(WriteList(config, list, PluginCodeKey, output), 0) << output;
  SetPropertyList(plugin, ReadFile(list));

  Start(plugin);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  const hostsim::Records records = host->records();
  EXPECT_EQ(module->properties().version, GetParam().version);
  EXPECT_EQ(module->properties().version, records.version);
  EXPECT_EQ(module->properties().outFlags, records.outFlags);
  EXPECT_EQ(module->properties().outFlags2, records.outFlags2);
}

INSTANTIATE_TEST_SUITE_P(
    Configs, WrittenLists,
    ::testing::Values(ConfigCase{"Packaged", EffectKeys("1", "2", "0", "3", "33554432", "5120"), 0x00090600},
                      ConfigCase{"NoFlags", EffectKeys("1", "0", "1", "0", "0", "0"), 0x00080001},
                      // Version 9 needs the host's high version bits; 15 and 511 fill their fields.
                      ConfigCase{"WidestFields", EffectKeys("9", "15", "511", "2", "1024", "1024"),
                                 (1u << 26) | (1u << 19) | (15u << 15) | (2u << 9) | 511u},
                      ConfigCase{"BlanksAroundNumbers", EffectKeys(" 2 ", "\n1\n", " 7", "1 ", "0", "4096"),
                                 (2u << 19) | (1u << 15) | (1u << 9) | 7u}),
    NamedBy(&ConfigCase::name));

// A list for an entry point of the flavour, with the packaged effect's texts.
std::vector<uint8_t> ListNaming(const std::string& entry, uint32_t code = PluginCodeKey) {
  hostsim::EffectProperties effect{"Zarvel", "Velmora", "VLMZarvel", code, entry};
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(hostsim::WritePropertyList(effect, bytes, error)) << error;
  return bytes;
}

TEST_P(RefusedPlugins, WithAClearMessage) {
  const std::string plugin = GetParam().make(*this);
  std::string error;
  EXPECT_EQ(hostsim::Module::Load(plugin, error), nullptr);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, RefusedPlugins,
    ::testing::Values(
        RefusedPlugin{"WithoutList", [](RefusedPlugins& t) { return t.PluginWithList(std::nullopt); },
                      "carries no plug-in property list: "},
        RefusedPlugin{"MalformedList",
                      [](RefusedPlugins& t) {
                        std::vector<uint8_t> list = ListNaming("EntryPointFunc");
                        list.pop_back();
                        return t.PluginWithList(list);
                      },
                      "is malformed: property 12 (aeFL) says it holds 4 bytes"},
        RefusedPlugin{"ListForTheOtherSystem",
                      [](RefusedPlugins& t) { return t.PluginWithList(ListNaming("EntryPointFunc", OtherCodeKey)); },
                      "it names no entry point for this system"},
        RefusedPlugin{"EntryTheModuleDoesNotExport",
                      [](RefusedPlugins& t) { return t.PluginWithList(ListNaming("EntryPointFunc2")); },
                      "exports no EntryPointFunc2, the entry point its property list names"},
        // A function of a library the module uses is not the module's own export.
        RefusedPlugin{"EntryOfAnotherLibrary", [](RefusedPlugins& t) { return t.PluginWithList(ListNaming("abort")); },
                      "exports no abort, the entry point its property list names"}),
    NamedBy(&RefusedPlugin::name));

using ModuleEntry = HostTest;

// The host calls the function the list names, found by that name.
TEST_F(ModuleEntry, IsTheFunctionTheListNames) {
  Start(BuiltPlugin());
  EXPECT_EQ(module->properties().entryPoint, "EntryPointFunc");
  EXPECT_EQ(module->propertiesPath(), PropertyListPlace(BuiltPlugin()));
  EXPECT_EQ(host->globalSetup(), PF_Err_NONE);
}

}  // namespace
}  // namespace velmora::test
