/*
 * Implements the panel fixture's helpers. Picture holds packed RGB rows, read either from a
 * window's client area through GetPixel or from a golden PNG, and Matches compares two of them
 * channel by channel. The fixture loads the plug-in module into a simulated host and gets a
 * plug-in id through the utility suite. It then plays the host's loop: MoveTo and mouse_event make
 * the input, and Frame delivers it along with the paint it causes. SetUp must run first, since
 * Container and every input helper read the host it makes.
 */
#include "PanelFixture.h"

#include "ImageFiles.h"
#include "TestSupport.h"

#include <cstdlib>
#include <sstream>

namespace velmora::test {

Picture Picture::Of(HWND window) {
  Picture picture;
  RECT client{};
  // A failed query leaves a picture of width and height 0 with no bytes.
  if (!GetClientRect(window, &client)) return picture;
  HDC dc = GetDC(window);
  picture.width = client.right;
  picture.height = client.bottom;
  picture.rgb.reserve(size_t(picture.width) * size_t(picture.height) * 3);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const COLORREF c = GetPixel(dc, x, y);
      // A COLORREF keeps red in its low byte, so the three bytes are stored as R, G, B.
      picture.rgb.insert(picture.rgb.end(), {uint8_t(c & 0xFF), uint8_t((c >> 8) & 0xFF), uint8_t((c >> 16) & 0xFF)});
    }
  }
  return picture;
}

Picture Picture::Golden(const std::string& name) {
  Picture picture;
  const std::vector<uint8_t> bytes = ReadFile(TestData(name));
  const std::vector<uint8_t> rgba = DecodePng(bytes, picture.width, picture.height);
  // Reads four bytes per pixel and keeps three, dropping alpha; a trailing partial pixel is
  // skipped.
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    picture.rgb.insert(picture.rgb.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
  return picture;
}

void Picture::write(const std::string& path) const { WriteFile(path, PngBytes(width, height, 3, rgb)); }

COLORREF Picture::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= width || y >= height) return CLR_INVALID;
  // Row-major offset: at (2, 1) in a picture 4 wide, (1 * 4 + 2) * 3 = 18.
  const uint8_t* p = rgb.data() + (size_t(y) * size_t(width) + size_t(x)) * 3;
  return RGB(p[0], p[1], p[2]);
}

::testing::AssertionResult Matches(const Picture& actual, const Picture& expected, int tolerance) {
  // Sizes are compared first, so the loop below can index expected.rgb with the indices of
  // actual.rgb.
  if (actual.width != expected.width || actual.height != expected.height) {
    return ::testing::AssertionFailure() << "the picture is " << actual.width << " x " << actual.height
                                         << ", the expected one " << expected.width << " x " << expected.height;
  }
  size_t differing = 0;
  std::ostringstream first;
  for (size_t i = 0; i < actual.rgb.size(); ++i) {
    if (std::abs(int(actual.rgb[i]) - int(expected.rgb[i])) <= tolerance) continue;
    // Only the first difference is described, for example i = 965 at width 320 gives pixel 321,
    // which is (1, 1), channel 2.
    if (differing++ == 0) {
      const size_t pixel = i / 3;
      first << "first at (" << pixel % size_t(actual.width) << ", " << pixel / size_t(actual.width) << ") channel "
            << i % 3 << ": " << int(actual.rgb[i]) << " instead of " << int(expected.rgb[i]);
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << differing << " channel values differ by more than " << tolerance << "; "
                                       << first.str();
}

::testing::AssertionResult MatchesGolden(const Picture& actual, const std::string& name) {
  if (std::getenv("VELMORA_WRITE_GOLDEN")) {
    actual.write(TestData(name).string());
    // In write mode the check always passes.
    return ::testing::AssertionSuccess() << "written";
  }
  // Another rasteriser may round a blended edge differently; a widget drawn otherwise is far beyond.
  return Matches(actual, Picture::Golden(name), 8);
}

void PanelFixture::SetUp() {
  std::string error;
  module = hostsim::Module::Load(VELMORA_MODULE_PLUGIN, error);
  ASSERT_TRUE(module) << error;
  host = std::make_unique<hostsim::Host>(*module, Options());
  in.pica_basicP = hostsim::BasicSuite();
  // As the plug-in's global set-up does: the host hands out the id the panel registers under.
  const void* suite = nullptr;
  ASSERT_EQ(in.pica_basicP->AcquireSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7, &suite), kSPNoError);
  ASSERT_EQ(static_cast<const AEGP_UtilitySuite7*>(suite)->AEGP_RegisterWithAEGP(nullptr, "Zarvel", &pluginId),
            A_Err_NONE);
  in.pica_basicP->ReleaseSuite(kAEGPUtilitySuite, kAEGPUtilitySuiteVersion7);
  // Off-screen, so the cursor hovers over no widget until MoveTo places it.
  SetCursorPos(-1000, -1000);  // away from every panel
}

void PanelFixture::TearDown() { EXPECT_EQ(host->violations(), std::vector<std::string>()); }

HWND PanelFixture::Container() const {
  const hostsim::Records records = Records();
  return records.panels.empty() ? nullptr : static_cast<HWND>(records.panels.back().container);
}

void PanelFixture::Frame() {
  HWND container = Container();
  ASSERT_NE(container, nullptr);
  // The message's coordinates are ignored here; the panel only needs to be asked to paint.
  SendMessageW(container, WM_MOUSEMOVE, 0, 0);
  int paints = 0;
  MSG msg;
  // Stops once the queue is empty or a second paint turns up, so a repaint loop shows as paints ==
  // 2.
  while (paints < 2 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    paints += msg.message == WM_PAINT;
    DispatchMessageW(&msg);
  }
  // The paint leaves the window valid: the loop comes to rest until the next input.
  EXPECT_EQ(paints, 1);
}

void PanelFixture::MoveTo(int x, int y) {
  POINT p{x, y};
  ClientToScreen(Container(), &p);
  SetCursorPos(p.x, p.y);
}

void PanelFixture::Press() {
  mouse_event(MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0);
  Frame();
}

void PanelFixture::Release() {
  mouse_event(MOUSEEVENTF_LEFTUP, 0, 0, 0, 0);
  Frame();
}

void PanelFixture::Click(int x, int y) {
  // The hover frame comes before the press, so the panel knows the widget under the cursor when
  // the button goes down.
  MoveTo(x, y);
  Frame();
  Press();
  Release();
}

}  // namespace velmora::test
