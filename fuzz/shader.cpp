// The shader source rewriter on arbitrary text, its four rewrites chained as shader loading
// chains them. Each rewrite only inserts its helper in front, renames words in place and (for
// main) appends the wrapper, so every result is bounded by what it was given.
#include "ShaderTreller.h"

#include "FuzzCheck.h"

#include <cstdint>
#include <string>

namespace {

const std::string Wrapper = "\nvoid main() { repl_main(); gl_FragColor = gl_FragColor.argb; }";

// A call rewrite leaves the text alone, or renames each accepted word to repl_<word> (5 more
// bytes each) and puts its helper line in front.
void CheckCallRewrite(const std::string& before, const std::string& after, const std::string& word) {
  if (after == before) return;
  const size_t line = after.find('\n');
  FUZZ_CHECK(line != std::string::npos);
  FUZZ_CHECK(after.size() >= line + 1 + before.size());
  const size_t grown = after.size() - line - 1 - before.size();
  FUZZ_CHECK(grown > 0 && grown % 5 == 0 && grown / 5 <= before.size() / word.size());
  FUZZ_CHECK(after.find("repl_" + word, line) != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);

  const std::string swizzled = ShaderTreller::addOutputSwizzle(source);
  if (swizzled != source) {
    // One "main" became "repl_main" (5 more bytes), and the wrapper follows.
    FUZZ_CHECK(swizzled.size() == source.size() + 5 + Wrapper.size());
    FUZZ_CHECK(swizzled.compare(swizzled.size() - Wrapper.size(), Wrapper.size(), Wrapper) == 0);
  }
  const std::string flipped = ShaderTreller::addTextureFlip(swizzled);
  CheckCallRewrite(swizzled, flipped, "texture2D");
  const std::string lodFlipped = ShaderTreller::addTextureLodFlip(flipped);
  CheckCallRewrite(flipped, lodFlipped, "texture2DLod");
  const std::string cubes = ShaderTreller::replaceCubemaps(lodFlipped);
  // samplerCube becomes the shorter sampler2D; the helper line and repl_ names only add.
  FUZZ_CHECK(cubes.size() <= lodFlipped.size() + 512 + 5 * (lodFlipped.size() / 11));
  return 0;
}
