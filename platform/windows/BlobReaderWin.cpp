// The Windows source of the effect archive: the module's RCDATA resource named "BLOB".
#include "BlobReader.h"

#include <windows.h>

void BlobReader::init(void* module, void*) {
  // The new archive comes from the module, never from an archive opened before.
  detach();
  const auto instance = static_cast<HMODULE>(module);
  std::vector<uint8_t> bytes;
  if (HRSRC resource = FindResourceW(instance, L"BLOB", RT_RCDATA)) {
    const DWORD size = SizeofResource(instance, resource);
    HGLOBAL loaded = size ? LoadResource(instance, resource) : nullptr;
    const auto* locked = static_cast<const uint8_t*>(loaded ? LockResource(loaded) : nullptr);
    if (locked) bytes.assign(locked, locked + size);
  }
  open(std::move(bytes), "the module's \"BLOB\" resource");
}
