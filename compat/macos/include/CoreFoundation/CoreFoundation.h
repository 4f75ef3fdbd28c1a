// The Core Foundation calls Velmora's macOS code makes: bundles, URLs and strings with their
// file-system representations. Linux stand-in over POSIX; the file-system representation is UTF-8.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Declares the Core Foundation subset as opaque references to one object type holding a string,
// URL or bundle. Every Create or Copy call returns a new object that the caller frees with
// CFRelease. A bundle's resources folder comes back as a URL relative to the bundle, so an
// absolute path needs CFURLGetFileSystemRepresentation with resolveAgainstBase set.
typedef unsigned char Boolean;
typedef uint8_t UInt8;
typedef long CFIndex;
typedef uint32_t CFStringEncoding;
typedef const void* CFTypeRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFURL* CFURLRef;
typedef struct __CFBundle* CFBundleRef;

typedef struct CFRange {
  CFIndex location;
  CFIndex length;
} CFRange;

#define kCFAllocatorDefault ((CFAllocatorRef)0)
#define kCFNotFound ((CFIndex)-1)

// CFStringCreateWithBytes accepts both; CFStringGetBytes converts only to UTF-32LE and returns 0
// for any other encoding.
enum {
  kCFStringEncodingUTF8 = 0x08000100,
  kCFStringEncodingUTF32LE = 0x1c000100,
};

static inline CFRange CFRangeMake(CFIndex location, CFIndex length) {
  CFRange r = {location, length};
  return r;
}

// Aborts on null; any other reference is deleted, whatever its kind.
void CFRelease(CFTypeRef cf);

// Strings. Lengths and ranges count UTF-16 units, as Core Foundation's do.
CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);
CFStringRef CFStringCreateWithFileSystemRepresentation(CFAllocatorRef alloc, const char* buffer);
CFIndex CFStringGetLength(CFStringRef string);
// Four bytes per code point plus the terminator: three code points give 13.
CFIndex CFStringGetMaximumSizeOfFileSystemRepresentation(CFStringRef string);
Boolean CFStringGetFileSystemRepresentation(CFStringRef string, char* buffer, CFIndex maxBufLen);
// Returns the UTF-16 units converted; with a null buffer it only counts the bytes needed.
CFIndex CFStringGetBytes(CFStringRef string, CFRange range, CFStringEncoding encoding, UInt8 lossByte,
                         Boolean isExternalRepresentation, UInt8* buffer, CFIndex maxBufLen, CFIndex* usedBufLen);

// URLs and bundles.
CFURLRef CFURLCreateFromFileSystemRepresentation(CFAllocatorRef alloc, const UInt8* buffer, CFIndex bufLen,
                                                 Boolean isDirectory);
Boolean CFURLGetFileSystemRepresentation(CFURLRef url, Boolean resolveAgainstBase, UInt8* buffer, CFIndex maxBufLen);
// The bundle keeps the URL's path made absolute, against its base or the working directory.
CFBundleRef CFBundleCreate(CFAllocatorRef alloc, CFURLRef bundleURL);
CFURLRef CFBundleCopyResourcesDirectoryURL(CFBundleRef bundle);

#ifdef __cplusplus
}
#endif
