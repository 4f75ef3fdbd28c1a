// Image decoding as QV_initTexture does it: the file's bytes, read by name, decoded into a new
// texture in the plug-in's GL context, for every format the engine accepts. stb_image as it
// comes is the reference: a small picture it decodes, the engine must load with the same pixels;
// one it refuses, the engine refuses too.
#include "ImageFile.h"
#include "OpenGLContext.h"
#include "Texture.h"
#include "Utils.h"

#include "FuzzCheck.h"
#include "ReferenceDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::vector<uint8_t> s_file;
GLint s_maxSide = 0;

std::vector<uint8_t> Serve(const std::wstring&) { return s_file; }

// The reference decodes only what stays small, so that one run never takes long.
constexpr uint64_t ReferencePixels = 1u << 20;
constexpr size_t ReferenceBlock = size_t(64) << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static OpenGLContext context;
  if (context.init(true) != 0 || context.makeCurrent() != 0) {
    std::fprintf(stderr, "no GL context\n");
    std::exit(1);
  }
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s_maxSide);
  Utils::ReadWholeFileCallback = &Serve;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  s_file.assign(data, data + size);
  Texture texture;
  const bool loaded = texture.load("image");

  if (loaded) {
    FUZZ_CHECK(texture.glName != 0);
    FUZZ_CHECK(texture.width > 0 && texture.height > 0);
    FUZZ_CHECK(texture.width <= unsigned(s_maxSide) && texture.height <= unsigned(s_maxSide));
    FUZZ_CHECK(uint64_t(texture.width) * texture.height <= ImageFile::MaxPixels);
    FUZZ_CHECK(texture.bpc == 8 || texture.bpc == 32);
    const size_t channel = texture.bpc == 32 ? 4 : 1;
    FUZZ_CHECK(texture.rowBytes == int64_t(texture.width) * 4 * int64_t(channel));
    FUZZ_CHECK(texture.cpuCopy && texture.cpuCopy->size() == size_t(texture.height) * size_t(texture.rowBytes));
    FUZZ_CHECK(!texture.argb);
  } else {
    FUZZ_CHECK(texture.glName == 0);
  }

  // Files stb_image cannot be given (it overruns its tables on some, loops forever on others) are
  // refused by the engine; the reference is stb_image itself, so it is not run on them.
  if (!ImageFile::Readable(s_file)) {
    FUZZ_CHECK(!loaded);
    return 0;
  }

  // The reference gets the bytes the engine gives stb_image (PNG files cleaned of what stb_image
  // reads wrong), so only the engine's bounds and checks stand between the two.
  const reference::Decoded reference =
      reference::Decode(ImageFile::DecoderBytes(s_file), ReferencePixels, ReferenceBlock);
  if (reference.verdict == reference::Verdict::Refused) FUZZ_CHECK(!loaded);
  const bool fits = reference.width > 0 && reference.height > 0 && reference.width <= s_maxSide &&
                    reference.height <= s_maxSide &&
                    uint64_t(reference.width) * uint64_t(reference.height) <= ImageFile::MaxPixels;
  if (reference.verdict == reference::Verdict::Picture && fits) {
    // Small enough for every bound: the engine must have it, pixel for pixel.
    FUZZ_CHECK(loaded);
    FUZZ_CHECK(texture.width == unsigned(reference.width) && texture.height == unsigned(reference.height));
    FUZZ_CHECK(texture.bpc == (reference.radiance ? 32u : 8u));
    FUZZ_CHECK(texture.cpuCopy->size() == reference.pixels.size());
    const uint8_t* ours = texture.cpuCopy->data();
    FUZZ_CHECK(std::memcmp(ours, reference.pixels.data(), reference.pixels.size()) == 0);
  } else if (reference.verdict == reference::Verdict::Picture && loaded) {
    FUZZ_CHECK(false);  // a picture without pixels, or too large for GL, is never a texture
  }
  return 0;
}
