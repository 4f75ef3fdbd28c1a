#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Small functions the whole plug-in shares. The two readers are the engine's only road to files;
// the archive reader redirects them through the hooks.
namespace Utils {

using ReadTextHook = std::string (*)(const std::wstring& path);
using ReadBytesHook = std::vector<uint8_t> (*)(const std::wstring& path);
using PathHook = std::wstring (*)(const std::wstring& path);

extern ReadTextHook ReadWholeTextFileCallback;
extern ReadBytesHook ReadWholeFileCallback;
extern PathHook ProcessPath;

std::wstring PassThrough(const std::wstring& path);
std::wstring CreatePath(const std::wstring& a, const std::wstring& b);
std::string ReadWholeTextFile(const std::wstring& path);
std::vector<uint8_t> ReadWholeFile(const std::wstring& path);
void DrawText(int x, int y, int maxLines, const std::string& text);
void Log(const char* format, ...);

// Platform bodies: the file system's own representation of a wide path and back, and opening
// a file by wide path. A path that cannot be represented converts to an empty text.
std::string NarrowPath(const std::wstring& path);
std::wstring WidePath(const std::string& path);
std::FILE* OpenFile(const std::wstring& path, bool text);
// The separator the platform joins its own paths with, and the last component of a narrow path
// (what follows the platform's last separator).
extern const wchar_t PathSeparator;
std::string LastPathComponent(const std::string& path);

}  // namespace Utils
