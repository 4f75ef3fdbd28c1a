// The Windows flavour of the test support: modules whose "BLOB" resource holds the archive, read
// as data files, and contexts through WGL on hidden windows.
#include "TestSupport.h"

#include "ResourceWriter.h"
#include "Utils.h"
#include "windows/TestWindow.h"

#include <GL/wglew.h>
#include <windows.h>

#include <atomic>
#include <stdexcept>

namespace velmora::test {

namespace fs = std::filesystem;

namespace {

// A module file of resources only, holding the archive (when there is one) as the flavour ships it.
void* WriteModule(const fs::path& parent, const std::optional<std::vector<uint8_t>>& archive) {
  using namespace velmora::resources;
  // With no archive, the resource table is built empty and the module carries no BLOB resource at
  // all.
  std::vector<Resource> resources;
  if (archive) resources.push_back({ResourceId::Number(RcData), ResourceId::Text("BLOB"), 1033, *archive});
  const fs::path file = parent / "AEVelmora2.aex";
  WriteFile(file, ResourceOnlyModule(BuildTable(resources)));
  // LOAD_LIBRARY_AS_DATAFILE maps the file only for its resources and runs none of its code; this
  // handle is what SetUp passes to the plug-in as its bundle.
  HMODULE module = LoadLibraryExW(Utils::WidePath(file.string()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) throw std::runtime_error("cannot load " + file.string());
  return module;
}

}  // namespace

// The members are zipped by WriteArchive first, and its bytes become the module's BLOB resource.
EffectPackage::EffectPackage(const fs::path& parent, const std::vector<ArchiveMember>& members)
    : bundle(WriteModule(parent, WriteArchive(members))) {}

EffectPackage::EffectPackage(const fs::path& parent, const std::optional<std::vector<uint8_t>>& archive)
    : bundle(WriteModule(parent, archive)) {}

// This releases the handle from LoadLibraryExW; the module file stays in parent.
EffectPackage::~EffectPackage() { FreeLibrary(static_cast<HMODULE>(bundle)); }

bool EffectPackage::SetUp(IPlugin& plugin) const { return plugin.globalSetup(bundle, nullptr); }

TestWindow::TestWindow(int width, int height) {
  // The counter is static and atomic, so every window gets a class name of its own even across
  // threads; registering a name that is already registered fails and would throw below.
  static std::atomic<int> count{0};
  className = L"VelmoraTestWindow" + std::to_wstring(count++);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = DefWindowProcW;
  windowClass.lpszClassName = className.c_str();
  if (!RegisterClassExW(&windowClass)) throw std::runtime_error("no window class");
  // Style 0 and no ShowWindow call: the window is never shown and exists only for its device
  // context.
  window = CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
  if (!window) throw std::runtime_error("no window");
  dc = GetDC(window);
  PIXELFORMATDESCRIPTOR format{};
  format.nSize = sizeof format;
  format.nVersion = 1;
  format.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  format.cColorBits = 32;
  // A window's pixel format can be set only once, which is one reason each TestWindow makes a
  // fresh window and class.
  if (!SetPixelFormat(dc, ChoosePixelFormat(dc, &format), &format)) throw std::runtime_error("no GL pixel format");
  context = wglCreateContext(dc);
  if (!context) throw std::runtime_error("no GL context");
}

TestWindow::~TestWindow() {
  // The context is made current nowhere before it is deleted when this thread still has it
  // current.
  if (wglGetCurrentContext() == context) wglMakeCurrent(nullptr, nullptr);
  if (context) wglDeleteContext(context);
  if (dc) ReleaseDC(window, dc);
  if (window) DestroyWindow(window);
  // The class is unregistered only after its window is destroyed, since a class that still has
  // windows cannot be unregistered.
  UnregisterClassW(className.c_str(), nullptr);
}

struct GLTestContext::Platform {
  TestWindow window{64, 64};
  HGLRC previous = nullptr;
  HDC previousDC = nullptr;
};

GLTestContext::GLTestContext() : platform(std::make_unique<Platform>()) {
  // The context and DC current before this one are saved so that the destructor can put them back.
  platform->previous = wglGetCurrentContext();
  platform->previousDC = wglGetCurrentDC();
  // glewContextInit reads entry points through the current context, so this one must be made
  // current first.
  wglMakeCurrent(platform->window.dc, platform->window.context);
  // The engine reaches GL beyond 1.1 through GLEW's entry points.
  if (glewContextInit() != GLEW_OK) throw std::runtime_error("no GL entry points");
}

// This body runs before the Platform member is destroyed, so the previous context is restored
// while the window's own context still exists; the TestWindow then deletes it.
GLTestContext::~GLTestContext() {
  if (platform->previous)
    wglMakeCurrent(platform->previousDC, platform->previous);
  else
    wglMakeCurrent(nullptr, nullptr);
}

void* GLTestContext::context() const { return platform->window.context; }

// Makes the window's context current again, for example after other code has made another context
// current on this thread.
void GLTestContext::makeCurrent() const { wglMakeCurrent(platform->window.dc, platform->window.context); }

void* CurrentGLContext() { return wglGetCurrentContext(); }

// Returns null on this platform, whatever context it is given.
void* ContextAfterFrameRelease(const GLTestContext&) { return nullptr; }

const char* const NoGLContextKnob = "VELMORA_WIN32_NO_WINDOWS";

}  // namespace velmora::test
