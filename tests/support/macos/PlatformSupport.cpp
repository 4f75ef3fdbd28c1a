// The macOS flavour of the test support: bundles with blob.dat, and contexts through CGL.
#include "TestSupport.h"

#include <OpenGL/OpenGL.h>

#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

EffectPackage::EffectPackage(const fs::path& parent, const std::vector<ArchiveMember>& members)
    : path(WriteBundle(parent, members).string()) {}

EffectPackage::EffectPackage(const fs::path& parent, const std::optional<std::vector<uint8_t>>& archive) {
  const fs::path bundle = parent / "Zarvel.plugin";
  // Without an archive nothing is written, not even the bundle folder, yet the path still names
  // it.
  if (archive) WriteFile(bundle / "Contents" / "Resources" / "blob.dat", *archive);
  path = bundle.string();
}

// The files stay in the parent folder, whose owner removes them.
EffectPackage::~EffectPackage() = default;

bool EffectPackage::SetUp(IPlugin& plugin) const {
  // The null bundle and the path's bytes go to globalSetup, as the host adapter passes them.
  return plugin.globalSetup(bundle, reinterpret_cast<const unsigned short*>(path.c_str()));
}

struct GLTestContext::Platform {
  CGLContextObj context = nullptr;
  CGLContextObj previous = nullptr;
};

GLTestContext::GLTestContext() : platform(std::make_unique<Platform>()) {
  // Only accelerated renderers; the list ends with a zero attribute.
  CGLPixelFormatAttribute attributes[] = {kCGLPFAAccelerated, CGLPixelFormatAttribute(0)};
  CGLPixelFormatObj format = nullptr;
  GLint count = 0;
  CGLChoosePixelFormat(attributes, &format, &count);
  if (!format) throw std::runtime_error("no GL pixel format");
  CGLCreateContext(format, nullptr, &platform->context);
  CGLDestroyPixelFormat(format);
  if (!platform->context) throw std::runtime_error("no GL context");
  // The previous context is recorded only once creation has succeeded, so a throw leaves the
  // current context as it was.
  platform->previous = CGLGetCurrentContext();
  CGLSetCurrentContext(platform->context);
}

GLTestContext::~GLTestContext() {
  // The earlier context is made current again before this one is destroyed.
  CGLSetCurrentContext(platform->previous);
  CGLDestroyContext(platform->context);
}

void* GLTestContext::context() const { return platform->context; }

void GLTestContext::makeCurrent() const { CGLSetCurrentContext(platform->context); }

void* CurrentGLContext() { return CGLGetCurrentContext(); }

// On macOS the frame release leaves the caller's own context current.
void* ContextAfterFrameRelease(const GLTestContext& caller) { return caller.context(); }

const char* const NoGLContextKnob = "VELMORA_CGL_NO_RENDERER";

}  // namespace velmora::test
