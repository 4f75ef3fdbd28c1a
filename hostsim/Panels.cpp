// Workspace panels: the "AEGP Workspace Panel Suite" and the "PF AE App Suite", and the container
// windows the host makes for a plug-in's panel (windows of the Win32 stand-in) before it calls the
// plug-in's create-panel hook, as After Effects does when a panel is shown.
#include "Host.h"
#include "Internal.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace hostsim {

namespace {

// All containers share this one window class, so every container's messages go through
// ContainerProcedure.
const wchar_t* const ContainerClass = L"HostSimPanelContainer";
// The container's property that leads its procedure back to the host.
const wchar_t* const HostProperty = L"HostSim.Host";

// The host's own procedure of a container: it notes what reaches it.
LRESULT CALLBACK ContainerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages that arrive before MakeContainer attaches the property, or after CloseContainer
  // removes it, are passed on without being noted. Every message, noted or not, still goes to
  // DefWindowProcW.
  if (auto* host = static_cast<Host*>(GetPropW(window, HostProperty))) host->panelMessage(window, message);
  return DefWindowProcW(window, message, wParam, lParam);
}

// Returns nullptr when the class cannot be registered or the window cannot be made. The window is
// a visible top-level window placed by HostOptions::panelPlace. Its title is the match name.
HWND MakeContainer(Host& host, const std::string& matchName) {
  // A function-local static is initialised only once, even across threads. If registration fails,
  // it is never tried again, and every later call returns nullptr.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = ContainerProcedure;
    windowClass.lpszClassName = ContainerClass;
    return RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered) return nullptr;
  // The match name is UTF-8; one that is not gives an untitled container.
  std::wstring title(matchName.size() + 1, L'\0');
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, matchName.data(), int(matchName.size()),
                                         title.data(), int(title.size()));
  // With MB_ERR_INVALID_CHARS, invalid input makes the call return 0, which leaves an empty title.
  // Because the input length is given explicitly, no NUL is written, and the resize trims the
  // unused tail.
  title.resize(size_t(std::max(length, 0)));
  const HostOptions::PanelPlace& place = host.options().panelPlace;
  HWND window = CreateWindowExW(0, ContainerClass, title.c_str(), WS_VISIBLE, place.x, place.y, place.width,
                                place.height, nullptr, nullptr, nullptr, nullptr);
  // The host pointer is attached only after creation, so the messages sent during CreateWindowExW
  // are not noted.
  if (window) SetPropW(window, HostProperty, &host);
  return window;
}

// Removes the property before destroying the window, so the messages DestroyWindow sends no longer
// reach panelMessage.
void CloseContainer(AEGP_PlatformViewRef container) {
  HWND window = static_cast<HWND>(container);
  RemovePropW(window, HostProperty);
  DestroyWindow(window);
}

// Only reinterprets the bytes as char; no conversion of the text takes place.
const char* Text(const A_u_char* text) { return reinterpret_cast<const char*>(text); }

// ---- "AEGP Workspace Panel Suite" 1 ---------------------------------------------------------

A_Err RegisterCreatePanelHook(AEGP_PluginID pluginId, const A_u_char* matchName, AEGP_CreatePanelHook hook,
                              AEGP_CreatePanelRefcon refcon, A_Boolean paintBackground) {
  Host& host = Host::Current();
  // The scope names this callback so the host can make it fail. When it reports a fault, that
  // fault's error is returned and no hook is registered.
  Host::Scope scope(host, Callback::RegisterCreatePanelHook);
  if (const Fault* fault = scope.fault()) return fault->error;
  return host.registerPanelHook(pluginId, matchName, hook, refcon, paintBackground);
}

// Unlike registering and toggling, this opens no Scope and goes straight to the host.
A_Err UnRegisterCreatePanelHook(const A_u_char* matchName) { return Host::Current().unregisterPanelHook(matchName); }

A_Err SetTitle(AEGP_PanelH panel, const A_u_char* title) { return Host::Current().setPanelTitle(panel, title); }

A_Err ToggleVisibility(const A_u_char* matchName) {
  Host& host = Host::Current();
  Host::Scope scope(host, Callback::ToggleVisibility);
  if (const Fault* fault = scope.fault()) return fault->error;
  return host.togglePanel(matchName);
}

A_Err IsShown(const A_u_char* matchName, A_Boolean* shown, A_Boolean* frontmost) {
  return Host::Current().panelShown(matchName, shown, frontmost);
}

// ---- "PF AE App Suite" 6 --------------------------------------------------------------------

PF_Err AppGetBgColor(PF_PixelFloat* colour) {
  if (!colour) {
    // A missing output pointer is reported as a violation, not just returned as an error code.
    Host::Current().violation("PF_AppGetBgColor: no place for the colour");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // The host's panels are dark grey.
  *colour = PF_PixelFloat{1.0f, 0.16f, 0.16f, 0.16f};
  return PF_Err_NONE;
}

PF_Err GetCurrentTool(A_long* tool) {
  if (!tool) {
    Host::Current().violation("PF_GetCurrentTool: no place for the tool");
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  *tool = 0;  // the selection tool
  return PF_Err_NONE;
}

}  // namespace

// The initialisers are taken in the field order of the suite structures, so the functions must be
// listed in that order.
const AEGP_WorkspacePanelSuite1 s_WorkspacePanelSuite = {RegisterCreatePanelHook, UnRegisterCreatePanelHook, SetTitle,
                                                         ToggleVisibility, IsShown};
const PF_AppSuite6 s_AppSuite = {AppGetBgColor, GetCurrentTool};

// ---------------------------------------------------------------------------------------------
// Host

A_Err Host::registerPanelHook(AEGP_PluginID pluginId, const A_u_char* matchName, AEGP_CreatePanelHook hook,
                              AEGP_CreatePanelRefcon refcon, A_Boolean paintBackground) {
  // Refusals here are recorded in problems and answered with A_Err_PARAMETER. The lock is held
  // throughout, so the checks and the append happen as one step.
  std::lock_guard lock(mutex);
  auto refuse = [&](const std::string& why) {
    problems.push_back("AEGP_RegisterCreatePanelHook: " + why);
    return A_Err(A_Err_PARAMETER);
  };
  if (!matchName || !*matchName) return refuse("no match name");
  if (!hook) return refuse("no create-panel hook");
  const std::string name = Text(matchName);
  const auto& registered = recorded.registrations;
  // The plug-in id must be one that AEGP_RegisterWithAEGP recorded in the registrations.
  if (std::none_of(registered.begin(), registered.end(), [&](const Registration& r) { return r.id == pluginId; }))
    return refuse("plug-in id " + std::to_string(pluginId) + " was never handed out by AEGP_RegisterWithAEGP");
  // Match names are unique across all plug-ins, so a second registration of a name is refused and
  // the first one stays.
  for (const PanelHook& existing : recorded.panelHooks)
    if (existing.matchName == name) return refuse("\"" + name + "\" is registered already");
  recorded.panelHooks.push_back({name, pluginId, hook, refcon, paintBackground != 0});
  return A_Err_NONE;
}

// An unknown or null name returns A_Err_PARAMETER without recording a problem. Only the hook is
// removed; any panel already made from it stays in panels with its container.
A_Err Host::unregisterPanelHook(const A_u_char* matchName) {
  std::lock_guard lock(mutex);
  if (!matchName) return A_Err_PARAMETER;
  auto& hooks = recorded.panelHooks;
  const auto found =
      std::find_if(hooks.begin(), hooks.end(), [&](const PanelHook& h) { return h.matchName == Text(matchName); });
  if (found == hooks.end()) return A_Err_PARAMETER;
  hooks.erase(found);
  return A_Err_NONE;
}

A_Err Host::togglePanel(const A_u_char* matchName) {
  if (!matchName) {
    violation("AEGP_ToggleVisibility: no match name");
    return A_Err_PARAMETER;
  }
  const std::string name = Text(matchName);
  PanelHook hook;
  AEGP_GlobalRefcon pluginRefcon = nullptr;
  {
    std::lock_guard lock(mutex);
    const auto& hooks = recorded.panelHooks;
    const auto found =
        std::find_if(hooks.begin(), hooks.end(), [&](const PanelHook& h) { return h.matchName == name; });
    // An unregistered name is refused quietly, without a violation.
    if (found == hooks.end()) return A_Err_PARAMETER;  // no such panel in this host
    // A panel that already has a container only flips its shown flag, and the hook is not called
    // again. Panels whose creation failed have no container, so each toggle of them tries creating
    // again and adds another Panel entry.
    for (auto& panel : panels) {
      if (panel->matchName == name && panel->container) {
        panel->shown = !panel->shown;
        return A_Err_NONE;
      }
    }
    // The hook and the plug-in's global refcon are copied while locked so that the hook can be
    // called after the lock is released. If no registration matches, the refcon stays nullptr.
    hook = *found;
    for (const Registration& r : recorded.registrations)
      if (r.id == hook.pluginId) pluginRefcon = r.refcon;
  }

  // Shown for the first time: the host makes the container and lets the plug-in fill it. The hook
  // runs without the host's lock, as it calls back into the host's suites.
  auto panel = std::make_unique<Panel>();
  panel->matchName = name;
  // The handle is the Panel's own address, which stays unique while the Panel lives; setPanelTitle
  // finds panels by comparing it.
  panel->handle = reinterpret_cast<AEGP_PanelH>(panel.get());
  panel->container = MakeContainer(*this, name);
  // If the window cannot be made, the function returns before the Panel is stored, so nothing is
  // recorded.
  if (!panel->container) {
    violation("AEGP_ToggleVisibility: the host could not make a container window");
    return A_Err_GENERIC;
  }
  // The plug-in fills panel->functions and panel->refcon through the pointers it is given. Its
  // result is kept in created.
  panel->created =
      hook.hook(pluginRefcon, hook.refcon, panel->container, panel->handle, &panel->functions, &panel->refcon);
  if (panel->created == A_Err_NONE) {
    panel->shown = true;
  } else {
    // The host shows the failure in its own way; the plug-in is not told.
    CloseContainer(panel->container);
    panel->container = nullptr;
  }
  std::lock_guard lock(mutex);
  panels.push_back(std::move(panel));
  return A_Err_NONE;
}

// Only panels that have a live container can be given a title. A null title ends the search and is
// recorded as a problem. The title is kept only in the Panel; the window's caption is not changed.
A_Err Host::setPanelTitle(AEGP_PanelH handle, const A_u_char* title) {
  std::lock_guard lock(mutex);
  for (auto& panel : panels) {
    if (panel->handle != handle || !panel->container) continue;
    if (!title) break;
    panel->title = Text(title);
    return A_Err_NONE;
  }
  problems.push_back("AEGP_SetTitle: no title, or a panel handle the host did not hand out");
  return A_Err_PARAMETER;
}

// Both answers always get the same value. They are 0 when no live panel has the name; if several
// do, the last one decides.
A_Err Host::panelShown(const A_u_char* matchName, A_Boolean* shown, A_Boolean* frontmost) {
  std::lock_guard lock(mutex);
  if (!matchName || !shown || !frontmost) {
    problems.push_back("AEGP_IsShown: no match name or no place for the answers");
    return A_Err_PARAMETER;
  }
  *shown = *frontmost = 0;
  for (const auto& panel : panels) {
    if (panel->matchName != Text(matchName) || !panel->container) continue;
    *shown = *frontmost = panel->shown ? 1 : 0;
  }
  return A_Err_NONE;
}

// This runs from ContainerProcedure on the thread that handles the window's messages. The message
// is added to every panel whose container matches.
void Host::panelMessage(AEGP_PlatformViewRef container, uint32_t message) {
  std::lock_guard lock(mutex);
  for (auto& panel : panels)
    if (panel->container == container) panel->hostMessages.push_back(message);
}

// The windows are collected while locked and destroyed after the lock is released. The Panel
// entries stay, with no container, so a later toggle makes a new panel for the same name.
void Host::closePanels() {
  std::vector<AEGP_PlatformViewRef> containers;
  {
    std::lock_guard lock(mutex);
    for (auto& panel : panels) {
      if (panel->container) containers.push_back(panel->container);
      panel->container = nullptr;
    }
  }
  for (AEGP_PlatformViewRef container : containers) CloseContainer(container);
}

}  // namespace hostsim
