// Where the Windows flavour finds its archive: the "BLOB" resource of the module whose instance
// handle the host gives (platform-data selector 4), or else the working folder.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <optional>

namespace velmora::test {
namespace {

using GlobalSetup = HostTest;

TEST_F(GlobalSetup, FindsTheArchiveThroughTheInstanceHandle) {
  ExpectArchiveFoundThrough({PF_PlatData_INSTANCE_HANDLE});
}

struct ArchiveCase {
  const char* name;
  // The module's "BLOB": the effect's archive (a script declaring 'From Module'), other bytes, or none.
  std::function<std::optional<std::vector<uint8_t>>()> blob;
  bool noInstanceHandle;  // the host answers selector 4 with an error
  const char* registered;
  const char* param;
};

void PrintTo(const ArchiveCase& c, std::ostream* os) { *os << c.name; }

class Archives : public HostTest, public ::testing::WithParamInterface<ArchiveCase> {};

// A module whose resource holds no archive, or a host that gives no instance handle, sets up from
// the effect's files in the working folder; nothing fails.
TEST_P(Archives, ComeFromTheModuleOrElseFromTheWorkingFolder) {
  const ArchiveCase& c = GetParam();
  WriteFile(dir.path() / "cwd" / "fx.js",
            Bytes("function setup() { QV_initParam('disk', QV_Type.FLOAT, 'From Disk'); }"));
  WriteFile(dir.path() / "cwd" / "config.xml", Bytes(ConfigXml({{"MAJOR_VERSION", "4"}, {"AGEP_ID", "Disk"}})));
  WorkingDirectory cwd(dir.path() / "cwd");
  Start(PluginWithArchive(c.blob()));
  if (c.noInstanceHandle) host->inject(Callback::GetPlatformData, Fault::Error(PF_Err_BAD_CALLBACK_PARAM));
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
  EXPECT_EQ(host->records().registrations.at(0).name, c.registered);
  EXPECT_EQ(host->paramNames(), std::vector<std::string>{c.param});
}

std::optional<std::vector<uint8_t>> EffectArchive() {
  return WriteArchive({Member("fx.js", "function setup() { QV_initParam('m', QV_Type.FLOAT, 'From Module'); }"),
                       Member("config.xml", DefaultConfig())});
}

INSTANTIATE_TEST_SUITE_P(
    Modules, Archives,
    ::testing::Values(
        ArchiveCase{"WithArchive", EffectArchive, false, "Zarvel Test", "From Module"},
        ArchiveCase{"WithoutResource", [] { return std::optional<std::vector<uint8_t>>(); }, false, "Disk",
                    "From Disk"},
        ArchiveCase{"ResourceIsNoZip", [] { return std::optional(Bytes("this is no archive, scrambled or not")); },
                    false, "Disk", "From Disk"},
        ArchiveCase{"EmptyResource", [] { return std::optional(std::vector<uint8_t>()); }, false, "Disk", "From Disk"},
        ArchiveCase{"NoInstanceHandle", EffectArchive, true, "Disk", "From Disk"}),
    NamedBy(&ArchiveCase::name));

}  // namespace
}  // namespace velmora::test
