// Wide paths and UTF-8 through the Win32 conversions, and opening files by wide path through the
// runtime, in text mode where asked.
#include "Utils.h"

#include <windows.h>

#include <climits>

namespace Utils {

const wchar_t PathSeparator = L'\\';

std::string LastPathComponent(const std::string& path) {
  size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string NarrowPath(const std::wstring& path) {
  // A NUL would cut the narrow text short and name another file.
  if (path.empty() || path.size() > size_t(INT_MAX) || path.find(L'\0') != std::wstring::npos) return {};
  const int length = int(path.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string narrow(size_t(needed), '\0');
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), length, narrow.data(), needed, nullptr,
                          nullptr) != needed)
    return {};
  return narrow;
}

std::wstring WidePath(const std::string& path) {
  if (path.empty() || path.size() > size_t(INT_MAX) || path.find('\0') != std::string::npos) return {};
  const int length = int(path.size());
  const int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring wide(size_t(needed), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, wide.data(), needed) != needed) return {};
  return wide;
}

std::FILE* OpenFile(const std::wstring& path, bool text) {
  if (path.empty() || path.find(L'\0') != std::wstring::npos) return nullptr;
  return _wfopen(path.c_str(), text ? L"r" : L"rb");
}

}  // namespace Utils
