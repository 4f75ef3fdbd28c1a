// The effect archive reader on arbitrary bytes. Every input is opened twice: as the zip it is
// (scrambled first, so that descrambling gives it back, which lets the fuzzer work on the zip's
// structure), and as a scrambled blob as it stands. Then every member the engine could ask for
// is read, as bytes and as text.
#include "BlobReader.h"
#include "Utils.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What the engine asks for, and names that must never reach past the top level of the archive.
const wchar_t* const Requests[] = {
    L"fx.js",
    L"config.xml",
    L"zarvel.frag",
    L"FX.JS",
    L"image.png",
    L"bl\u00fcr.frag",
    L"Contents/fx.js",
    L"../fx.js",
    L"/fx.js",
    L"dir/",
    L"",
    L".",
    L"..",
    L"\U0001F600.png",
};

void ReadEverything(bool opened) {
  for (const wchar_t* request : Requests) {
    const std::vector<uint8_t> bytes = Utils::ReadWholeFile(request);
    const std::string text = Utils::ReadWholeTextFile(request);
    if (!opened) continue;  // the file system answers then; nothing of the input is read
    FUZZ_CHECK(bytes.size() <= BlobReader::MaxMemberBytes);
    // The text is the member up to its first NUL byte.
    const size_t textLength = bytes.empty() ? 0 : strnlen(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    FUZZ_CHECK(text.size() == textLength);
    FUZZ_CHECK(textLength == 0 || std::memcmp(text.data(), bytes.data(), textLength) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> input(data, data + size);
  BlobReader& reader = BlobReader::getInstance();
  for (bool asZip : {true, false}) {
    const bool opened = reader.open(asZip ? BlobReader::Scramble(input) : input);
    FUZZ_CHECK(opened == reader.isOpen());
    FUZZ_CHECK(reader.archiveBytes().size() == size + 8);
    // The hooks are installed exactly while an archive is open.
    FUZZ_CHECK((Utils::ReadWholeFileCallback == &BlobReader::ReadWholeFile) == opened);
    FUZZ_CHECK((Utils::ReadWholeTextFileCallback == &BlobReader::ReadWholeTextFile) == opened);
    if (opened) ReadEverything(opened);
  }
  return 0;
}
