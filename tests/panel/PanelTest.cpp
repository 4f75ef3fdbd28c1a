// The workspace panel: its registration with the host, the panel the host creates in a container
// window, the messages of that window, and the options window it paints there.
#include "PanelFixture.h"
#include "ParamNames.h"

#include "DrawOptionsFrame.h"
#include "GL.h"
#include "IPlugin.h"
#include "TestSupport.h"
#include "windows/TestWindow.h"

#include <imgui.h>

#include <cstdlib>
#include <map>

namespace {

using velmora::test::Matches;
using velmora::test::MatchesGolden;
using velmora::test::Picture;

// Where the widgets of the options window are in a panel 320 wide, as its golden image shows them.
constexpr POINT ButtonAt{48, 23};
constexpr POINT EasyAt{18, 57};
constexpr POINT HardAt{174, 57};
constexpr POINT DecrementAt{20, 88};
constexpr POINT IncrementAt{300, 88};
constexpr POINT ComboAt{150, 141};
// In the combo box's drop-down, which opens below it: the value of the red channel's property.
constexpr POINT RedValueAt{160, 298};
// Right of the button: the frame's background in every panel.
constexpr POINT BackgroundAt{250, 15};

const COLORREF DefaultBackground = RGB(28, 48, 62);

// A window of the test's own, of a class with that procedure.
HWND Window(WNDPROC procedure, int width, int height) {
  static int count = 0;
  const std::wstring className = L"TestWindow" + std::to_wstring(count++);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.lpszClassName = className.c_str();
  if (!RegisterClassExW(&windowClass)) return nullptr;
  return CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

class Panel : public velmora::test::PanelFixture {
protected:
  void Click(POINT at) { PanelFixture::Click(at.x, at.y); }
  void MoveTo(POINT at) { PanelFixture::MoveTo(at.x, at.y); }
  COLORREF PixelAt(POINT at) { return Picture::Of(Container()).at(at.x, at.y); }
};

// A panel tall enough for the combo box's drop-down.
class TallPanel : public Panel {
protected:
  hostsim::HostOptions Options() const override {
    hostsim::HostOptions options;
    options.panelPlace.height = 600;
    return options;
  }
};

TEST_F(Panel, TheHostCreatesThePanelInItsContainerWindow) {
  Register();
  const hostsim::Records records = Records();
  ASSERT_EQ(records.panelHooks.size(), 1u);
  const hostsim::PanelHook& hook = records.panelHooks[0];
  EXPECT_EQ(hook.matchName, MatchName);
  EXPECT_EQ(hook.pluginId, pluginId);
  EXPECT_EQ(hook.hook, &CreateWorkspacePanelHook);
  EXPECT_EQ(reinterpret_cast<void*>(hook.refcon), in.pica_basicP);
  EXPECT_TRUE(hook.paintBackground);

  ASSERT_EQ(records.panels.size(), 1u);
  const hostsim::Panel& panel = records.panels[0];
  EXPECT_EQ(panel.created, A_Err_NONE);
  EXPECT_TRUE(panel.shown);
  ASSERT_NE(s_pOptionsPanel, nullptr);
  EXPECT_EQ(reinterpret_cast<OptionsPanel*>(panel.refcon), s_pOptionsPanel);
  HWND container = static_cast<HWND>(panel.container);
  EXPECT_EQ(GetPropW(container, OptionsPanel::PropertyName), s_pOptionsPanel);
  EXPECT_EQ(GetWindowLongPtrW(container, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&OptionsPanel::staticWindowProc));
  // No snap sizes, no flyout: each entry of the panel's table does nothing and succeeds.
  A_long sizes = 0;
  ASSERT_NE(panel.functions.GetSnapSizes, nullptr);
  ASSERT_NE(panel.functions.PopulateFlyout, nullptr);
  ASSERT_NE(panel.functions.DoFlyoutCommand, nullptr);
  EXPECT_EQ(panel.functions.GetSnapSizes(panel.refcon, nullptr, &sizes), A_Err_NONE);
  EXPECT_EQ(panel.functions.PopulateFlyout(panel.refcon, nullptr), A_Err_NONE);
  EXPECT_EQ(panel.functions.DoFlyoutCommand(panel.refcon, 3), A_Err_NONE);
  // The registration gave its suite back; the panel holds its two for its life.
  const std::map<std::string, int> held = {{"AEGP Workspace Panel Suite 1", 1}, {"PF AE App Suite 6", 1}};
  EXPECT_EQ(host->heldSuites(), held);
}

TEST_F(Panel, OnceThePanelExistsRegisteringOnlyTogglesIt) {
  Register();
  Register();
  hostsim::Records records = Records();
  EXPECT_EQ(records.panelHooks.size(), 1u);
  ASSERT_EQ(records.panels.size(), 1u);
  EXPECT_FALSE(records.panels[0].shown);
  OptionsPanel* panel = s_pOptionsPanel;
  Register();
  records = Records();
  EXPECT_EQ(records.panelHooks.size(), 1u);
  ASSERT_EQ(records.panels.size(), 1u);
  EXPECT_TRUE(records.panels[0].shown);
  EXPECT_EQ(s_pOptionsPanel, panel);
  EXPECT_EQ(host->heldSuites().at("AEGP Workspace Panel Suite 1"), 1);
}

struct RegistrationFailure {
  const char* name;
  std::function<void(hostsim::Host&)> arrange;
  int thrown;        // what RegisterWorkspacePanel throws; 0: nothing
  size_t hooks;      // hooks the host holds afterwards
  A_Err hookResult;  // the hook's answer when the host called it; -1: not called
};

void PrintTo(const RegistrationFailure& c, std::ostream* os) { *os << c.name; }

class RegistrationFailures : public velmora::test::PanelFixture,
                             public ::testing::WithParamInterface<RegistrationFailure> {};

TEST_P(RegistrationFailures, AreThrownOrReturnedAndLeaveNoSuiteHeld) {
  const RegistrationFailure& c = GetParam();
  c.arrange(*host);
  int thrown = 0;
  try {
    Register();
  } catch (int err) {
    thrown = err;
  }
  EXPECT_EQ(thrown, c.thrown);
  const hostsim::Records records = Records();
  EXPECT_EQ(records.panelHooks.size(), c.hooks);
  if (c.hookResult < 0) {
    EXPECT_TRUE(records.panels.empty());
  } else {
    ASSERT_EQ(records.panels.size(), 1u);
    EXPECT_EQ(records.panels[0].created, c.hookResult);
    EXPECT_EQ(records.panels[0].container, nullptr);  // the host closed it again
  }
  EXPECT_EQ(s_pOptionsPanel, nullptr);
  EXPECT_TRUE(host->heldSuites().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Panel, RegistrationFailures,
    ::testing::Values(RegistrationFailure{"NoPanelSuite",
                                          [](hostsim::Host& h) { h.withholdSuite(kAEGPWorkspacePanelSuite); },
                                          A_Err_MISSING_SUITE, 0, -1},
                      RegistrationFailure{"RegistrationRefused",
                                          [](hostsim::Host& h) {
                                            h.inject(hostsim::Callback::RegisterCreatePanelHook,
                                                     hostsim::Fault::Error(A_Err_GENERIC));
                                          },
                                          A_Err_GENERIC, 0, -1},
                      RegistrationFailure{"ToggleRefused",
                                          [](hostsim::Host& h) {
                                            h.inject(hostsim::Callback::ToggleVisibility,
                                                     hostsim::Fault::Error(A_Err_STRUCT));
                                          },
                                          A_Err_STRUCT, 1, -1},
                      // The host calls the hook and learns of the failure; the plug-in's call succeeded.
                      RegistrationFailure{"NoAppSuite", [](hostsim::Host& h) { h.withholdSuite(kPFAppSuite); }, 0, 1,
                                          A_Err_MISSING_SUITE}),
    velmora::test::NamedBy(&RegistrationFailure::name));

TEST_F(Panel, WithoutInDataThereIsNoSuiteToRegisterWith) {
  int thrown = 0;
  try {
    RegisterWorkspacePanel(nullptr, pluginId, MatchName);
  } catch (int err) {
    thrown = err;
  }
  EXPECT_EQ(thrown, A_Err_MISSING_SUITE);
  EXPECT_TRUE(Records().panelHooks.empty());
}

TEST_F(Panel, AHookWithoutThePanelSuiteGivesTheAppSuiteBackAndLeavesTheWindowAlone) {
  host->withholdSuite(kAEGPWorkspacePanelSuite);
  HWND window = Window(DefWindowProcW, 64, 64);
  AEGP_PanelFunctions1 functions{};
  AEGP_PanelRefcon refcon = nullptr;
  EXPECT_EQ(CreatePanel(window, functions, refcon), A_Err_MISSING_SUITE);
  EXPECT_EQ(refcon, nullptr);
  EXPECT_EQ(s_pOptionsPanel, nullptr);
  EXPECT_EQ(functions.GetSnapSizes, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(window, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&DefWindowProcW));
  EXPECT_EQ(GetPropW(window, OptionsPanel::PropertyName), nullptr);
  EXPECT_TRUE(host->heldSuites().empty());
}

// A container that leads to a panel already: the host's, with its panel, or a window whose own
// procedure is the panel's.
struct SecondPanel {
  const char* name;
  bool hostsContainer;
};

void PrintTo(const SecondPanel& c, std::ostream* os) { *os << c.name; }

class SecondPanels : public Panel, public ::testing::WithParamInterface<SecondPanel> {};

TEST_P(SecondPanels, AreRefusedAndLeaveTheContainerAsItWas) {
  HWND container = nullptr;
  if (GetParam().hostsContainer) {
    Register();
    container = Container();
  } else {
    container = Window(&OptionsPanel::staticWindowProc, 320, 240);
  }
  OptionsPanel* panel = s_pOptionsPanel;
  const LONG_PTR procedure = GetWindowLongPtrW(container, GWLP_WNDPROC);
  const HANDLE property = GetPropW(container, OptionsPanel::PropertyName);
  const std::map<std::string, int> held = host->heldSuites();

  AEGP_PanelFunctions1 functions{};
  AEGP_PanelRefcon refcon = nullptr;
  EXPECT_EQ(CreatePanel(container, functions, refcon), A_Err_PARAMETER);
  EXPECT_EQ(refcon, nullptr);
  EXPECT_EQ(functions.GetSnapSizes, nullptr);
  EXPECT_EQ(s_pOptionsPanel, panel);
  EXPECT_EQ(GetWindowLongPtrW(container, GWLP_WNDPROC), procedure);
  EXPECT_EQ(GetPropW(container, OptionsPanel::PropertyName), property);
  EXPECT_EQ(host->heldSuites(), held);

  // A message nobody handles passes through once and comes back.
  EXPECT_EQ(SendMessageW(container, WM_USER + 1, 0, 0), 0);
  if (!GetParam().hostsContainer) return;
  EXPECT_EQ(Records().panels[0].hostMessages, std::vector<uint32_t>{WM_USER + 1});
  // The panel the container has still paints there.
  Frame();
  EXPECT_TRUE(MatchesGolden(Picture::Of(container), "options-window.png"));
}

INSTANTIATE_TEST_SUITE_P(Panel, SecondPanels,
                         ::testing::Values(SecondPanel{"OnTheHostsContainer", true},
                                           SecondPanel{"OnAWindowOfThePanelsProcedure", false}),
                         velmora::test::NamedBy(&SecondPanel::name));

TEST_F(Panel, MessagesForAWindowWithoutThePanelGoToDefWindowProc) {
  Register();
  HWND window = Window(&OptionsPanel::staticWindowProc, 64, 64);
  ASSERT_TRUE(InvalidateRect(window, nullptr, FALSE));
  EXPECT_EQ(SendMessageW(window, WM_PAINT, 0, 0), 0);
  // DefWindowProcW validated it; the panel neither drew there nor bound its context to it.
  EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
  EXPECT_EQ(GetPixelFormat(GetDC(window)), 0);
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(SendMessageW(window, WM_KEYDOWN, 0, 0), 0);
  EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
}

TEST_F(Panel, TheHostsOwnProcedureGetsEveryMessageButTheFiveThePanelHandles) {
  Register();
  HWND container = Container();
  const std::vector<UINT> handled = {WM_PAINT, WM_KEYDOWN, WM_KEYUP, WM_MOUSEMOVE, WM_MOUSEWHEEL};
  const std::vector<UINT> passed = {WM_USER + 1, WM_LBUTTONDOWN, WM_LBUTTONUP, WM_SIZE, WM_CHAR, WM_CLOSE};
  for (const std::vector<UINT>* messages : {&handled, &passed}) {
    for (UINT message : *messages) {
      SCOPED_TRACE(message);
      ValidateRect(container, nullptr);
      SendMessageW(container, message, 0, 0);
      // Every message asks for another paint, except a paint, which DefWindowProcW answered.
      EXPECT_EQ(GetUpdateRect(container, nullptr, FALSE), message != WM_PAINT);
    }
  }
  EXPECT_EQ(Records().panels[0].hostMessages, std::vector<uint32_t>(passed.begin(), passed.end()));
}

TEST_F(Panel, APaintShowsTheOptionsWindowOverTheBackground) {
  Register();
  Frame();
  const Picture picture = Picture::Of(Container());
  EXPECT_TRUE(MatchesGolden(picture, "options-window.png"));
  EXPECT_EQ(picture.at(BackgroundAt.x, BackgroundAt.y), DefaultBackground);
  EXPECT_EQ(picture.at(300, 225), DefaultBackground);
  for (POINT widget : {ButtonAt, EasyAt, HardAt, DecrementAt, IncrementAt, POINT{ComboAt.x, ComboAt.y - 10}}) {
    EXPECT_NE(picture.at(widget.x, widget.y), DefaultBackground) << widget.x << ", " << widget.y;
  }
  // The combo box shows the colour it edits.
  EXPECT_EQ(picture.at(ComboAt.x, ComboAt.y), DefaultBackground);
  // After a paint the panel's context stays current on the thread.
  EXPECT_NE(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(wglGetCurrentDC(), GetDC(Container()));
}

TEST_F(Panel, TheButtonPrintsOneLinePerPress) {
  Register();
  Frame();
  ::testing::internal::CaptureStdout();
  Click(ButtonAt);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "button pressed\n");

  ::testing::internal::CaptureStdout();
  Press();
  for (int i = 0; i < 3; ++i) Frame();  // held down: still one press
  Release();
  Frame();
  Click(BackgroundAt);  // beside it: none
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "button pressed\n");
}

TEST_F(Panel, HardAndTheCompressionKeepTheirValuesFromFrameToFrame) {
  Register();
  Frame();
  const Picture start = Picture::Of(Container());
  Click(HardAt);
  Click(IncrementAt);
  MoveTo(BackgroundAt);
  for (int i = 0; i < 3; ++i) Frame();
  const Picture later = Picture::Of(Container());
  EXPECT_TRUE(MatchesGolden(later, "options-hard-30.png"));
  // "hard" is the chosen option now, and "easy" is not.
  EXPECT_EQ(later.at(HardAt.x, HardAt.y), start.at(EasyAt.x, EasyAt.y));
  EXPECT_EQ(later.at(EasyAt.x, EasyAt.y), start.at(HardAt.x, HardAt.y));

  Click(EasyAt);
  Click(DecrementAt);
  MoveTo(BackgroundAt);
  Frame();
  EXPECT_TRUE(Matches(Picture::Of(Container()), start, 0));
}

TEST_F(Panel, TheCompressionStepsByTenAndStopsAtZeroAndAHundred) {
  Register();
  Frame();
  // Down from 20: 10, 0, and no further.
  Click(DecrementAt);
  const Picture ten = Picture::Of(Container());
  Click(DecrementAt);
  const Picture zero = Picture::Of(Container());
  EXPECT_FALSE(Matches(zero, ten, 0));
  Click(DecrementAt);
  EXPECT_TRUE(Matches(Picture::Of(Container()), zero, 0));
  // Up from 0: the tenth step reaches 100, and there it stays.
  for (int i = 0; i < 9; ++i) Click(IncrementAt);
  const Picture ninety = Picture::Of(Container());
  Click(IncrementAt);
  const Picture hundred = Picture::Of(Container());
  EXPECT_FALSE(Matches(hundred, ninety, 0));
  Click(IncrementAt);
  EXPECT_TRUE(Matches(Picture::Of(Container()), hundred, 0));
}

TEST_F(TallPanel, AColourChosenInTheComboBoxLastsOneFrame) {
  Register();
  Frame();
  Click(ComboAt);
  Frame();
  MoveTo(RedValueAt);
  Frame();
  Press();
  EXPECT_EQ(PixelAt(BackgroundAt), DefaultBackground);
  // Dragged 72 pixels to the right: red goes from 28 to 100 for this frame.
  mouse_event(MOUSEEVENTF_MOVE, 72, 0, 0, 0);
  Frame();
  EXPECT_EQ(PixelAt(BackgroundAt), RGB(100, 48, 62));
  EXPECT_EQ(PixelAt(POINT{300, 580}), RGB(100, 48, 62));
  // The next frame starts from the default background again.
  Frame();
  EXPECT_EQ(PixelAt(BackgroundAt), DefaultBackground);
  Release();
  EXPECT_EQ(PixelAt(BackgroundAt), DefaultBackground);
}

TEST_F(Panel, TheWindowFollowsAGrowingClientArea) {
  Register();
  Frame();
  const Picture small = Picture::Of(Container());
  const COLORREF arrow = small.at(309, 80);  // the increment arrow's box, beside its triangle
  const hostsim::HostOptions::PanelPlace place = host->options().panelPlace;
  ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, 400, 300, TRUE));
  Frame();
  const Picture grown = Picture::Of(Container());
  ASSERT_EQ(grown.width, 400);
  ASSERT_EQ(grown.height, 300);
  // The full-width widgets reach the new right edge; the old one is inside them now.
  EXPECT_EQ(grown.at(389, 80), arrow);
  EXPECT_NE(grown.at(309, 80), arrow);
  EXPECT_EQ(grown.at(389, 134), small.at(309, 134));  // the combo box's arrow
  EXPECT_EQ(grown.at(390, 290), DefaultBackground);
  // Everything left of the old edge and above the old bottom that is not a full-width widget is as
  // before: the projection follows the size instead of stretching the old frame.
  for (POINT at : {ButtonAt, EasyAt, BackgroundAt, POINT{40, 115}})
    EXPECT_EQ(grown.at(at.x, at.y), small.at(at.x, at.y)) << at.x << ", " << at.y;
  // The second of two columns moved by half the growth.
  EXPECT_EQ(grown.at(HardAt.x + 40, HardAt.y), small.at(HardAt.x, HardAt.y));
}

TEST_F(Panel, APaintForAnotherWindowRebindsTheContext) {
  Register();
  Frame();
  HWND first = Container();
  const Picture picture = Picture::Of(first);
  ASSERT_NE(wglGetCurrentContext(), nullptr);

  HWND second = Window(DefWindowProcW, 320, 240);
  SetWindowLongPtrW(second, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&OptionsPanel::staticWindowProc));
  SetPropW(second, OptionsPanel::PropertyName, s_pOptionsPanel);
  // Back and forth: each paint lets the other window's context go and makes one for its own, to
  // which the handle table gives the handle of the context just deleted.
  for (HWND window : {second, first, second, first, second, first}) {
    SCOPED_TRACE(window == first ? "first" : "second");
    HGLRC old = wglGetCurrentContext();
    if (window == first)
      Frame();
    else
      SendMessageW(second, WM_PAINT, 0, 0);
    ASSERT_EQ(wglGetCurrentContext(), old) << "the old context went before the new one was made";
    EXPECT_EQ(wglGetCurrentDC(), GetDC(window));
    // The new context draws the whole window, not just its background.
    EXPECT_TRUE(Matches(Picture::Of(window), picture, 0));
  }
}

// The GL objects that exist in the current context among the first names of each kind.
struct LiveObjects {
  int textures = 0, programs = 0, shaders = 0, buffers = 0, vertexArrays = 0;
  bool operator==(const LiveObjects&) const = default;

  static LiveObjects Current() {
    LiveObjects live;
    for (GLuint name = 1; name <= 64; ++name) {
      live.textures += glIsTexture(name) == GL_TRUE;
      live.programs += glIsProgram(name) == GL_TRUE;
      live.shaders += glIsShader(name) == GL_TRUE;
      live.buffers += glIsBuffer(name) == GL_TRUE;
      live.vertexArrays += glIsVertexArray(name) == GL_TRUE;
    }
    return live;
  }
};

void PrintTo(const LiveObjects& o, std::ostream* os) {
  *os << o.textures << " textures, " << o.programs << " programs, " << o.shaders << " shaders, " << o.buffers
      << " buffers, " << o.vertexArrays << " vertex arrays";
}

// What the options window draws with in a context: the font texture, the program with its two
// shaders, the vertex and element buffers and their vertex array.
constexpr LiveObjects FrameObjects{1, 1, 2, 2, 1};

TEST_F(Panel, TwoPanelsPaintedInTurnEachKeepTheObjectsOfTheirOwnContext) {
  // Two containers, each given a panel by the hook, as a host showing two panels would.
  const HWND windows[] = {Window(DefWindowProcW, 320, 240), Window(DefWindowProcW, 320, 240)};
  for (HWND window : windows) {
    AEGP_PanelFunctions1 functions{};
    AEGP_PanelRefcon refcon = nullptr;
    ASSERT_EQ(CreatePanel(window, functions, refcon), A_Err_NONE);
  }
  HGLRC contexts[2] = {};
  for (int turn = 0; turn < 10; ++turn) {
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(turn * 10 + i);
      SendMessageW(windows[i], WM_PAINT, 0, 0);
      EXPECT_TRUE(MatchesGolden(Picture::Of(windows[i]), "options-window.png"));
      // After a paint the panel's context stays current: what lives there was made once, on its
      // first frame.
      if (turn == 0) contexts[i] = wglGetCurrentContext();
      EXPECT_EQ(wglGetCurrentContext(), contexts[i]);
      EXPECT_EQ(LiveObjects::Current(), FrameObjects);
    }
  }
  EXPECT_NE(contexts[0], contexts[1]);
}

TEST_F(Panel, WhatTheOptionsWindowMadeInAContextThatGoesIsGivenBack) {
  velmora::test::TestWindow window(320, 240);
  ASSERT_TRUE(wglMakeCurrent(window.dc, window.context));
  GetPlugin(0)->showOptions(window.window);
  EXPECT_EQ(LiveObjects::Current(), FrameObjects);
  ReleaseOptionsFrame(window.window);
  EXPECT_EQ(LiveObjects::Current(), LiveObjects{});
  // The window's next frame makes them anew, and draws all of it.
  GetPlugin(0)->showOptions(window.window);
  EXPECT_EQ(LiveObjects::Current(), FrameObjects);
  ASSERT_TRUE(SwapBuffers(window.dc));
  EXPECT_TRUE(MatchesGolden(Picture::Of(window.window), "options-window.png"));
  ReleaseOptionsFrame(window.window);
  wglMakeCurrent(nullptr, nullptr);
}

TEST_F(Panel, AWindowWithoutAnAreaIsLeftAlone) {
  Register();
  const hostsim::HostOptions::PanelPlace place = host->options().panelPlace;
  for (POINT empty : {POINT{0, 240}, POINT{320, 0}}) {
    ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, empty.x, empty.y, TRUE));
    // Without an area the window never needs painting; a host may still send a paint.
    EXPECT_EQ(SendMessageW(Container(), WM_PAINT, 0, 0), 0);
  }
  // Nothing was set up for such frames; the first real one is the first frame.
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, place.width, place.height, TRUE));
  Frame();
  EXPECT_TRUE(MatchesGolden(Picture::Of(Container()), "options-window.png"));
  ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, 0, 0, TRUE));
  SendMessageW(Container(), WM_PAINT, 0, 0);
  ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, place.width, place.height, TRUE));
  Frame();
  EXPECT_TRUE(MatchesGolden(Picture::Of(Container()), "options-window.png"));
}

TEST_F(Panel, ADropDownTallerThanThePanelStillOpens) {
  Register();
  Frame();
  EXPECT_EQ(PixelAt(POINT{160, 200}), DefaultBackground);
  Click(ComboAt);
  MoveTo(BackgroundAt);
  Frame();
  EXPECT_NE(PixelAt(POINT{160, 200}), DefaultBackground);
}

TEST_F(Panel, TinyWindowsStillPaint) {
  Register();
  const hostsim::HostOptions::PanelPlace place = host->options().panelPlace;
  for (POINT size : {POINT{1, 1}, POINT{3, 200}, POINT{200, 3}, POINT{40, 40}}) {
    SCOPED_TRACE(size.x * 1000 + size.y);
    ASSERT_TRUE(MoveWindow(Container(), place.x, place.y, size.x, size.y, TRUE));
    Frame();
    const Picture picture = Picture::Of(Container());
    ASSERT_EQ(picture.width, size.x);
    EXPECT_EQ(picture.at(0, 0), DefaultBackground);  // in the window's padding
  }
}

TEST_F(Panel, WithoutAContextOfItsOwnThePanelLeavesTheCurrentOneAlone) {
  velmora::test::GLTestContext hostContext;
  setenv("VELMORA_WGL_NO_CONTEXT", "1", 1);
  Register();
  SendMessageW(Container(), WM_PAINT, 0, 0);
  unsetenv("VELMORA_WGL_NO_CONTEXT");
  EXPECT_EQ(wglGetCurrentContext(), hostContext.context());
  EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
  EXPECT_EQ(PixelAt(ButtonAt), RGB(0, 0, 0));  // never shown
}

TEST_F(Panel, PaintsBetweenThePluginsOwnFramesOnTheSameThread) {
  velmora::test::TempDir temp;
  velmora::test::EffectPackage package(temp.path(),
                                       {{"fx.js", velmora::test::Bytes("function setup() {}\n")},
                                        {"config.xml", velmora::test::Bytes("<MAJOR_VERSION>1</MAJOR_VERSION>\n")}});
  IPlugin* plugin = GetPlugin(0);
  ASSERT_TRUE(package.SetUp(*plugin));
  Register();
  for (int i = 0; i < 3; ++i) {
    // A command of the plug-in takes its frame lock on the user-interface thread and lets it go,
    // which leaves no context current.
    ASSERT_TRUE(plugin->lockFrame());
    plugin->releaseFrame();
    Frame();
  }
  EXPECT_TRUE(MatchesGolden(Picture::Of(Container()), "options-window.png"));
}

}  // namespace
