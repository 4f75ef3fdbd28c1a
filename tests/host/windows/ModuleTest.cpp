// The module the build made: what it carries, read as a host reads a module file, what it
// exports, and its hidden window, whose buffers its renders swap.
#include "HostTestSupport.h"

#include "GL.h"
#include "Utils.h"

#include <windows.h>

namespace velmora::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ResourceBytes(HMODULE module, LPCWSTR type, LPCWSTR name) {
  HRSRC resource = FindResourceExW(module, type, name, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  if (!resource) return {};
  const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, resource)));
  return bytes ? std::vector<uint8_t>(bytes, bytes + SizeofResource(module, resource)) : std::vector<uint8_t>();
}

// The bundle's archive as its "BLOB", the property list as its "PIPL", and a manifest that runs
// it at the caller's level with version 6 of the common controls.
TEST(BuiltModule, CarriesTheBundlesArchiveItsListAndAManifest) {
  HMODULE module = LoadLibraryExW(Utils::WidePath(BuiltModule()).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  const std::vector<uint8_t> archive = ReadFile(fs::path(BuiltBundle()) / "Contents" / "Resources" / "blob.dat");
  EXPECT_FALSE(archive.empty());
  EXPECT_EQ(ResourceBytes(module, RT_RCDATA, L"BLOB"), archive);
  EXPECT_EQ(ResourceBytes(module, L"PIPL", MAKEINTRESOURCEW(16000)), ReadFile(VELMORA_AEVELMORA2_PIPL));
  const std::vector<uint8_t> bytes = ResourceBytes(module, RT_MANIFEST, MAKEINTRESOURCEW(2));
  const std::string manifest(bytes.begin(), bytes.end());
  EXPECT_NE(manifest.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
  FreeLibrary(module);
}

TEST(BuiltModule, ExportsTheEntryPointAlone) {
  HMODULE module = LoadLibraryW(Utils::WidePath(BuiltModule()).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "EntryPointFunc"), nullptr);
  for (const char* hidden : {"_Z9GetPluginj", "_ZN7Context7CurrentEv", "ReportError"})
    EXPECT_EQ(GetProcAddress(module, hidden), nullptr) << hidden;
  EXPECT_TRUE(FreeLibrary(module));
}

using HiddenWindow = HostTest;

// Rendering never draws into the hidden window's own framebuffer; what is there shows once its
// buffers are swapped, on every fifth render.
TEST_F(HiddenWindow, FiveRendersSwapItsBuffersOnce) {
  SetUpEffect("var p; function setup() { p = QV_initParam('p', QV_Type.FLOAT, 'P'); } function draw() {}", {});
  // FRAME_SETUP asks for the parameter's value with the plug-in's context current: its window's
  // device context, and something in its framebuffer, drawn with the context's state kept.
  HDC dc = nullptr;
  host->inject(Callback::CheckoutParam, Fault::Run([&] {
                                          dc = wglGetCurrentDC();
                                          GLint framebuffer = 0;
                                          GLfloat clear[4] = {};
                                          glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
                                          glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
                                          glBindFramebuffer(GL_FRAMEBUFFER, 0);
                                          glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
                                          glClear(GL_COLOR_BUFFER_BIT);
                                          glClearColor(clear[0], clear[1], clear[2], clear[3]);
                                          glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
                                        }).only(1));
  World input(4, 4, 8);
  COLORREF before = CLR_INVALID;
  for (int render = 1; render <= 5; ++render) {
    Frame frame(*host, instance, input);
    ASSERT_EQ(frame.frameSetup(), PF_Err_NONE);
    ASSERT_NE(dc, nullptr);
    if (render == 1) before = GetPixel(dc, 0, 0);
    EXPECT_NE(before, RGB(0, 255, 0));
    EXPECT_EQ(GetPixel(dc, 0, 0), before) << render;
    ASSERT_EQ(frame.render(), PF_Err_NONE) << frame.error;
    ASSERT_EQ(frame.frameSetdown(), PF_Err_NONE);
  }
  EXPECT_EQ(GetPixel(dc, 0, 0), RGB(0, 255, 0));
}

}  // namespace
}  // namespace velmora::test
