// The Windows flavour of the host tests: copies of the built module with resources of their own,
// the archive as "BLOB" and the property list as "PIPL", the code left as the build made it.
#include "HostTestSupport.h"

#include "ResourceWriter.h"

namespace velmora::test {

namespace fs = std::filesystem;
namespace rc = velmora::resources;

const Flavour PluginFlavour = Flavour::WindowsModule;
const uint32_t PluginCodeKey = hostsim::pipl::CodeWin64;
const uint32_t OtherCodeKey = hostsim::pipl::CodeMacIntel64;

namespace {

const rc::ResourceId Blob[] = {rc::ResourceId::Number(rc::RcData), rc::ResourceId::Text("BLOB")};
const rc::ResourceId Pipl[] = {rc::ResourceId::Text("PIPL"), rc::ResourceId::Number(16000)};

// Writes the module with one resource in US English replaced by the data, or removed for none.
void WriteWithResource(const fs::path& file, const std::vector<uint8_t>& module, const rc::ResourceId (&id)[2],
                       const std::optional<std::vector<uint8_t>>& data) {
  std::vector<rc::Resource> resources = rc::ModuleResources(module);
  std::erase_if(resources, [&](const rc::Resource& r) { return r.type == id[0] && r.name == id[1]; });
  if (data) resources.push_back({id[0], id[1], 1033, *data});
  WriteFile(file, rc::ModuleWithResources(module, rc::BuildTable(resources)));
}

}  // namespace

std::string BuiltPlugin() { return BuiltModule(); }

std::string WritePluginArchive(const fs::path& parent, const std::optional<std::vector<uint8_t>>& archive) {
  const fs::path module = parent / "AEVelmora2.aex";
  WriteWithResource(module, ReadFile(BuiltModule()), Blob, archive);
  return module.string();
}

std::string WriteCutPlugin(const fs::path& parent, Cut cut, std::string& moduleFile) {
  moduleFile = (parent / "AEVelmora2.aex").string();
  WriteFile(moduleFile, CutShort(ReadFile(BuiltModule()), cut));
  return moduleFile;
}

void SetPropertyList(const std::string& plugin, const std::optional<std::vector<uint8_t>>& list) {
  WriteWithResource(plugin, ReadFile(plugin), Pipl, list);
}

std::string PropertyListPlace(const std::string& plugin) { return plugin + " (\"PIPL\" resource 16000)"; }

}  // namespace velmora::test
