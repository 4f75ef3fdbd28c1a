// Bundles the host refuses before it runs any of their code.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

// Each case writes or names a bundle in the fixture's folder and gives text that the refusal
// message must contain. NamedBy turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(Bundles, RefusedPlugins,
                         ::testing::Values(
                             // The list is read first: a module that is no library is never opened.
                             RefusedPlugin{
                                 "MalformedListBeforeAnyCode",
                                 [](RefusedPlugins& t) {
                                   const fs::path bundle = t.folder() / "Garbage.plugin";
                                   WriteFile(bundle / "Contents" / "MacOS" / "Garbage", Bytes("no code"));
                                   // The resource file holds the 7 bytes of "no list", short of
                                   // the 10-byte header. The list check therefore rejects the
                                   // bundle while its code file holds only text.
                                   WriteFile(bundle / "Contents" / "Resources" / "Garbage.rsrc", Bytes("no list"));
                                   return bundle.string();
                                 },
                                 "Garbage.rsrc is malformed: it holds 7 bytes, fewer than its 10-byte header"},
                             RefusedPlugin{"ModuleThatIsNoLibrary",
                                           [](RefusedPlugins& t) {
                                             const fs::path bundle = t.folder() / "Zarvel.plugin";
                                             WriteFile(bundle / "Contents" / "MacOS" / "Zarvel", Bytes("no code"));
                                             // Copies the built bundle's real property list, so
                                             // the list check passes and the refusal comes from
                                             // the text module instead.
                                             WriteFile(bundle / "Contents" / "Resources" / "Zarvel.rsrc",
                                                       ReadFile(PropertyListPlace(BuiltBundle())));
                                             return bundle.string();
                                           },
                                           "as a plug-in module"}),
                         NamedBy(&RefusedPlugin::name));

}  // namespace
}  // namespace velmora::test
