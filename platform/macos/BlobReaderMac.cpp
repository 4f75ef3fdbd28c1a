// The macOS source of the effect archive: blob.dat in the bundle's resources folder.
#include "BlobReader.h"

#include "Utils.h"

#include <CoreFoundation/CoreFoundation.h>

namespace {

// The bundle's resources folder as a file-system path, or empty when it cannot be named.
std::string resourcesFolder(void* bundle, void* path) {
  if (bundle) {
    CFURLRef url = CFBundleCopyResourcesDirectoryURL(static_cast<CFBundleRef>(bundle));
    if (!url) return {};
    UInt8 buffer[1024];
    bool ok = CFURLGetFileSystemRepresentation(url, true, buffer, sizeof buffer);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<const char*>(buffer)) : std::string();
  }
  if (!path) return {};
  return std::string(static_cast<const char*>(path)) + "/Contents/Resources";
}

}  // namespace

void BlobReader::init(void* bundle, void* path) {
  // The new archive comes from the file system, never from an archive opened before.
  detach();
  std::string folder = resourcesFolder(bundle, path);
  std::wstring wideFolder = folder.empty() ? std::wstring() : Utils::WidePath(folder);
  std::vector<uint8_t> bytes;
  // Without a folder there is no archive; "/blob.dat" alone would name a file at the root.
  if (!wideFolder.empty()) bytes = Utils::ReadWholeFile(Utils::CreatePath(wideFolder, L"/blob.dat"));
  open(std::move(bytes), folder.empty() ? std::string("the bundle's blob.dat") : folder + "/blob.dat");
}
