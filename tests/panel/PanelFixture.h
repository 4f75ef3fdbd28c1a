#pragma once

// The workspace panel as the host sees it: a host of our own that has loaded a plug-in module and
// handed out a plug-in id, the panel code of this binary registering with it, and the host's
// user-interface loop played turn by turn, with the pixels of the panel's window read back.

#include "HostSim.h"
#include "OptionsPanel.h"
#include "WorkspacePanel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

// What a window showed when its buffers were last swapped: R, G, B, rows top first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;

  static Picture Of(HWND window);
  // The golden image of the data folder; empty when there is none.
  static Picture Golden(const std::string& name);
  void write(const std::string& path) const;
  COLORREF at(int x, int y) const;
};

// Whether two pictures have one size and differ by no more than `tolerance` in any channel of any
// pixel; otherwise says where.
::testing::AssertionResult Matches(const Picture& actual, const Picture& expected, int tolerance);
// The golden image of that name matches (within a rasteriser's difference); with the environment
// variable VELMORA_WRITE_GOLDEN set, the picture becomes the golden image instead.
::testing::AssertionResult MatchesGolden(const Picture& actual, const std::string& name);

class PanelFixture : public ::testing::Test {
protected:
  static constexpr const char* MatchName = "Velmora Options";

  void SetUp() override;
  void TearDown() override;
  virtual hostsim::HostOptions Options() const { return {}; }

  void Register() { RegisterWorkspacePanel(&in, pluginId, MatchName); }
  // The create-panel hook called for a container of the test's own, as the host calls it: the
  // basic suite as the create refcon, no panel handle.
  A_Err CreatePanel(HWND container, AEGP_PanelFunctions1& functions, AEGP_PanelRefcon& refcon) {
    return CreateWorkspacePanelHook(nullptr, reinterpret_cast<AEGP_CreatePanelRefcon>(in.pica_basicP), container,
                                    nullptr, &functions, &refcon);
  }
  hostsim::Records Records() const { return host->records(); }
  // The container of the panel the host made last.
  HWND Container() const;

  // One turn of the host's loop: the mouse moves over the panel, which asks to be painted, and the
  // loop delivers the paint.
  void Frame();
  // The cursor over a point of the container's client area.
  void MoveTo(int x, int y);
  void Press();
  void Release();
  // Over a point, press and let go, a frame each.
  void Click(int x, int y);

  std::unique_ptr<hostsim::Module> module;
  std::unique_ptr<hostsim::Host> host;
  PF_InData in{};
  AEGP_PluginID pluginId = 0;
};

}  // namespace velmora::test
