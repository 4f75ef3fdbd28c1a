// Core Foundation strings, URLs and bundles over POSIX. Every object is a CFObject with a kind;
// strings hold UTF-32 code points, bundles an absolute file-system path, URLs a path that may be
// relative to a base (a bundle's resources folder is relative to the bundle, as on macOS).
#include <CoreFoundation/CoreFoundation.h>

#include "ustl/utf8.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

enum class Kind { String, URL, Bundle };

struct CFObject {
  Kind kind;
  std::u32string text;  // String
  std::string path;     // URL, Bundle: UTF-8 file-system path
  std::string base;     // URL: the absolute path that a relative path resolves against
};

CFObject* obj(CFTypeRef ref) { return const_cast<CFObject*>(static_cast<const CFObject*>(ref)); }

CFIndex utf16Length(char32_t c) { return c >= 0x10000 ? 2 : 1; }

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// A URL's path with its base applied; a relative path without a base is relative to the
// working directory.
std::string resolvedPath(const CFObject* url) {
  return url->base.empty() ? absolutePath(url->path) : url->base + "/" + url->path;
}

bool copyOut(const std::string& text, char* buffer, CFIndex maxBufLen) {
  if (!buffer || maxBufLen <= 0 || CFIndex(text.size()) + 1 > maxBufLen) return false;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace

extern "C" {

void CFRelease(CFTypeRef cf) {
  if (!cf) std::abort();  // Core Foundation crashes on a null release too; callers must check
  delete obj(cf);
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean) {
  if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
  auto* s = new CFObject{Kind::String, {}, {}, {}};
  if (encoding == kCFStringEncodingUTF8) {
    // Strict, as Core Foundation refuses malformed input.
    const std::string_view utf8(reinterpret_cast<const char*>(bytes), size_t(numBytes));
    if (!ustl::utf8_decode(utf8, s->text)) {
      delete s;
      return nullptr;
    }
  } else if (encoding == kCFStringEncodingUTF32LE) {
    if (numBytes % 4) {
      delete s;
      return nullptr;
    }
    for (CFIndex i = 0; i < numBytes; i += 4) {
      char32_t c = char32_t(bytes[i]) | char32_t(bytes[i + 1]) << 8 | char32_t(bytes[i + 2]) << 16 |
                   char32_t(bytes[i + 3]) << 24;
      if (!ustl::is_unicode_scalar(c)) {
        delete s;
        return nullptr;
      }
      s->text.push_back(c);
    }
  } else {
    delete s;
    return nullptr;
  }
  return reinterpret_cast<CFStringRef>(s);
}

CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer) {
  if (!buffer) return nullptr;
  return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(buffer), CFIndex(std::strlen(buffer)),
                                 kCFStringEncodingUTF8, false);
}

CFIndex CFStringGetLength(CFStringRef string) {
  if (!string) return 0;
  CFIndex n = 0;
  for (char32_t c : obj(string)->text) n += utf16Length(c);
  return n;
}

CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string) {
  if (!string) return 0;
  return CFIndex(obj(string)->text.size()) * 4 + 1;
}

Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen) {
  if (!string) return false;
  // Strings hold Unicode scalars only, so encoding cannot fail.
  std::string utf8;
  ustl::utf8_encode(std::u32string_view(obj(string)->text), utf8);
  return copyOut(utf8, buffer, maxBufLen);
}

CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8, Boolean, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
  if (usedBufLen) *usedBufLen = 0;
  if (!string || encoding != kCFStringEncodingUTF32LE || range.location < 0 || range.length < 0) return 0;
  // Walk code points while counting UTF-16 units, so ranges mean what they mean in Core Foundation.
  CFIndex unit = 0, converted = 0, used = 0;
  for (char32_t c : obj(string)->text) {
    CFIndex width = utf16Length(c);
    if (unit >= range.location + range.length) break;
    if (unit >= range.location) {
      if (buffer) {
        if (used + 4 > maxBufLen) break;
        buffer[used] = UInt8(c);
        buffer[used + 1] = UInt8(c >> 8);
        buffer[used + 2] = UInt8(c >> 16);
        buffer[used + 3] = UInt8(c >> 24);
      }
      used += 4;
      converted += width;
    }
    unit += width;
  }
  if (usedBufLen) *usedBufLen = used;
  return converted;
}

CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef, const UInt8* buffer, CFIndex bufLen, Boolean) {
  if (!buffer || bufLen < 0) return nullptr;
  return reinterpret_cast<CFURLRef>(
      new CFObject{Kind::URL, {}, std::string(reinterpret_cast<const char*>(buffer), size_t(bufLen)), {}});
}

Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen) {
  if (!url) return false;
  const CFObject* u = obj(url);
  std::string path = u->path;
  if (resolveAgainstBase) path = resolvedPath(u);
  return copyOut(path, reinterpret_cast<char*>(buffer), maxBufLen);
}

CFBundleRef CFBundleCreate(CFAllocatorRef, CFURLRef bundleURL) {
  if (!bundleURL) return nullptr;
  return reinterpret_cast<CFBundleRef>(new CFObject{Kind::Bundle, {}, resolvedPath(obj(bundleURL)), {}});
}

CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle) {
  if (!bundle) return nullptr;
  // A macOS bundle keeps its resources in Contents/Resources; the URL is relative to the bundle.
  return reinterpret_cast<CFURLRef>(new CFObject{Kind::URL, {}, "Contents/Resources", obj(bundle)->path});
}

}  // extern "C"
