// The host of our own: loads an effect module and drives its EntryPointFunc as After Effects or
// Premiere Pro would, with the records, callbacks and suites of the effect interface. It trusts
// nothing the plug-in hands back: every record is checked, and what breaks the interface is
// reported as a violation instead of being read past its end.
//
// One Host is active in a process at a time (the suites are plain C tables that find it through
// Host::Current()). Its commands may be sent from several threads at once, as a host does.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectCB.h"
#include "AE_EffectSuites.h"
#include "AE_EffectUI.h"
#include "AE_GeneralPlug.h"
#include "PropertyList.h"

#include <chrono>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

enum class App { AfterEffects, Premiere };

// The callbacks and suite functions of the host, by name, for faults and the call log.
enum class Callback {
  AddParam,
  RegisterUI,
  CheckoutParam,
  CheckinParam,
  Copy,
  Fill,
  Sprintf,
  Strcpy,
  GetPlatformData,
  NewHandle,
  LockHandle,
  UnlockHandle,
  DisposeHandle,
  GetHandleSize,
  RegisterWithAEGP,
  ClearSupportedPixelFormats,
  AddSupportedPixelFormat,
  GetPixelFormat,
  UpdateParamUI,
  // Custom UI: the helper, custom UI and colour suites, and the drawing calls of a control.
  SetCustomUICapability,
  GetDrawingReference,
  GetFloatingPointColor,
  GetSupplier,
  GetSurface,
  NewImageFromBuffer,
  NewPath,
  NewPen,
  AddArc,
  DrawImage,
  StrokePath,
  RegisterCreatePanelHook,
  ToggleVisibility,
  CheckoutLayer,
  CheckoutLayerPixels,
  CheckoutOutput,
  GetEffectLayer,
  GetItemDimensions,
  Count
};
const char* CallbackName(Callback which);

// How a callback misbehaves. Functions that return a pointer or a handle return null instead of
// the error; throwBadAlloc throws std::bad_alloc into the plug-in, as a host that ran out of
// memory inside its C++ code might.
struct Fault {
  PF_Err error = PF_Err_INTERNAL_STRUCT_DAMAGED;  // PF_Err_NONE: the call does its work
  bool throwBadAlloc = false;
  std::function<void()> during;  // runs inside the call first (a command sent from within, ...)
  int skip = 0;    // calls that pass before the fault strikes
  int times = -1;  // calls it strikes then; -1: every one

  static Fault Error(PF_Err code) {
    Fault f;
    f.error = code;
    return f;
  }
  static Fault BadAlloc() {
    Fault f;
    f.throwBadAlloc = true;
    return f;
  }
  static Fault Run(std::function<void()> action) {
    Fault f;
    f.error = PF_Err_NONE;
    f.during = std::move(action);
    return f;
  }
  Fault& after(int calls) {
    skip = calls;
    return *this;
  }
  Fault& only(int calls) {
    times = calls;
    return *this;
  }
};

// The composition (After Effects) or sequence (Premiere Pro) the effect's layer sits in.
struct Composition {
  A_long width = 1920;
  A_long height = 1080;
  A_Ratio pixelAspect{1, 1};
};

struct HostOptions {
  App app = App::AfterEffects;
  Composition composition;
  PF_SpecVersion version{13, 28};  // the effect-interface version the host reports
  // macOS bundles: selector 6 answers with a bundle reference; false answers null, so the
  // plug-in asks for its path (selector 2).
  bool bundleReference = true;
  // Every callback waits this long, so that commands overlapping in time would show.
  std::chrono::microseconds callbackDelay{0};
  // Where the container window of a workspace panel goes on the screen, and its size.
  struct PanelPlace {
    A_long x = 40, y = 30, width = 320, height = 240;
  } panelPlace;
  // The records keep every callback, suite request, checkout and UI update. A long run of
  // frames turns this off, so that the host's own memory stays flat.
  bool log = true;
  // A save as After Effects makes it (sequenceFlatten): the host keeps the flat data in place of
  // the instance's own, disposes the instance's handle without a SEQUENCE_SETDOWN for it, and has
  // the flat data made into an instance again (SEQUENCE_RESETUP) before it uses the instance.
  // False keeps the instance's own data, as Premiere Pro does; the tests of the flatten command
  // itself need it.
  bool dropUnflattened = true;
};

// A loaded plug-in module. Modules stay loaded until the process ends, as a host keeps its
// plug-ins until it quits.
class Module {
public:
  enum class Flavour { MacBundle, WindowsModule };

  // A macOS bundle folder (the executable named by Contents/Info.plist in Contents/MacOS) or a
  // Windows module file. As a host does, it reads the plug-in's property list before it loads any
  // code: a bundle's from Contents/Resources/<executable>.rsrc, a module's from its "PIPL"
  // resource with the module loaded as a data file; the list must describe an effect and name its
  // entry point for this flavour, which is the function looked up (dlopen and dlsym for a bundle,
  // LoadLibraryW and GetProcAddress for a module). Null with a message in error when it is no
  // effect plug-in.
  static std::unique_ptr<Module> Load(const std::string& path, std::string& error);
  // An entry point linked into this program, driven like the macOS bundle at the given folder
  // (which answers the platform-data queries): for tests that reach the adapter's own functions.
  // No property list is read.
  static std::unique_ptr<Module> InProcess(PF_EffectEntryPoint entry, const std::string& bundle);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  PF_EffectEntryPoint entry() const { return entryPoint; }
  Flavour flavour() const { return kind; }
  const std::string& path() const { return location; }          // the bundle folder or the file
  const std::string& binaryPath() const { return binary; }      // what was loaded
  const PropertyList& properties() const { return list; }
  const std::string& propertiesPath() const { return listLocation; }  // where the list was read
  // Answers a platform-data selector: a bundle its reference (6) and path (2), a module its
  // instance handle (4); an error for a selector this flavour does not know.
  PF_Err platformData(A_long selector, void* data, const HostOptions& options) const;

private:
  Module() = default;
  Flavour kind = Flavour::WindowsModule;
  std::string location;
  std::string binary;
  PropertyList list;
  std::string listLocation;
  void* library = nullptr;   // dlopen handle of a bundle's executable
  void* instance = nullptr;  // HMODULE of a Windows module
  PF_EffectEntryPoint entryPoint = nullptr;
  void* bundleRef = nullptr;  // CFBundleRef of a macOS bundle
};

// A pixel buffer of the host, A, R, G, B at 8, 16 or 32 bits per channel, rows padded to the
// requested row bytes. The host knows every world it made by its pixels, so that a record the
// plug-in hands back is checked against the world it claims to be. Guard bytes around the pixels
// and the rows' padding show whether anything wrote outside the world.
class World {
public:
  // The largest world the host makes: 30,000 pixels a side.
  static constexpr A_long MaxSide = 30000;

  World(A_long width, A_long height, int bitsPerChannel, A_long padding = 0);
  ~World();
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  PF_EffectWorld* def() { return &world; }
  const PF_EffectWorld& def() const { return world; }
  A_long width() const { return world.width; }
  A_long height() const { return world.height; }
  int bitsPerChannel() const { return bpc; }
  // The pixel format the host reports for the world: its depth's format in the application's
  // family, unless a test gave it another.
  PF_PixelFormat pixelFormat(App app = App::AfterEffects) const;
  void setPixelFormat(PF_PixelFormat format) { forcedFormat = format; }
  uint8_t* row(A_long y) { return data() + size_t(y) * size_t(world.rowbytes); }
  const uint8_t* row(A_long y) const { return data() + size_t(y) * size_t(world.rowbytes); }
  // The packed pixels, top row first, without the rows' padding.
  std::vector<uint8_t> pixels() const;
  void setPixels(const std::vector<uint8_t>& packed);
  // Nothing was written into the guard bytes or the rows' padding.
  bool intact() const;

  // The world whose pixels a record points to, when the record describes it as the host made
  // it; null otherwise, with the reason in why.
  static const World* Holding(const PF_LayerDef* record, std::string* why = nullptr);

private:
  uint8_t* data() { return bytes.data() + Guard; }
  const uint8_t* data() const { return bytes.data() + Guard; }
  static constexpr size_t Guard = 64;
  static constexpr uint8_t Marker = 0xA5;

  PF_EffectWorld world{};
  int bpc;
  std::optional<PF_PixelFormat> forcedFormat;
  std::vector<uint8_t> bytes;
};

struct DeclaredParam {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};  // as added; its text pointers are cleared, the texts are below
  std::string name;
  std::vector<std::string> choices;  // popup entries
  std::string checkboxText;
};

struct UIUpdate {
  PF_ParamIndex index = 0;
  PF_ParamDef def{};
  std::string name;
};

struct Registration {
  std::string name;
  AEGP_PluginID id = 0;
  AEGP_GlobalRefcon refcon = nullptr;
};

// A create-panel hook a plug-in registered with the Workspace Panel suite.
struct PanelHook {
  std::string matchName;
  AEGP_PluginID pluginId = 0;
  AEGP_CreatePanelHook hook = nullptr;
  AEGP_CreatePanelRefcon refcon = nullptr;
  bool paintBackground = false;
};

// A workspace panel the host made when one was toggled visible: its container window (a window of
// the Win32 stand-in, as an HWND) and what the plug-in's hook answered. A panel whose hook failed
// has its container destroyed again; the next toggle tries anew.
struct Panel {
  std::string matchName;
  std::string title;
  AEGP_PlatformViewRef container = nullptr;
  AEGP_PanelH handle = nullptr;
  A_Err created = A_Err_NONE;
  AEGP_PanelFunctions1 functions{};
  AEGP_PanelRefcon refcon = nullptr;
  bool shown = false;
  std::vector<uint32_t> hostMessages;  // what reached the host's own procedure of the container
};

struct ParamCheckout {
  PF_ParamIndex index = 0;
  A_long time = 0;
  A_long timeStep = 0;
  A_u_long timeScale = 0;
};

struct LayerCheckout {
  PF_ParamIndex index = 0;
  A_long id = 0;
  PF_RenderRequest request{};
};

// What the plug-in told the host.
struct Records {
  bool globalSetupDone = false;
  A_u_long version = 0;
  PF_OutFlags outFlags = 0;
  PF_OutFlags2 outFlags2 = 0;
  A_long numParams = 0;  // as the out-data of PARAMS_SETUP said
  std::vector<DeclaredParam> params;
  std::optional<PF_CustomUIInfo> customUI;
  std::vector<Registration> registrations;
  std::vector<PanelHook> panelHooks;
  std::vector<Panel> panels;
  std::vector<PrPixelFormat> pixelFormats;
  int pixelFormatClears = 0;
  std::vector<UIUpdate> uiUpdates;
  std::vector<std::string> messages;  // texts the plug-in asked the host to show
  std::vector<std::string> suitesAsked;  // "name version", and " (missing)" when not given
  std::vector<A_long> platformData;   // the platform-data selectors asked for, in order
  std::vector<Callback> calls;        // every callback, in order
  std::vector<A_long> uiCapabilities;  // what the custom UI asked of the host, in order
  std::vector<ParamCheckout> checkouts;  // parameters checked out, in order
  std::vector<LayerCheckout> layerCheckouts;  // SmartFX layer checkouts, in order
  int copies = 0;  // worlds copied by the host's copy callback
  int fills = 0;   // worlds filled by the host's fill callback
};

// One effect instance as the host keeps it: its sequence-data handle.
struct Instance {
  PF_Handle sequenceData = nullptr;
};

// A window of the host as it shows it: 8-bit red, green, blue and straight alpha per pixel, rows
// top first. A custom UI draws into it through the drawing suites; nothing is ever drawn outside.
class Canvas {
public:
  struct Pixel {
    uint8_t red, green, blue, alpha;
    bool operator==(const Pixel&) const = default;
  };

  Canvas(int width, int height, Pixel background);
  int width() const { return w; }
  int height() const { return h; }
  Pixel pixel(int x, int y) const;
  void setPixel(int x, int y, Pixel p);
  // Red, green, blue, alpha, rows top first without padding: what an image file holds.
  const std::vector<uint8_t>& bytes() const { return rgba; }
  void fill(Pixel p);
  // Lays color with the given coverage (0 to 1) over the pixel; a point outside is ignored.
  void blend(int x, int y, float red, float green, float blue, float alpha);

private:
  int w, h;
  std::vector<uint8_t> rgba;
};

// One event in a window of the host for the custom UI of a parameter's control.
struct UIEvent {
  PF_EventType type = PF_Event_DRAW;
  PF_WindowType window = PF_Window_EFFECT;
  PF_ParamIndex index = 0;
  PF_EffectArea area = PF_EA_CONTROL;
  PF_Rect frame{};   // the control's current frame, in the window's pixels
  PF_Point point{};  // the mouse, for clicks, drags and the cursor
};

class Drawbot;
class Host;
class Call;

// How the host renders a frame. Its depth is the input world's.
struct FrameSettings {
  bool smart = false;  // the SmartFX path (After Effects, for an effect that declares it)
  A_long time = 0;     // in time_scale units
  A_long timeStep = 1;
  A_u_long timeScale = 30;
  PF_RationalScale downsampleX{1, 1};
  PF_RationalScale downsampleY{1, 1};
  PF_RationalScale pixelAspect{1, 1};
};

// One frame of an instance on its way through the effect: the commands of its path in the order
// the host sends them, and what the host keeps between them. run() sends them all; tests may send
// them one by one and change what the host keeps (settings, output, frame data) in between, or
// the in-data of every command through adjust.
class Frame {
public:
  Frame(Host& host, Instance& instance, const World& input, FrameSettings settings = {});
  // Disposes frame data that no FRAME_SETDOWN took back.
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  // The whole path the settings choose; the first error ends it (FRAME_SETDOWN still follows
  // FRAME_SETUP). The output world holds the frame afterwards.
  PF_Err run();

  PF_Err frameSetup();
  // Makes the output world from FRAME_SETUP's answer unless one was given.
  PF_Err render();
  PF_Err frameSetdown();
  PF_Err smartPreRender();
  // Makes the output world from SMART_PRE_RENDER's answer unless one was given.
  PF_Err smartRender();

  FrameSettings settings;
  std::function<void(PF_InData&)> adjust;
  // FRAME_SETUP's answer (size and origin of the output) and its Premiere frame data.
  PF_OutData setupAnswer{};
  PF_Handle frameData = nullptr;
  // SMART_PRE_RENDER's answer.
  PF_PreRenderOutput preRender{};
  std::unique_ptr<World> output;
  // Why the last step failed: the host's refusal, or the plug-in's code and message.
  std::string error;

  // ---- Used by the host's SmartFX callbacks ----
  enum class Phase { None, PreRender, Render };
  Phase phase() const { return step; }
  const World& input() const { return layer; }
  // The record of a layer checked out at SMART_PRE_RENDER under an id; null for an id never used.
  PF_EffectWorld* checkedOut(A_long id);
  void noteCheckout(A_long id, const PF_EffectWorld& record);
  PF_EffectWorld* outputRecord() { return &outputCopy; }

private:
  PF_Err refuse(PF_Err err, const std::string& why);
  PF_Err checkDepth();
  PF_Err makeOutput(int64_t width, int64_t height, int64_t originX, int64_t originY);
  PF_Err sent(const Call& call, PF_Err err);
  void prepare(Call& call) const;
  void checkWorlds(const Call& call);

  Host& host;
  Instance& instance;
  const World& layer;
  Phase step = Phase::None;
  std::map<A_long, PF_EffectWorld> checkouts;
  PF_EffectWorld outputCopy{};
};

// One command with its in-data and out-data as the host fills them; tests may change either
// before sending it.
class Call {
public:
  Call(Host& host, PF_Cmd cmd, Instance* instance = nullptr);
  PF_Err send(PF_ParamDef* params[] = nullptr, PF_LayerDef* output = nullptr, void* extra = nullptr);

  PF_Cmd cmd;
  PF_InData in{};
  PF_OutData out{};

private:
  Host& host;
};

class Host {
public:
  explicit Host(const Module& module, HostOptions options = {});
  // Sets down every instance still alive and sends GLOBAL_SETDOWN, as a host does before it
  // quits; then frees every handle.
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  static Host& Current();

  const HostOptions& options() const { return opts; }
  const Module& module() const { return plugin; }
  bool premiere() const { return opts.app == App::Premiere; }

  // Faults: a suite the host does not have (every version of it), a callback that fails.
  void withholdSuite(const std::string& name);
  void inject(Callback which, Fault fault);
  void clearFaults();

  // Nested commands. A host sends commands from inside a callback of a command in progress, on
  // the same thread, as After Effects does when the layer a checkout asks for carries an effect
  // of its own: another instance's frame is rendered before the checkout returns. The commands
  // run inside calls skip to skip + times - 1 of the callback (times -1: every later one), before
  // the callback does its work; calls made by the nested commands count too. One set of nested
  // commands per callback; setting another replaces it. They stay until clearNested().
  void nest(Callback during, std::function<void()> commands, int skip = 0, int times = 1);
  void clearNested();

  // The commands, as the host sends them; each returns the plug-in's error code and keeps what
  // the plug-in reported.
  PF_Err about(std::string* message = nullptr);
  PF_Err globalSetup();
  PF_Err paramsSetup();
  PF_Err sequenceSetup(Instance& instance);
  // Re-creates an instance from saved (flat) data, as when a project is opened.
  PF_Err sequenceResetup(const std::vector<uint8_t>& saved, Instance& instance);
  // Flattens an instance's data for saving. Under After Effects (unless dropUnflattened is off)
  // the instance then lives on from the flat data, as After Effects goes on after a save: its
  // old handle is disposed without a set-down and SEQUENCE_RESETUP makes it anew; the first
  // error of the two is the result. Otherwise the instance keeps its own data.
  PF_Err sequenceFlatten(Instance& instance, std::vector<uint8_t>& saved);
  PF_Err sequenceSetdown(Instance& instance);
  PF_Err send(PF_Cmd cmd, Instance* instance = nullptr);
  // UPDATE_PARAMS_UI and USER_CHANGED_PARAM with the host's parameter array; the settings give
  // the time and the downsampling of the in-data.
  PF_Err updateParamsUI(Instance& instance, const FrameSettings& settings = {});
  PF_Err userChangedParam(Instance& instance, PF_ParamIndex index, const FrameSettings& settings = {});

  // The parameters as the host keeps them: what the effect declared, with each one's current
  // value and UI state. Index 0 is the input layer; -1 when no parameter has that name.
  size_t paramCount() const;
  PF_ParamIndex findParam(const std::string& name) const;
  std::optional<PF_ParamDef> param(PF_ParamIndex index) const;
  std::vector<std::string> paramNames() const;
  // The user sets a value; false when the index is no parameter of that kind. Layers: the host
  // keeps the pointer, so the world must outlive its use; null chooses no layer.
  bool setFloat(PF_ParamIndex index, double value);
  bool setAngle(PF_ParamIndex index, double degrees);
  bool setCheckbox(PF_ParamIndex index, bool on);
  bool setPopup(PF_ParamIndex index, A_long choice);  // 1-based
  bool setColor(PF_ParamIndex index, const PF_PixelFloat& color);
  bool setPoint(PF_ParamIndex index, double x, double y);
  bool setPoint3D(PF_ParamIndex index, double x, double y, double z);
  bool setLayer(PF_ParamIndex index, const World* layer);

  // Custom UI. The record the host sends with EVENT for an event, with its window's context.
  PF_EventExtra eventRecord(const UIEvent& event);
  // EVENT with that record and the instance's parameter array. Afterwards every drawing object
  // the plug-in made must be released and its drawing state stack back where it started.
  PF_Err event(PF_EventExtra& extra, PF_ParamDef* params[] = nullptr, Instance* instance = nullptr);
  // The pixels of a window: the effect-controls window is 400 x 300, dark grey.
  Canvas& window(PF_WindowType type = PF_Window_EFFECT);

  // What the plug-in told the host, and what it did wrong.
  Records records() const;
  std::vector<std::string> violations() const;
  // How often each suite ("name version") is held now, acquired and not yet released.
  std::map<std::string, int> heldSuites() const;
  PF_Handle globalData() const { return global; }

  // Handles made by the host.
  PF_Handle newHandle(A_u_longlong size);
  bool isLive(PF_Handle handle) const;
  A_u_longlong handleSize(PF_Handle handle) const;
  std::vector<uint8_t> handleBytes(PF_Handle handle) const;
  size_t liveHandleCount() const;

  // ---- Used by the host's own callbacks and suites ----------------------------------------

  // Enters a callback: logs it, sees whether another command is inside the plug-in at the same
  // time, and says which fault applies, if any.
  class Scope {
  public:
    Scope(Host& host, Callback which);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // The fault failing this call (throws std::bad_alloc for such a fault); null when none.
    const Fault* fault() const { return striking; }

  private:
    Host& host;
    const Fault* striking = nullptr;
  };

  void violation(const std::string& text);
  void message(const std::string& text);
  // Answers a platform-data query from the module, and notes the selector.
  PF_Err platformData(A_long selector, void* data);
  void suiteAcquired(const char* name, int32_t version, bool given);
  // False, with a violation, for a suite that is not held.
  bool suiteReleased(const char* name, int32_t version);
  bool suiteOffered(const std::string& name) const;
  bool isEffectRef(PF_ProgPtr ref) const;
  PF_ProgPtr effectReference() const { return effectRef; }
  // The bytes left in a host buffer that contains p (a return_msg or a name field the host
  // handed out), or nothing when p lies in no such buffer.
  std::optional<size_t> boundedSpace(const void* p) const;

  void* lockHandle(PF_Handle handle);
  void unlockHandle(PF_Handle handle);
  void disposeHandle(PF_Handle handle);

  PF_Err addParam(PF_ParamIndex index, const PF_ParamDef* def);
  PF_Err checkoutParam(PF_ParamIndex index, A_long time, A_long step, A_u_long scale, PF_ParamDef* def);
  void checkinParam();
  // A colour parameter's value as the user chose it, while the record still holds its bytes.
  std::optional<PF_PixelFloat> colorOf(const PF_ParamDef& def) const;
  // The host's parameter array for a command: its records, with the input layer's world.
  struct ParamArray {
    std::vector<PF_ParamDef> defs;
    std::vector<PF_ParamDef*> pointers;
    PF_ParamDef** get() { return pointers.data(); }
  };
  std::unique_ptr<ParamArray> paramArray(const PF_LayerDef* input) const;
  const PF_EffectWorld* layerRecord(PF_ParamIndex index) const;
  void registerUI(const PF_CustomUIInfo& info);
  AEGP_PluginID registerPlugin(const std::string& name, AEGP_GlobalRefcon refcon);
  // The Workspace Panel suite's work.
  A_Err registerPanelHook(AEGP_PluginID pluginId, const A_u_char* matchName, AEGP_CreatePanelHook hook,
                          AEGP_CreatePanelRefcon refcon, A_Boolean paintBackground);
  A_Err unregisterPanelHook(const A_u_char* matchName);
  A_Err togglePanel(const A_u_char* matchName);
  A_Err setPanelTitle(AEGP_PanelH panel, const A_u_char* title);
  A_Err panelShown(const A_u_char* matchName, A_Boolean* shown, A_Boolean* frontmost);
  void panelMessage(AEGP_PlatformViewRef container, uint32_t message);
  void pixelFormatsCleared();
  void pixelFormatAdded(PrPixelFormat format);
  void noteCopy();
  void noteFill();
  void noteLayerCheckout(const LayerCheckout& checkout);
  PF_Err updateParamUI(PF_ParamIndex index, const PF_ParamDef* def);
  void customUICapability(A_long capability);
  Drawbot& drawing() { return *drawbot; }

private:
  friend class Call;
  friend class Frame;
  struct HandleRecord {
    void* bytes = nullptr;  // first: the handle is the address of this pointer
    A_u_longlong size = 0;
    int locks = 0;
    bool live = true;
  };
  struct FaultState {
    Fault fault;
    int seen = 0;
  };
  struct Field {
    const char* begin;
    size_t size;
  };
  // The host's own record of one parameter.
  struct HostParam {
    PF_ParamDef def{};       // current value, UI flags and name
    PF_PixelFloat color{};   // a colour as the user chose it, finer than its bytes
    const World* layer = nullptr;
  };
  template <class Set>
  bool setValue(PF_ParamIndex index, PF_ParamType type, Set set);

  PF_Err deliver(Call& call, PF_ParamDef* params[], PF_LayerDef* output, void* extra);
  void checkOut(const Call& call);
  bool adoptHandle(PF_Handle handle, const char* what, PF_Cmd cmd);
  HandleRecord* findLive(PF_Handle handle, const char* operation);
  void resetDeclaration();
  void closePanels();
  // The declared parameters become the host's own, with their default values.
  void publishParams();

  const Module& plugin;
  HostOptions opts;
  struct _PF_ProgressInfo* effectRef;

  mutable std::mutex mutex;  // everything below
  Records recorded;
  std::vector<std::string> problems;
  std::map<PF_Handle, std::unique_ptr<HandleRecord>> handles;
  std::set<std::string> withheld;
  std::map<Callback, FaultState> faults;
  std::map<Callback, FaultState> nests;  // nested commands, in the fault's during
  std::vector<Field> fields;
  std::set<PF_Handle> instances;  // sequence-data handles of live instances
  std::map<std::string, int> suitesHeld;
  PF_Handle global = nullptr;
  std::vector<DeclaredParam> declaring;  // during PARAMS_SETUP
  std::vector<HostParam> store;          // index 0 the input layer
  std::set<A_long> declaredIds;
  int openGroups = 0;
  int callbacksInside = 0;
  std::thread::id insideThread;
  AEGP_PluginID nextPluginId = 101;
  std::unique_ptr<Drawbot> drawbot;  // the windows and the drawing objects
  std::vector<std::unique_ptr<Panel>> panels;  // a panel's handle is its record's address
};

// The function tables the host hands to plug-ins.
const PF_InteractCallbacks& InteractCallbacks();
PF_UtilCallbacks* UtilCallbacks();
SPBasicSuite* BasicSuite();

// Names of a command and of an error code, for messages.
const char* CommandName(PF_Cmd cmd);
std::string ErrorName(PF_Err err);

}  // namespace hostsim
