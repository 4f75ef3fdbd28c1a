// The host of our own: loads an effect module and drives its EntryPointFunc as After Effects or
// Premiere Pro would, with the records, callbacks and suites of the effect interface. It trusts
// nothing the plug-in hands back: every record is checked, and what breaks the interface is
// reported as a violation instead of being read past its end.
//
// One Host is active in a process at a time (the suites are plain C tables that find it through
// Host::Current()). Its commands may be sent from several threads at once, as a host does.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "AE_EffectUI.h"
#include "AE_GeneralPlug.h"
#include "Callback.h"
#include "Fault.h"
#include "FrameSettings.h"
#include "HostOptions.h"
#include "Records.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace hostsim {

class Call;
class Canvas;
class Drawbot;
class Module;
class World;
struct Instance;
struct UIEvent;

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
    PF_ParamDef def{};      // current value, UI flags and name
    PF_PixelFloat color{};  // a colour as the user chose it, finer than its bytes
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
  std::unique_ptr<Drawbot> drawbot;            // the windows and the drawing objects
  std::vector<std::unique_ptr<Panel>> panels;  // a panel's handle is its record's address
};

}  // namespace hostsim
