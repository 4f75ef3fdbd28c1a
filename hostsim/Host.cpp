// The host itself: one at a time in a process, the faults and nested commands of its callbacks,
// the suites the plug-in holds, and what the plug-in told it.
#include "Drawing.h"
#include "Host.h"
#include "Instance.h"
#include "Module.h"

#include <atomic>
#include <new>
#include <stdexcept>

namespace hostsim {

namespace {

// Holds the single active host, which callbacks reach through Current().
std::atomic<Host*> s_Current{nullptr};

}  // namespace

Host::Host(const Module& module, HostOptions options)
    : plugin(module),
      opts(options),
      effectRef(reinterpret_cast<struct _PF_ProgressInfo*>(new char(0))),
      drawbot(std::make_unique<Drawbot>()) {
  Host* expected = nullptr;
  if (!s_Current.compare_exchange_strong(expected, this)) {
    // A constructor that throws runs no destructor, so the byte is freed here.
    delete reinterpret_cast<char*>(effectRef);
    throw std::logic_error("one host at a time: another Host is still active in this process");
  }
}

Host::~Host() {
  std::vector<PF_Handle> alive;
  {
    std::lock_guard lock(mutex);
    // The handles are copied under the lock and set down without it: the lock is not recursive,
    // and the callbacks of a command take it themselves.
    alive.assign(instances.begin(), instances.end());
  }
  for (PF_Handle handle : alive) {
    Instance instance{handle};
    sequenceSetdown(instance);
  }
  // GLOBAL_SETDOWN is sent only after a successful GLOBAL_SETUP; the memory of every handle, live
  // or not, is freed afterwards, and freeing a disposed handle's null bytes does nothing.
  if (recorded.globalSetupDone) send(PF_Cmd_GLOBAL_SETDOWN);
  closePanels();
  for (auto& [handle, record] : handles) std::free(record->bytes);
  delete reinterpret_cast<char*>(effectRef);
  // Cleared last, so a new Host can be made only once this one is gone.
  s_Current = nullptr;
}

Host& Host::Current() {
  Host* host = s_Current.load();
  if (!host) throw std::logic_error("a host callback ran with no host active");
  return *host;
}

void Host::withholdSuite(const std::string& name) {
  std::lock_guard lock(mutex);
  withheld.insert(name);
}

void Host::inject(Callback which, Fault fault) {
  std::lock_guard lock(mutex);
  // Replaces any fault already set on the callback and restarts its call count at 0.
  faults[which] = FaultState{fault, 0};
}

void Host::clearFaults() {
  std::lock_guard lock(mutex);
  faults.clear();
  // Withheld suites are cleared along with the faults.
  withheld.clear();
}

void Host::nest(Callback during, std::function<void()> commands, int skip, int times) {
  std::lock_guard lock(mutex);
  // The commands run inside the scope of the chosen callback, skipping its first skip calls and
  // then running for times calls.
  nests[during] = FaultState{Fault::Run(std::move(commands)).after(skip).only(times), 0};
}

void Host::clearNested() {
  std::lock_guard lock(mutex);
  nests.clear();
}

bool Host::suiteOffered(const std::string& name) const {
  std::lock_guard lock(mutex);
  return !withheld.count(name);
}

bool Host::isEffectRef(PF_ProgPtr ref) const { return ref == effectRef; }

void Host::violation(const std::string& text) {
  std::lock_guard lock(mutex);
  problems.push_back(text);
}

void Host::message(const std::string& text) {
  std::lock_guard lock(mutex);
  recorded.messages.push_back(text);
}

PF_Err Host::platformData(A_long selector, void* data) {
  {
    std::lock_guard lock(mutex);
    if (opts.log) recorded.platformData.push_back(selector);
  }
  // The call is logged under the lock, and the plug-in is asked outside it.
  return plugin.platformData(selector, data, opts);
}

void Host::suiteAcquired(const char* name, int32_t version, bool given) {
  const std::string key = std::string(name) + " " + std::to_string(version);
  std::lock_guard lock(mutex);
  // The key is the name and the version; a suite that was not given is logged with "(missing)" and
  // is not counted as held.
  if (opts.log) recorded.suitesAsked.push_back(given ? key : key + " (missing)");
  if (given) ++suitesHeld[key];
}

bool Host::suiteReleased(const char* name, int32_t version) {
  const std::string key = std::string(name) + " " + std::to_string(version);
  std::lock_guard lock(mutex);
  auto held = suitesHeld.find(key);
  // Each release must match an earlier acquisition; releasing more often than acquiring is
  // reported and returns false.
  if (held == suitesHeld.end() || held->second == 0) {
    problems.push_back("ReleaseSuite: \"" + key + "\" is not held");
    return false;
  }
  --held->second;
  return true;
}

Records Host::records() const {
  std::lock_guard lock(mutex);
  Records copy = recorded;
  // Panels are copied as they are at the time of the call.
  for (const auto& panel : panels) copy.panels.push_back(*panel);
  return copy;
}

std::map<std::string, int> Host::heldSuites() const {
  std::lock_guard lock(mutex);
  std::map<std::string, int> held;
  for (const auto& [key, count] : suitesHeld)
    if (count > 0) held[key] = count;
  return held;
}

std::vector<std::string> Host::violations() const {
  std::lock_guard lock(mutex);
  return problems;
}

std::optional<size_t> Host::boundedSpace(const void* p) const {
  std::lock_guard lock(mutex);
  const char* c = static_cast<const char*>(p);
  for (const Field& field : fields) {
    // Counts the bytes from p to the end of the field holding it, the end excluded: for a 64-byte
    // field at B, p = B + 10 gives 54.
    if (c >= field.begin && c < field.begin + field.size) return size_t(field.begin + field.size - c);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Callback scopes

namespace {

// Whether this call of a fault's callback is one it strikes.
bool Strikes(const Fault& fault, int call) {
  // Calls are counted from 0: skip 2 with times 3 strikes calls 2, 3 and 4, and a negative times
  // strikes every call from skip on.
  return call >= fault.skip && (fault.times < 0 || call < fault.skip + fault.times);
}

}  // namespace

Host::Scope::Scope(Host& host, Callback which) : host(host) {
  bool throwBadAlloc = false;
  std::function<void()> during, nested;
  {
    std::lock_guard lock(host.mutex);
    if (host.opts.log) host.recorded.calls.push_back(which);
    // Reports a callback coming in while a callback on another thread is still inside.
    if (host.callbacksInside > 0 && host.insideThread != std::this_thread::get_id()) {
      host.problems.push_back(std::string(CallbackName(which)) +
                              ": called while a command on another thread was inside the plug-in; commands "
                              "are not serialised");
    }
    ++host.callbacksInside;
    host.insideThread = std::this_thread::get_id();
    auto found = host.faults.find(which);
    if (found != host.faults.end()) {
      FaultState& state = found->second;
      // The count advances on every call, whether it strikes or not; only a fault with a non-zero
      // error becomes the one scope.fault() returns.
      if (Strikes(state.fault, state.seen++)) {
        if (state.fault.error != PF_Err_NONE) striking = &state.fault;
        throwBadAlloc = state.fault.throwBadAlloc;
        during = state.fault.during;
      }
    }
    auto nest = host.nests.find(which);
    if (nest != host.nests.end() && Strikes(nest->second.fault, nest->second.seen++))
      nested = nest->second.fault.during;
  }
  // The delay and the nested and fault commands run after the lock is released, so they can use
  // the host; nested commands run before the fault's own.
  if (host.opts.callbackDelay.count() > 0) std::this_thread::sleep_for(host.opts.callbackDelay);
  if (nested) nested();
  if (during) during();
  if (throwBadAlloc) {
    std::lock_guard lock(host.mutex);
    // The throw leaves the constructor, so no destructor runs, and the count is lowered here.
    --host.callbacksInside;
    throw std::bad_alloc();
  }
}

Host::Scope::~Scope() {
  std::lock_guard lock(host.mutex);
  --host.callbacksInside;
}

// ---------------------------------------------------------------------------------------------
// What the plug-in tells the host through its callbacks

void Host::registerUI(const PF_CustomUIInfo& info) {
  std::lock_guard lock(mutex);
  recorded.customUI = info;
}

AEGP_PluginID Host::registerPlugin(const std::string& name, AEGP_GlobalRefcon refcon) {
  std::lock_guard lock(mutex);
  // Plug-in ids are handed out in order, one per registration.
  const AEGP_PluginID id = nextPluginId++;
  recorded.registrations.push_back({name, id, refcon});
  return id;
}

void Host::pixelFormatsCleared() {
  std::lock_guard lock(mutex);
  recorded.pixelFormats.clear();
  // Each clearing is counted, so repeated clears stay visible.
  ++recorded.pixelFormatClears;
}

void Host::pixelFormatAdded(PrPixelFormat format) {
  std::lock_guard lock(mutex);
  recorded.pixelFormats.push_back(format);
}

void Host::customUICapability(A_long capability) {
  std::lock_guard lock(mutex);
  recorded.uiCapabilities.push_back(capability);
}

void Host::noteCopy() {
  std::lock_guard lock(mutex);
  ++recorded.copies;
}

void Host::noteLayerCheckout(const LayerCheckout& checkout) {
  std::lock_guard lock(mutex);
  // Layer checkouts are kept only when logging is on.
  if (opts.log) recorded.layerCheckouts.push_back(checkout);
}

void Host::noteFill() {
  std::lock_guard lock(mutex);
  ++recorded.fills;
}

}  // namespace hostsim
