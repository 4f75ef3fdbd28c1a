#include "ShaderTreller.h"

#include <cstddef>
#include <optional>
#include <utility>

namespace {

// The helpers route every sample through SWIZZLE, which turns the stored A, R, G, B into R, G, B, A.
const char* const OutputWrapper = "void main() { repl_main(); gl_FragColor = gl_FragColor.argb; }";
const char* const Texture2DHelper = "vec4 repl_texture2D(sampler2D a,vec2 b) { return texture2D(a,b).SWIZZLE; }";
const char* const Texture2DLodHelper =
    "vec4 repl_texture2DLod(sampler2D a,vec2 b,float c) { return texture2DLod(a,b,c).SWIZZLE; }";
// A cube map is served by one equirectangular 2D image.
const char* const TextureCubeHelper =
    "vec4 repl_textureCube(sampler2D a,vec3 b) { vec2 uv = vec2( (atan( b.x, b.z ) + 3.141526f)/6.283052f, "
    "acos(b.y)/3.141526f ); return texture2D(a,uv).SWIZZLE; }";

enum Mode { Definition = 0, Call = 1, TypeName = 2 };

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isOperator(char c) { return c == '(' || c == '*' || c == '+' || c == '-' || c == '/' || c == '='; }

// The first occurrence of word at or after start that stands as a whole word on its left and, on its
// right, is followed by what the mode expects: '(' for functions, a blank or '.' for type names.
std::optional<size_t> findRoutine(const std::string& text, const std::string& word, Mode mode, size_t start) {
  size_t p = text.find(word, start);
  while (p != std::string::npos) {
    // The start of the text counts as a blank: nothing joins the word on its left.
    bool leftOk = p == 0 || isSpace(text[p - 1]) || (mode != Definition && isOperator(text[p - 1]));
    if (leftOk) {
      size_t q = p + word.size();
      size_t r = q;
      while (r < text.size() && isSpace(text[r])) ++r;
      char d = r < text.size() ? text[r] : '\0';
      if (mode == TypeName) {
        if (d == '.' || (q < text.size() && isSpace(text[q]))) return p;
      } else if (d == '(') {
        return p;
      }
    }
    p = text.find(word, p + 1);
  }
  return std::nullopt;
}

// Replaces every accepted occurrence of word (searches start at position 1) and reports whether any
// was. Built in one pass: no replacement changes what decides about the next occurrence (the
// characters beside it stay as they were, and no replacement holds or makes an accepted word).
bool replaceAll(std::string& text, const std::string& word, const std::string& replacement, Mode mode) {
  std::string out;
  size_t copied = 0;
  bool replaced = false;
  for (auto found = findRoutine(text, word, mode, 1); found; found = findRoutine(text, word, mode, *found + 1)) {
    out.append(text, copied, *found - copied);
    out += replacement;
    copied = *found + word.size();
    replaced = true;
  }
  if (!replaced) return false;
  out.append(text, copied);
  text = std::move(out);
  return true;
}

std::string rewriteCalls(const std::string& text, const std::string& word, const char* helper) {
  std::string copy = text;
  if (!replaceAll(copy, word, "repl_" + word, Call)) return copy;
  return std::string(helper) + "\n" + copy;
}

}  // namespace

std::string ShaderTreller::addOutputSwizzle(const std::string& text) {
  auto p = findRoutine(text, "main", Definition, 0);
  if (!p) return text;
  std::string result = text;
  result.replace(*p, 4, "repl_main");
  result += "\n";
  result += OutputWrapper;
  return result;
}

std::string ShaderTreller::addTextureFlip(const std::string& text) {
  return rewriteCalls(text, "texture2D", Texture2DHelper);
}

std::string ShaderTreller::addTextureLodFlip(const std::string& text) {
  return rewriteCalls(text, "texture2DLod", Texture2DLodHelper);
}

std::string ShaderTreller::replaceCubemaps(const std::string& text) {
  std::string result = rewriteCalls(text, "textureCube", TextureCubeHelper);
  replaceAll(result, "samplerCube", "sampler2D", TypeName);
  return result;
}
