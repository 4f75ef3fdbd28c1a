#include "Utils.h"

#include "GL.h"

#include <cstdint>
#include <new>

namespace Utils {

ReadTextHook ReadWholeTextFileCallback = nullptr;
ReadBytesHook ReadWholeFileCallback = nullptr;
PathHook ProcessPath = &PassThrough;

std::wstring PassThrough(const std::wstring& path) { return path; }

std::wstring CreatePath(const std::wstring& a, const std::wstring& b) { return a + L"/" + b; }

namespace {

// The size of an open file, or false when it has none that fits the 32-bit size the readers
// work with (a pipe, a directory that reports a huge offset, a file of 4 GiB or more).
bool fileSize(std::FILE* file, uint32_t& size) {
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  long end = std::ftell(file);
  if (end < 0 || static_cast<unsigned long>(end) > UINT32_MAX) return false;
  if (std::fseek(file, 0, SEEK_SET) != 0) return false;
  size = static_cast<uint32_t>(end);
  return true;
}

struct FileCloser {
  std::FILE* file;
  ~FileCloser() {
    if (file) std::fclose(file);
  }
};

}  // namespace

std::string ReadWholeTextFile(const std::wstring& path) {
  if (ReadWholeTextFileCallback) return ReadWholeTextFileCallback(path);
  FileCloser file{OpenFile(ProcessPath(path), true)};
  uint32_t size = 0;
  if (!file.file || !fileSize(file.file, size)) return {};
  try {
    // One byte more for the terminator; a file that shrank since it was measured simply
    // delivers fewer bytes, and the text ends where the bytes end.
    std::string buffer(size_t(size) + 1, '\0');
    size_t got = size ? std::fread(buffer.data(), 1, size, file.file) : 0;
    buffer[got] = '\0';
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

std::vector<uint8_t> ReadWholeFile(const std::wstring& path) {
  if (ReadWholeFileCallback) return ReadWholeFileCallback(path);
  FileCloser file{OpenFile(ProcessPath(path), false)};
  uint32_t size = 0;
  if (!file.file || !fileSize(file.file, size)) return {};
  try {
    // Bytes the read does not deliver (the file shrank meanwhile) stay zero.
    std::vector<uint8_t> bytes(size, 0);
    if (size) std::fread(bytes.data(), 1, size, file.file);
    return bytes;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

namespace {

constexpr int GlyphCount = 128;
uint32_t s_textListBase = 0;

// GLUT refuses to draw glyphs before glutInit, which is done once; where GLUT cannot start (no
// display) it stays uninitialised and text draws nothing.
bool glutReady() {
  static const bool ready = [] {
    if (!glutGet(GLUT_INIT_STATE)) {  // unless someone in the process already did it
      char name[] = "velmora";
      char* argv[] = {name, nullptr};
      int argc = 1;
      glutInit(&argc, argv);
    }
    return glutGet(GLUT_INIT_STATE) != 0;
  }();
  return ready;
}

void callGlyphs(const char* text, size_t length) {
  // Bytes above 127 have no glyph list of ours: the lists that follow ours belong to others.
  char run[256];
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= GlyphCount) continue;
    run[used++] = char(c);
    if (used == sizeof run) {
      glCallLists(GLsizei(used), GL_UNSIGNED_BYTE, run);
      used = 0;
    }
  }
  if (used) glCallLists(GLsizei(used), GL_UNSIGNED_BYTE, run);
}

}  // namespace

void DrawText(int x, int y, int maxLines, const std::string& text) {
  if (s_textListBase == 0) {
    if (!glutReady()) return;
    GLuint base = glGenLists(GlyphCount);
    if (base == 0) return;  // no context or no room; the next call tries again
    for (int c = 0; c < GlyphCount; ++c) {
      glNewList(base + GLuint(c), GL_COMPILE);
      // freeglut gives control codes a blank glyph with an advance; as codes without a glyph
      // they must take no room, so a newline inside a single run leaves no gap.
      if (c >= 32 && c != 127) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, c);
      glEndList();
    }
    s_textListBase = base;
  }
  glListBase(s_textListBase);

  if (maxLines < 2) {
    glRasterPos2i(x + 1, y + 4);
    callGlyphs(text.data(), text.size());
    return;
  }

  // Lines end at newlines; a run of newlines is one break. The first line goes highest.
  int counter = maxLines;
  size_t pos = 0;
  while (counter > 0 && pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    --counter;
    glRasterPos2i(x + 1, y + 4 + counter * 16);
    callGlyphs(text.data() + pos, end - pos);
    pos = text.find_first_not_of('\n', end);
    if (pos == std::string::npos) break;
  }
}

void Log(const char*, ...) {}

}  // namespace Utils
