// Wide paths and the file system's own representation (UTF-8) through Core Foundation, and
// opening files by wide path. wchar_t holds 32-bit code points on macOS.
#include "Utils.h"

#include "RegularFile.h"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <vector>

namespace Utils {

namespace {

// Releases a Core Foundation object on every way out; Core Foundation aborts on a null release.
struct CFHolder {
  CFTypeRef ref;
  ~CFHolder() {
    if (ref) CFRelease(ref);
  }
};

}  // namespace

const wchar_t PathSeparator = L'/';

std::string LastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string NarrowPath(const std::wstring& path) {
  // A NUL would cut the narrow text short and name another file.
  if (path.find(L'\0') != std::wstring::npos) return {};
  std::vector<UInt8> utf32;
  utf32.reserve(path.size() * 4);
  for (wchar_t c : path) {
    auto code = static_cast<uint32_t>(c);
    for (int shift = 0; shift < 32; shift += 8) utf32.push_back(UInt8(code >> shift));
  }
  CFStringRef string = CFStringCreateWithBytes(kCFAllocatorDefault, utf32.data(), CFIndex(utf32.size()),
                                               kCFStringEncodingUTF32LE, false);
  if (!string) return {};
  CFHolder hold{string};
  CFIndex capacity = CFStringGetMaximumSizeOfFileSystemRepresentation(string);
  if (capacity <= 0) return {};
  std::vector<char> buffer(size_t(capacity), '\0');
  if (!CFStringGetFileSystemRepresentation(string, buffer.data(), capacity)) return {};
  return std::string(buffer.data());
}

std::wstring WidePath(const std::string& path) {
  CFStringRef string = CFStringCreateWithFileSystemRepresentation(kCFAllocatorDefault, path.c_str());
  if (!string) return {};
  CFHolder hold{string};
  CFRange all = CFRangeMake(0, CFStringGetLength(string));
  CFIndex needed = 0;
  CFStringGetBytes(string, all, kCFStringEncodingUTF32LE, 0, false, nullptr, 0, &needed);
  if (needed <= 0) return {};
  std::vector<UInt8> utf32(size_t(needed), 0);
  CFIndex used = 0;
  CFStringGetBytes(string, all, kCFStringEncodingUTF32LE, 0, false, utf32.data(), needed, &used);
  std::wstring wide;
  wide.reserve(size_t(used) / 4);
  for (CFIndex i = 0; i + 3 < used; i += 4) {
    wide.push_back(wchar_t(uint32_t(utf32[i]) | uint32_t(utf32[i + 1]) << 8 | uint32_t(utf32[i + 2]) << 16 |
                           uint32_t(utf32[i + 3]) << 24));
  }
  return wide;
}

// Text and binary modes ("r", "rb") read alike on macOS.
std::FILE* OpenFile(const std::wstring& path, bool /*text*/) {
  std::string narrow = NarrowPath(path);
  if (narrow.empty()) return nullptr;
  // A folder holds no bytes to read, and a FIFO or a device would keep the reader waiting or never
  // end: only a regular file is opened.
  return velmora::OpenRegularFileStream(narrow);
}

}  // namespace Utils
