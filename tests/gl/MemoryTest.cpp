// GL storage without memory: the address space is limited around one allocation, so that GL
// refuses it for real (GL_OUT_OF_MEMORY). What could not be made is not made, or left holding no
// image; nothing is cleared, drawn or read where no storage is; the shortage is noted in words
// that name the object; and once memory is back, the same objects work again.
#include "RenderTarget.h"
#include "Shortage.h"
#include "Texture.h"

#include "ParamNames.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using velmora::test::GLTestContext;

namespace {

// Bytes of address space the process holds now.
uint64_t AddressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  std::string key;
  uint64_t kilobytes = 0;
  while (status >> key) {
    if (key == "VmSize:") {
      status >> kilobytes;
      break;
    }
  }
  return kilobytes * 1024;
}

// The address space limited to what the process holds and `room` more, for the life of the object.
class AddressSpaceLimit {
public:
  explicit AddressSpaceLimit(uint64_t room) {
    getrlimit(RLIMIT_AS, &saved);
    rlimit limited = saved;
    limited.rlim_cur = AddressSpaceInUse() + room;
    setrlimit(RLIMIT_AS, &limited);
  }
  ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &saved); }
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
  rlimit saved{};
};

// Less than any store asked for below, more than the calls around them need.
constexpr uint64_t Room = uint64_t(32) << 20;

GLint levelWidth(const Texture& texture) {
  GLint value = -1;
  glBindTexture(GL_TEXTURE_2D, texture.glName);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &value);
  return value;
}

GLenum framebufferStatus(const RenderTarget& target) {
  glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  return status;
}

// A texture and a render target, fresh for each case.
struct Objects {
  Texture texture;
  RenderTarget target;
};

struct MemoryCase {
  const char* name;
  // Made before the limit.
  void (*prepare)(Objects& objects);
  // What asks for more memory than the limit leaves; false when it was refused.
  bool (*ask)(Objects& objects);
  // The objects as the refusal left them.
  void (*left)(Objects& objects);
  const char* shortage;
  // The same object at work again once memory is back.
  void (*again)(Objects& objects);
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class GLStorage : public ::testing::TestWithParam<MemoryCase> {
protected:
  void SetUp() override {
    if (velmora::test::SanitizedBuild()) GTEST_SKIP() << "the sanitizer's runtime leaves no address space to limit";
  }
};

TEST_P(GLStorage, WithoutMemoryIsNotMadeAndTheShortageIsNoted) {
  const MemoryCase& c = GetParam();
  GLTestContext gl;
  Objects objects;
  c.prepare(objects);
  ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  Shortage::Forget();
  bool made;
  {
    AddressSpaceLimit limit(Room);
    made = c.ask(objects);
  }
  EXPECT_FALSE(made);
  c.left(objects);
  EXPECT_EQ(Shortage::Line(), std::string("Not enough memory for ") + c.shortage + ".\n");
  Shortage::Forget();
  c.again(objects);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  EXPECT_FALSE(Shortage::Noted());
}

void Nothing(Objects&) {}

// A small target, cleared and read back: transparent black.
void WorksAtFourByFour(Objects& objects) {
  RenderTarget& target = objects.target;
  if (!target.usable()) {
    ASSERT_TRUE(target.init(4, 4, 8));
  }
  ASSERT_TRUE(target.grabPixels(nullptr, 4, 4, 8, 0, true, true));
  EXPECT_EQ(framebufferStatus(target), GLenum(GL_FRAMEBUFFER_COMPLETE));
  std::vector<uint8_t> pixels;
  ASSERT_TRUE(target.readPixels(pixels));
  EXPECT_EQ(pixels, std::vector<uint8_t>(4 * 4 * 4, 0));
}

INSTANTIATE_TEST_SUITE_P(
    Objects, GLStorage,
    ::testing::Values(
        // A new render target: neither its texture nor its framebuffer stays behind.
        MemoryCase{"NewRenderTarget", Nothing, [](Objects& o) { return o.target.init(8192, 8192, 32); },
                   [](Objects& o) {
                     EXPECT_EQ(o.target.glName, 0u);
                     EXPECT_EQ(o.target.framebuffer, 0u);
                     EXPECT_FALSE(o.target.usable());
                   },
                   "a render target of 8192 x 8192 at 32 bits", WorksAtFourByFour},
        // A new texture (the input's, a layer's): no GL name stays behind.
        MemoryCase{"NewTexture", Nothing, [](Objects& o) { return o.texture.init(8192, 8192, 16, true); },
                   [](Objects& o) { EXPECT_EQ(o.texture.glName, 0u); }, "a texture of 8192 x 8192 at 16 bits",
                   [](Objects& o) {
                     const std::vector<uint8_t> pixels(2 * 4, 7);
                     ASSERT_TRUE(o.texture.init(2, 1, 8, true));
                     ASSERT_TRUE(o.texture.grabPixels(pixels.data(), 2, 1, 8, 8, true, false));
                     EXPECT_EQ(*o.texture.cpuCopy, pixels);
                   }},
        // A texture given pixels of a size it has no memory for keeps its GL name and holds no
        // image, nor a size that would let anything read one.
        MemoryCase{"TextureUpload", [](Objects& o) { ASSERT_TRUE(o.texture.init(2, 1, 8, true)); },
                   [](Objects& o) { return o.texture.grabPixels(nullptr, 8192, 8192, 32, 0, true, false); },
                   [](Objects& o) {
                     EXPECT_NE(o.texture.glName, 0u);
                     EXPECT_EQ(o.texture.width, 0u);
                     EXPECT_EQ(o.texture.height, 0u);
                     EXPECT_EQ(levelWidth(o.texture), 0);
                   },
                   "a texture of 8192 x 8192 at 32 bits",
                   [](Objects& o) {
                     const std::vector<uint8_t> pixels(2 * 4, 9);
                     ASSERT_TRUE(o.texture.grabPixels(pixels.data(), 2, 1, 8, 8, true, false));
                     EXPECT_EQ(levelWidth(o.texture), 2);
                   }},
        // A render target resized for a frame (the instance's): it keeps its names and holds no
        // image, so its framebuffer is incomplete and takes no drawing.
        MemoryCase{"ResizedRenderTarget", [](Objects& o) { ASSERT_TRUE(o.target.init(4, 4, 8)); },
                   [](Objects& o) { return o.target.grabPixels(nullptr, 8192, 8192, 32, 0, true, true); },
                   [](Objects& o) {
                     EXPECT_TRUE(o.target.usable());
                     EXPECT_EQ(o.target.width, 0u);
                     EXPECT_EQ(o.target.height, 0u);
                     EXPECT_EQ(levelWidth(o.target), 0);
                     EXPECT_NE(framebufferStatus(o.target), GLenum(GL_FRAMEBUFFER_COMPLETE));
                   },
                   "a render target of 8192 x 8192 at 32 bits", WorksAtFourByFour},
        // The read-back store of a frame: nothing is handed out, no pack buffer stays bound.
        MemoryCase{"ReadBack", [](Objects& o) { ASSERT_TRUE(o.target.init(2048, 2048, 32)); },
                   [](Objects& o) {
                     const void* pixels = o.target.grabBegin();
                     if (pixels) o.target.grabEnd(pixels);
                     return pixels != nullptr;
                   },
                   [](Objects&) {
                     GLint bound = -1;
                     glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &bound);
                     EXPECT_EQ(bound, 0);
                   },
                   "the read-back of a render target of 2048 x 2048 at 32 bits",
                   [](Objects& o) {
                     const auto* pixels = static_cast<const float*>(o.target.grabBegin());
                     ASSERT_NE(pixels, nullptr);
                     EXPECT_EQ(pixels[size_t(2048) * 2048 * 4 - 1], 0.0f);
                     o.target.grabEnd(pixels);
                   }}),
    velmora::test::NamedBy(&MemoryCase::name));

}  // namespace
