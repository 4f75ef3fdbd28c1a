// The macOS flavour of the host tests: bundles that link the built executable and property list,
// with an archive of their own in their resources folder.
#include "HostTestSupport.h"

namespace velmora::test {

namespace fs = std::filesystem;

// These constants select the Mac flavour for the shared host tests: its entry point's key is the
// one the host expects, and the Windows key is the other one.
const Flavour PluginFlavour = Flavour::MacBundle;
const uint32_t PluginCodeKey = hostsim::pipl::CodeMacIntel64;
const uint32_t OtherCodeKey = hostsim::pipl::CodeWin64;

namespace {

// A bundle keeps its property list in Contents/Resources.
fs::path ListFile(const fs::path& bundle) { return bundle / "Contents" / "Resources" / "Zarvel.rsrc"; }

}  // namespace

std::string BuiltPlugin() { return BuiltBundle(); }

// The archive is written only when given, so nullopt makes a bundle without blob.dat; the
// executable and the list are links into the built bundle.
std::string WritePluginArchive(const fs::path& parent, const std::optional<std::vector<uint8_t>>& archive) {
  const fs::path bundle = parent / "Zarvel.plugin";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  if (archive) WriteFile(bundle / "Contents" / "Resources" / "blob.dat", *archive);
  fs::create_symlink(fs::path(BuiltBundle()) / "Contents" / "MacOS" / "Zarvel",
                     bundle / "Contents" / "MacOS" / "Zarvel");
  fs::create_symlink(ListFile(BuiltBundle()), ListFile(bundle));
  return bundle.string();
}

// The executable is a real copy shortened by CutShort, so the built bundle stays whole; moduleFile
// receives that copy's path.
std::string WriteCutPlugin(const fs::path& parent, Cut cut, std::string& moduleFile) {
  const fs::path bundle = parent / "Zarvel.plugin", built = fs::path(BuiltBundle()) / "Contents";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  for (const char* file : {"Info.plist", "Resources/Zarvel.rsrc", "Resources/blob.dat"})
    fs::create_symlink(built / file, bundle / "Contents" / file);
  moduleFile = (bundle / "Contents" / "MacOS" / "Zarvel").string();
  WriteFile(moduleFile, CutShort(ReadFile(built / "MacOS" / "Zarvel"), cut));
  return bundle.string();
}

void SetPropertyList(const std::string& plugin, const std::optional<std::vector<uint8_t>>& list) {
  // Removing first replaces a link to the built bundle's list instead of writing through it;
  // nullopt leaves the bundle with no list.
  fs::remove(ListFile(plugin));
  if (list) WriteFile(ListFile(plugin), *list);
}

std::string PropertyListPlace(const std::string& plugin) { return ListFile(plugin).string(); }

}  // namespace velmora::test
