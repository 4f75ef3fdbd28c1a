// A bundle whose own files are FIFOs with no writer: the host reads its Info.plist, its property
// list and its executable, the plug-in its archive; none of them is waited on, and velmora info
// ends at once with status 1, naming the file. The tool runs under `timeout`, so a read that
// blocks fails rather than hangs the suite.
#include "HostTestSupport.h"
#include "ParamNames.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

struct BundleFileCase {
  const char* name;
  const char* file;     // inside Contents/
  const char* message;  // $BUNDLE and $FILE stand for the bundle and the FIFO
};

void PrintTo(const BundleFileCase& c, std::ostream* os) { *os << c.name; }

class BundleFifos : public HostTest, public ::testing::WithParamInterface<BundleFileCase> {};

TEST_P(BundleFifos, AreNeverWaitedOn) {
  const BundleFileCase& c = GetParam();
  const std::string bundle = PluginWithArchive(std::nullopt);
  const fs::path file = fs::path(bundle) / "Contents" / c.file;
  fs::remove(file);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  std::string message = c.message, output;
  for (const auto& [key, value] : {std::pair{"$BUNDLE", bundle}, std::pair{"$FILE", file.string()}})
    for (size_t at; (at = message.find(key)) != std::string::npos;) message.replace(at, std::strlen(key), value);
  EXPECT_EQ(RunCommand("timeout 20 " + VelmoraTool() + " info '" + bundle + "'", output), 1) << output;
  EXPECT_NE(output.find(message), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BundleFifos,
    ::testing::Values(BundleFileCase{"InfoPlist", "Info.plist",
                                     "$BUNDLE is no plug-in bundle: $FILE: it is a FIFO, not a regular file"},
                      BundleFileCase{
                          "PropertyList", "Resources/Zarvel.rsrc",
                          "$BUNDLE carries no plug-in property list: $FILE: it is a FIFO, not a regular file"},
                      BundleFileCase{"Executable", "MacOS/Zarvel",
                                     "$BUNDLE is no plug-in bundle: $FILE: it is a FIFO, not a regular file"},
                      // The plug-in reads no archive from it, as from a file that is not there.
                      BundleFileCase{"Archive", "Resources/blob.dat", "No effect archive: $FILE is missing or empty"}),
    NamedBy(&BundleFileCase::name));

}  // namespace
}  // namespace velmora::test
