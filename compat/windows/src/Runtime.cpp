// The C runtime's file opening by wide path. Text mode is the runtime's own translation: CR LF
// reads as LF, and a Ctrl-Z byte ends the input.
#include "Internal.h"

#include "RegularFile.h"

#include <cerrno>
#include <cwchar>

namespace {

struct TextReader {
  std::FILE* raw;
  bool ended;  // a Ctrl-Z was read; a seek starts over
};

ssize_t ReadText(void* cookie, char* buffer, size_t size) {
  auto* reader = static_cast<TextReader*>(cookie);
  size_t n = 0;
  while (n < size && !reader->ended) {
    int c = std::getc(reader->raw);
    if (c == EOF) break;
    if (c == 0x1A) {
      reader->ended = true;
      break;
    }
    if (c == '\r') {
      int next = std::getc(reader->raw);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, reader->raw);
    }
    buffer[n++] = char(c);
  }
  return std::ferror(reader->raw) ? -1 : ssize_t(n);
}

// Positions are those of the file's bytes, as the runtime's text mode reports them.
int SeekText(void* cookie, off64_t* position, int whence) {
  auto* reader = static_cast<TextReader*>(cookie);
  if (fseeko(reader->raw, *position, whence) != 0) return -1;
  reader->ended = false;
  *position = ftello(reader->raw);
  return *position < 0 ? -1 : 0;
}

int CloseText(void* cookie) {
  auto* reader = static_cast<TextReader*>(cookie);
  int result = std::fclose(reader->raw);
  delete reader;
  return result;
}

}  // namespace

extern "C" FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode) {
  std::string path;
  if (!mode || !win32::ToFileSystemPath(fileName, path)) {
    errno = EINVAL;
    return nullptr;
  }
  const std::wstring_view m = mode;
  const bool binary = m == L"rb";
  if (!binary && m != L"r" && m != L"rt") {
    errno = EINVAL;
    return nullptr;
  }
  // A folder cannot be opened as a file; nor, without waiting on it, a FIFO or a device, which a
  // Windows file system does not hold.
  std::FILE* raw = velmora::OpenRegularFileStream(path);
  if (!raw) {
    if (errno == EISDIR || errno == ENODEV) errno = EACCES;
    return nullptr;
  }
  if (binary) return raw;
  auto* reader = new TextReader{raw, false};
  std::FILE* text = fopencookie(reader, "r", cookie_io_functions_t{ReadText, nullptr, SeekText, CloseText});
  if (!text) {
    std::fclose(raw);
    delete reader;
  }
  return text;
}
