// The host protocol: each input is a session of a host of our own with the built plug-in,
// playing After Effects or Premiere Pro with either flavour (the Zarvel bundle, the AEVelmora2
// module). The input chooses what a host may send, in an order it may send it: instances made,
// saved, reopened and closed, parameter values of every kind the user or an expression may set,
// UI updates, frames on the classic and the SmartFX path with worlds of every depth, size and row
// padding, downsampling, times, layers, and callbacks that fail or suites the host does not have.
// The host and its global set-up are kept from one input to the next while the inputs ask for
// the same flavour and application; otherwise, or when the input asks for it, the kept one is set
// down (GLOBAL_SETDOWN) and a new one set up (GLOBAL_SETUP, PARAMS_SETUP).
//
// Saves are made as After Effects makes them (the unflattened handle dropped without a set-down,
// the instance made again from the flat data); frames may have another instance's frame or UI
// update sent from inside one of their callbacks, as a host renders a layer that carries an effect
// of its own; instances may be made, given a frame and closed again over and over.
//
// Beyond the sanitizers, every input checks: no command returns a code the host does not know,
// the host saw no break of the interface (among them writes outside a world's pixels: the worlds
// carry guard bytes and the rows' padding is checked), no layer world was written, once every
// instance is closed no handle the plug-in made is left but the global data the host keeps, and
// after every operation the heap in use is within a bound per live instance of where the session
// began (an instance that keeps its frames' storage past its set-down or its save breaks it).
//
// The effect is the packaged one with parameters of the remaining kinds added (a layer it
// samples, a 3D point, a group, a texture choice), so that every record the adapter reads is
// reached; both flavours carry the same archive.
//
// Input format, read front to back (a finished input reads as zeros):
//   session byte: bit 0 the Windows module, bit 1 Premiere Pro, bit 2 no bundle reference,
//                 bits 3-4 the interface version the host reports, bit 5 a new set-up cycle
//   composition width, height (16 bits each), pixel aspect (1 byte)
//   fault count (1 byte, mod 4), each fault 4 bytes (see Fault below)
//   then operations, one byte each with their records, until the input ends.
#include "ArchiveWriter.h"
#include "HostSim.h"
#include "ResourceWriter.h"

#include "FuzzCheck.h"
#include "ProtocolInput.h"

#include <sanitizer/allocator_interface.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using hostsim::App;
using hostsim::Callback;
using hostsim::Fault;
using hostsim::Host;
using hostsim::HostOptions;
using hostsim::Instance;
using hostsim::World;
using protocol::Input;

// ---- The plug-ins ------------------------------------------------------------------------------

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  // In one read: the built module is many megabytes, and a byte at a time under the sanitizers
  // takes seconds of every run's start.
  in.seekg(0, std::ios::end);
  std::vector<uint8_t> bytes(size_t(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    std::exit(1);
  }
  return bytes;
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  if (at == std::string::npos) {
    std::fprintf(stderr, "the packaged script has no \"%s\"\n", from.c_str());
    std::exit(1);
  }
  return text.replace(at, from.size(), to);
}

// The packaged script, with its setup() and draw() wrapped by ones that add the other kinds of
// parameter: a layer drawn over the result, a 3D point, a group around them and a texture choice.
const char* const ExtraScript = R"(
var extraLayer, extraPoint, extraTexture, extraMix;
function setup() {
  zarvelSetup();
  QV_initParam("extras", QV_Type.GROUP_START, "Extras");
  extraLayer = QV_initParam("extraLayer", QV_Type.LAYER, "Layer");
  extraPoint = QV_initParam("extraPoint", QV_Type.POINT, "Point");
  QV_setParamValue(extraPoint, [0.5, 0.5, 0]);
  extraTexture = QV_initParam("extraTexture", QV_Type.TEXTURE, "Texture");
  QV_initParam("extrasEnd", QV_Type.GROUP_END);
  extraMix = QV_initShader("extra_mix");
}
function draw() {
  zarvelDraw();
  var target = QV_getSequenceRT();
  var size = QV_getSurfaceDim(extraLayer);
  if (!size || !QV_getSurfaceDim(target)) return;
  var p = QV_getParamValue(extraPoint);
  QV_setShaderParamVal(extraMix, "layer", extraLayer);
  QV_setShaderParamVal(extraMix, "weight", [p[0], p[1], p[2]]);
  QV_renderShader(extraMix, target, false);
}
)";

const char* const ExtraShader =
    "uniform sampler2D layer;\n"
    "uniform vec3 weight;\n"
    "void main() { gl_FragColor = texture2D(layer, gl_TexCoord[0].xy) * vec4(weight, 1.0); }\n";

std::vector<uint8_t> FuzzArchive() {
  const fs::path effect = fs::path(VELMORA_SOURCE_DIR) / "effects" / "zarvel";
  const std::vector<uint8_t> packaged = ReadBytes(effect / "fx.js");
  std::string script(packaged.begin(), packaged.end());
  script = Replaced(script, "function setup()", "function zarvelSetup()");
  script = Replaced(script, "function draw()", "function zarvelDraw()");
  script += ExtraScript;
  return velmora::WriteArchive({
      {"fx.js", Bytes(script)},
      {"config.xml", ReadBytes(effect / "config.xml")},
      {"zarvel_tone.frag", ReadBytes(effect / "zarvel_tone.frag")},
      {"zarvel_glow.frag", ReadBytes(effect / "zarvel_glow.frag")},
      {"extra_mix.frag", Bytes(ExtraShader)},
  });
}

fs::path s_Folder;

void RemoveFolder() {
  std::error_code ignored;
  if (!s_Folder.empty()) fs::remove_all(s_Folder, ignored);
}

// The built bundle's executable, property list and Info.plist, with the fuzz archive.
std::string WriteBundle(const std::vector<uint8_t>& archive) {
  const fs::path built(VELMORA_ZARVEL_BUNDLE);
  const fs::path bundle = s_Folder / "Zarvel.plugin";
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_directories(bundle / "Contents" / "Resources");
  fs::copy_file(built / "Contents" / "Info.plist", bundle / "Contents" / "Info.plist");
  fs::create_symlink(built / "Contents" / "MacOS" / "Zarvel", bundle / "Contents" / "MacOS" / "Zarvel");
  fs::create_symlink(built / "Contents" / "Resources" / "Zarvel.rsrc",
                     bundle / "Contents" / "Resources" / "Zarvel.rsrc");
  WriteBytes(bundle / "Contents" / "Resources" / "blob.dat", archive);
  return bundle.string();
}

// The built module with the fuzz archive as its "BLOB" resource.
std::string WriteModule(const std::vector<uint8_t>& archive) {
  namespace rc = velmora::resources;
  const std::vector<uint8_t> built = ReadBytes(VELMORA_AEVELMORA2_MODULE);
  std::vector<rc::Resource> resources = rc::ModuleResources(built);
  const rc::ResourceId type = rc::ResourceId::Number(rc::RcData);
  bool replaced = false;
  for (rc::Resource& r : resources) {
    if (!r.type.isText && r.type.number == type.number && r.name.isText && r.name.text == "BLOB") {
      r.data = archive;
      replaced = true;
    }
  }
  if (!replaced) {
    std::fprintf(stderr, "the built module has no \"BLOB\" resource\n");
    std::exit(1);
  }
  const fs::path module = s_Folder / "AEVelmora2" / "AEVelmora2.aex";
  fs::create_directories(module.parent_path());
  WriteBytes(module, rc::ModuleWithResources(built, rc::BuildTable(resources)));
  return module.string();
}

std::unique_ptr<hostsim::Module> s_Modules[2];

// ---- A session -----------------------------------------------------------------------------------

bool KnownError(PF_Err err) {
  switch (err) {
    case PF_Err_NONE:
    case PF_Err_OUT_OF_MEMORY:
    case PF_Err_INTERNAL_STRUCT_DAMAGED:
    case PF_Err_INVALID_INDEX:
    case PF_Err_UNRECOGNIZED_PARAM_TYPE:
    case PF_Err_INVALID_CALLBACK:
    case PF_Err_BAD_CALLBACK_PARAM:
    case PF_Interrupt_CANCEL:
    case PF_Err_CANNOT_PARSE_KEYFRAME_TEXT:
    case A_Err_GENERIC:
    case A_Err_STRUCT:
    case A_Err_PARAMETER:
    case A_Err_WRONG_THREAD:
    case A_Err_CONST_PROJECT_MODIFICATION:
    case A_Err_MISSING_SUITE: return true;
    default: return false;
  }
}

PF_Err Checked(PF_Err err) {
  if (!KnownError(err)) std::fprintf(stderr, "error code %d\n", int(err));
  FUZZ_CHECK(KnownError(err));
  return err;
}

// Callbacks the plug-in reaches with the commands sent here, and the codes they fail with.
const Callback Faultable[] = {
    Callback::AddParam,
    Callback::RegisterUI,
    Callback::CheckoutParam,
    Callback::CheckinParam,
    Callback::Copy,
    Callback::Fill,
    Callback::Sprintf,
    Callback::Strcpy,
    Callback::GetPlatformData,
    Callback::NewHandle,
    Callback::LockHandle,
    Callback::UnlockHandle,
    Callback::DisposeHandle,
    Callback::GetHandleSize,
    Callback::RegisterWithAEGP,
    Callback::ClearSupportedPixelFormats,
    Callback::AddSupportedPixelFormat,
    Callback::GetPixelFormat,
    Callback::UpdateParamUI,
    Callback::CheckoutLayer,
    Callback::CheckoutLayerPixels,
    Callback::CheckoutOutput,
    Callback::GetEffectLayer,
    Callback::GetItemDimensions,
};
const PF_Err FaultCodes[] = {PF_Err_OUT_OF_MEMORY,
                             PF_Err_INTERNAL_STRUCT_DAMAGED,
                             PF_Err_BAD_CALLBACK_PARAM,
                             PF_Err_INVALID_CALLBACK,
                             PF_Interrupt_CANCEL,
                             A_Err_GENERIC,
                             A_Err_PARAMETER};
const char* const Suites[] = {
    kPFHandleSuite,     kPFPixelFormatSuite,          kPFPixelDataSuite, kPFWorldSuite,   kPFColorParamSuite,
    kPFParamUtilsSuite, kPFEffectCustomUISuite,       kPFAppSuite,       kPFUtilitySuite, kPrSDKSequenceInfoSuite,
    kAEGPUtilitySuite,  kAEGPPFInterfaceSuite,        kAEGPLayerSuite,   kAEGPCompSuite,  kAEGPItemSuite,
    kAEGPEffectSuite,   kAEGPLayerRenderOptionsSuite, kAEGPRenderSuite,  kAEGPWorldSuite};

// The largest world this host makes for a frame's output: larger answers are refused, as a host
// short of memory refuses them, so that every input stays quick.
constexpr int64_t MaxOutputSide = 1024;
constexpr int64_t MaxOutputPixels = 512 * 512;
constexpr size_t MaxInstances = 4;
constexpr int MaxOperations = 48;
// Frames a session renders, those of nested commands and instance cycles included: one operation
// may render several, and an input of such operations would otherwise run for many seconds.
constexpr int MaxFrames = 48;

// What a live instance may hold (its render target for the largest output, its input texture and
// that texture's copy, at 32 bits), and what a session may add besides its instances and its
// layer worlds (the shared read-back store and layer textures, the GL driver's and script
// engine's own, shaders compiled in a new context).
constexpr size_t InstanceBytes = size_t(32) << 20;
constexpr size_t SessionBytes = size_t(64) << 20;

// The heap in use: what the allocator handed out and is not yet given back. Unlike the resident
// size it leaves out what the sanitizer keeps back from freed blocks.
size_t HeapInUse() { return __sanitizer_get_current_allocated_bytes(); }

class Session {
public:
  // withheld: the suites this host does not have, for all its life.
  Session(Input& in, Host& host, std::vector<std::string>& withheld) : in(in), host(host), withheld(withheld) {}

  // A fault: 4 bytes, the callback or (above its count) a suite withheld, the kind, the calls
  // that pass first and the calls it strikes. A host has its suites or not from the start: a
  // suite is withheld only before the global set-up.
  void fault(bool beforeSetUp) {
    const uint8_t which = in.byte();
    const uint8_t kind = in.byte();
    const int skip = in.byte() % 4;
    const int times = in.byte() % 4;
    constexpr size_t callbacks = sizeof Faultable / sizeof Faultable[0];
    if (which % 48 >= callbacks) {
      if (!beforeSetUp) return;
      withheld.push_back(Suites[(which % 48 - callbacks) % (sizeof Suites / sizeof Suites[0])]);
      host.withholdSuite(withheld.back());
      return;
    }
    const Callback callback = Faultable[which % 48];
    Fault f =
        kind == 255 ? Fault::BadAlloc() : Fault::Error(FaultCodes[kind % (sizeof FaultCodes / sizeof FaultCodes[0])]);
    f.after(skip).only(times == 0 ? -1 : times);
    host.inject(callback, f);
    if (callback == Callback::DisposeHandle || f.throwBadAlloc) handlesExact = false;
    if (callback == Callback::DisposeHandle) disposeFailed = true;
  }

  // The callbacks work again; the suites the host does not have stay missing.
  void clearFaults() {
    host.clearFaults();
    for (const std::string& suite : withheld) host.withholdSuite(suite);
  }

  // GLOBAL_SETUP and PARAMS_SETUP, with ABOUT before or after as the input says; false when the
  // plug-in could not be set up.
  bool setUp() {
    if (in.flag()) Checked(host.about());
    if (Checked(host.globalSetup())) return false;
    if (in.flag()) Checked(host.about());
    if (Checked(host.paramsSetup())) return false;
    // Set up: of the host's handles, the plug-in keeps only its global data, which is the host's.
    if (handlesExact) FUZZ_CHECK(host.liveHandleCount() == (host.globalData() ? 1u : 0u));
    return true;
  }

  void run() {
    // A kept host may hold handles an earlier input's faults kept from being disposed.
    const size_t handlesBefore = host.liveHandleCount();
    const size_t heapBefore = HeapInUse();
    for (int n = 0; n < MaxOperations && !in.empty(); ++n) {
      operation();
      size_t layers = 0;
      for (const auto& w : worlds) layers += size_t(w->def()->rowbytes) * size_t(w->height());
      const size_t bound = heapBefore + SessionBytes + InstanceBytes * instances.size() + layers;
      if (HeapInUse() > bound)
        std::fprintf(stderr, "%zu bytes of heap in use with %zu instance(s) live, %zu when the session began\n",
                     HeapInUse(), instances.size(), heapBefore);
      FUZZ_CHECK(HeapInUse() <= bound);
    }
    for (Instance& instance : instances) Checked(host.sequenceSetdown(instance));
    instances.clear();
    // Every instance closed: every handle the plug-in made for them or their frames is gone.
    if (handlesExact) {
      if (host.liveHandleCount() != handlesBefore)
        std::fprintf(stderr, "%zu handles live after every instance closed, %zu before\n", host.liveHandleCount(),
                     handlesBefore);
      FUZZ_CHECK(host.liveHandleCount() == handlesBefore);
    }
  }

  std::vector<std::unique_ptr<World>> worlds;  // layers the host keeps pointers to
  // The host failed disposals: the handles it then finds not disposed are its own doing.
  bool disposeFailed = false;

private:
  void operation() {
    switch (in.byte() % 14) {
      case 0: open(); break;
      case 1: close(); break;
      case 2: reopen(); break;
      case 3: setParam(); break;
      case 4:
        if (Instance* i = some()) Checked(host.updateParamsUI(*i, settings()));
        break;
      case 5:
      case 6:
      case 7: frame(); break;
      case 8: Checked(host.about()); break;
      case 9: fault(false); break;
      case 10: clearFaults(); break;
      case 11: reopenSaved(); break;
      case 12: nestedFrame(); break;
      case 13: cycles(); break;
    }
  }

  Instance* some() {
    if (instances.empty()) return nullptr;
    return &instances[in.byte() % instances.size()];
  }

  void keep(Instance& made) {
    // A host renders only instances that were made; a failed set-up leaves none.
    if (made.sequenceData) instances.push_back(made);
  }

  void open() {
    if (instances.size() >= MaxInstances) return;
    Instance made;
    Checked(host.sequenceSetup(made));
    keep(made);
  }

  void close() {
    if (instances.empty()) return;
    const size_t i = in.byte() % instances.size();
    Checked(host.sequenceSetdown(instances[i]));
    instances.erase(instances.begin() + std::ptrdiff_t(i));
  }

  // Saved with the project, opened again: the saved bytes become a new instance.
  void reopen() {
    Instance* from = some();
    if (!from || instances.size() >= MaxInstances) return;
    std::vector<uint8_t> saved;
    if (Checked(host.sequenceFlatten(*from, saved))) return;
    Instance made;
    Checked(host.sequenceResetup(saved, made));
    keep(made);
  }

  // A project file's bytes, damaged or from another version: what the host read is what it gives.
  void reopenSaved() {
    if (instances.size() >= MaxInstances) return;
    static const size_t Sizes[] = {0, 1, 4, 8, 16, 64, 8191, 8192, 8193, 16384};
    std::vector<uint8_t> saved(in.pick(Sizes));
    const uint8_t fill = in.byte();
    const size_t head = in.byte();
    for (size_t i = 0; i < saved.size(); ++i) saved[i] = i < head ? in.byte() : fill;
    Instance made;
    Checked(host.sequenceResetup(saved, made));
    keep(made);
  }

  hostsim::FrameSettings settings() {
    hostsim::FrameSettings s;
    static const A_u_long Scales[] = {30, 24, 25, 2997, 30000, 600, 1, 1000000};
    s.timeScale = in.pick(Scales);
    s.time = A_long(int32_t(in.u32()));
    s.timeStep = in.flag() ? A_long(s.timeScale / 30 ? s.timeScale / 30 : 1) : A_long(int32_t(in.u16()) - 32768);
    if (s.timeStep == 0) s.timeStep = 1;
    static const PF_RationalScale Downsample[] = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 8}, {2, 3}, {1, 16}, {3, 7}};
    s.downsampleX = in.pick(Downsample);
    s.downsampleY = in.flag() ? s.downsampleX : in.pick(Downsample);
    static const PF_RationalScale Aspect[] = {{1, 1}, {10, 11}, {40, 33}, {2, 1}, {4, 3}, {1, 2}, {59, 54}, {1000, 1}};
    s.pixelAspect = in.pick(Aspect);
    return s;
  }

  // A world of the host: any size up to a few hundred pixels, mostly small, rows padded by whole
  // pixels, the pixels any bit pattern (floats included: NaN and infinities come from effects
  // before this one).
  std::unique_ptr<World> world(int bpc) {
    const uint8_t size = in.byte();
    const int64_t largest = size < 160 ? 8 : size < 240 ? 64 : 300;
    const A_long width = A_long(in.range(1, largest));
    const A_long height = A_long(in.range(1, largest));
    const A_long pixel = 4 * (bpc / 8);
    auto w = std::make_unique<World>(width, height, bpc, A_long(in.range(0, 8)) * pixel);
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * size_t(pixel));
    const uint8_t pattern = in.byte();
    uint32_t state = in.u32() | 1;
    for (size_t i = 0; i < bytes.size(); ++i) {
      switch (pattern % 4) {
        case 0: bytes[i] = uint8_t(i * 37 + state); break;  // a ramp
        case 1:                                             // noise
          state ^= state << 13;
          state ^= state >> 17;
          state ^= state << 5;
          bytes[i] = uint8_t(state);
          break;
        case 2: bytes[i] = uint8_t(state >> (8 * (i % 4))); break;  // one value everywhere
        case 3: bytes[i] = 0xFF; break;                             // 16 bits above 32768, float NaN
      }
    }
    if (bpc == 32 && pattern % 4 == 0) {
      // Floats in 0..1 and past it, as a float project holds them.
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const float v = float((i / 4) % 23) / 11.0f - 0.5f;
        std::memcpy(&bytes[i], &v, 4);
      }
    }
    w->setPixels(bytes);
    return w;
  }

  void setParam() {
    const size_t count = host.paramCount();
    if (count < 2) return;
    const PF_ParamIndex index = PF_ParamIndex(1 + in.byte() % (count - 1));
    const std::optional<PF_ParamDef> def = host.param(index);
    if (!def) return;
    switch (def->param_type) {
      case PF_Param_FLOAT_SLIDER: host.setFloat(index, in.real(def->u.fs_d.valid_min, def->u.fs_d.valid_max)); break;
      case PF_Param_ANGLE: host.setAngle(index, in.real(-3600.0, 3600.0)); break;
      case PF_Param_CHECKBOX: host.setCheckbox(index, in.flag()); break;
      case PF_Param_POPUP:
        // A host offers only the entries it was given.
        if (def->u.pd.num_choices > 0) host.setPopup(index, A_long(in.range(1, def->u.pd.num_choices)));
        break;
      case PF_Param_COLOR:
        host.setColor(index, {float(in.real(0, 1)), float(in.real(0, 1)), float(in.real(0, 1)), float(in.real(0, 1))});
        break;
      case PF_Param_POINT: host.setPoint(index, in.real(-4000, 4000), in.real(-4000, 4000)); break;
      case PF_Param_POINT_3D:
        host.setPoint3D(index, in.real(-4000, 4000), in.real(-4000, 4000), in.real(-4000, 4000));
        break;
      case PF_Param_LAYER: {
        static const int Depths[] = {8, 16, 32};
        const uint8_t choice = in.byte();
        if (choice % 4 == 0) {
          host.setLayer(index, nullptr);
        } else {
          worlds.push_back(world(in.pick(Depths)));
          host.setLayer(index, worlds.back().get());
        }
        break;
      }
      default: break;
    }
    // The user changed it in the effect's controls: the host tells the instance shown there.
    if (in.flag() && (def->flags & PF_ParamFlag_SUPERVISE))
      if (Instance* i = some()) Checked(host.userChangedParam(*i, index, settings()));
  }

  bool fits(int64_t width, int64_t height) {
    return width >= 1 && height >= 1 && width <= MaxOutputSide && height <= MaxOutputSide &&
           width * height <= MaxOutputPixels;
  }

  // A frame's input and settings, as the input gives them.
  struct FrameInput {
    std::unique_ptr<World> world;
    hostsim::FrameSettings settings;
  };
  FrameInput frameInput() {
    static const int Depths[] = {8, 16, 32};
    FrameInput f;
    f.world = world(in.pick(Depths));
    f.settings = settings();
    f.settings.smart = !host.premiere() && in.flag();
    return f;
  }

  void render(Instance& instance, const FrameInput& input) {
    if (framesLeft == 0) return;
    --framesLeft;
    hostsim::Frame frame(host, instance, *input.world, input.settings);
    if (input.settings.smart) {
      if (Checked(frame.smartPreRender())) return;
      const PF_LRect& r = frame.preRender.result_rect;
      if (fits(int64_t(r.right) - r.left, int64_t(r.bottom) - r.top)) Checked(frame.smartRender());
    } else {
      const PF_Err setup = Checked(frame.frameSetup());
      if (!setup && fits(frame.setupAnswer.width, frame.setupAnswer.height)) Checked(frame.render());
      Checked(frame.frameSetdown());
    }
    for (const auto& layer : worlds) FUZZ_CHECK(layer->intact());
  }

  void frame() {
    Instance* instance = some();
    if (!instance) return;
    render(*instance, frameInput());
  }

  // A frame of one instance with a command for another sent from inside one of its callbacks: the
  // other's frame, or its UI update, as a host sends them for a layer that carries an effect of
  // its own.
  void nestedFrame() {
    if (instances.size() < 2) return;
    const size_t outer = in.byte() % instances.size();
    size_t inner = in.byte() % (instances.size() - 1);
    if (inner >= outer) ++inner;
    static const Callback During[] = {Callback::CheckoutParam,  Callback::CheckoutLayer,  Callback::CheckoutLayerPixels,
                                      Callback::CheckoutOutput, Callback::GetPixelFormat, Callback::Copy,
                                      Callback::Fill,           Callback::GetEffectLayer};
    const Callback during = in.pick(During);
    const int skip = in.byte() % 4;
    const bool uiUpdate = in.flag();
    const FrameInput nested = frameInput();
    Instance& other = instances[inner];
    host.nest(
        during,
        [&] {
          if (uiUpdate)
            Checked(host.updateParamsUI(other, nested.settings));
          else
            render(other, nested);
        },
        skip);
    render(instances[outer], frameInput());
    host.clearNested();
  }

  // Instances made, given a frame, perhaps saved, and closed again, one after the other, as a user
  // applies an effect and deletes it.
  void cycles() {
    const int count = 1 + in.byte() % 4;
    const FrameInput input = frameInput();
    const bool save = in.flag();
    for (int i = 0; i < count && instances.size() < MaxInstances; ++i) {
      Instance made;
      Checked(host.sequenceSetup(made));
      if (!made.sequenceData) continue;
      render(made, input);
      std::vector<uint8_t> saved;
      if (save) Checked(host.sequenceFlatten(made, saved));
      Checked(host.sequenceSetdown(made));
    }
  }

  Input& in;
  Host& host;
  std::vector<std::string>& withheld;
  std::vector<Instance> instances;
  int framesLeft = MaxFrames;
  bool handlesExact = true;
};

// The host of the last input, set up, kept while the inputs ask for the same flavour and
// application: a global set-up makes a new GL context, in which the effect's shaders are compiled
// again on the first frame, which costs more than all the rest of a session.
struct Kept {
  std::unique_ptr<Host> host;
  int key = -1;
  std::vector<PF_ParamDef> defaults;  // the parameters as PARAMS_SETUP left them
  std::vector<PF_PixelFloat> colours;
  std::vector<std::string> withheld;  // suites the host does not have
};
Kept s_Kept;

// Each input starts from the values the effect declared, with no layer chosen (the last input's
// worlds are gone).
void RestoreDefaults(Host& host, const Kept& kept) {
  for (size_t i = 1; i < kept.defaults.size(); ++i) {
    const PF_ParamDef& d = kept.defaults[i];
    const PF_ParamIndex index = PF_ParamIndex(i);
    switch (d.param_type) {
      case PF_Param_FLOAT_SLIDER: host.setFloat(index, d.u.fs_d.value); break;
      case PF_Param_ANGLE: host.setAngle(index, d.u.ad.value / 65536.0); break;
      case PF_Param_CHECKBOX: host.setCheckbox(index, d.u.bd.value); break;
      case PF_Param_POPUP: host.setPopup(index, d.u.pd.value); break;
      case PF_Param_COLOR: host.setColor(index, kept.colours[i]); break;
      case PF_Param_POINT: host.setPoint(index, d.u.td.x_value / 65536.0, d.u.td.y_value / 65536.0); break;
      case PF_Param_POINT_3D:
        host.setPoint3D(index, d.u.point3d_d.x_value, d.u.point3d_d.y_value, d.u.point3d_d.z_value);
        break;
      case PF_Param_LAYER: host.setLayer(index, nullptr); break;
      default: break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/velmora-fuzz-protocol-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  s_Folder = pattern;
  std::atexit(RemoveFolder);
  const std::vector<uint8_t> archive = FuzzArchive();
  const std::string plugins[2] = {WriteBundle(archive), WriteModule(archive)};
  for (int i = 0; i < 2; ++i) {
    std::string error;
    s_Modules[i] = hostsim::Module::Load(plugins[i], error);
    if (!s_Modules[i]) {
      std::fprintf(stderr, "cannot load %s: %s\n", plugins[i].c_str(), error.c_str());
      std::exit(1);
    }
  }
  // The kept host sets its plug-in down at exit, before the plug-ins' own statics go.
  std::atexit([] { s_Kept = Kept(); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.byte();
  HostOptions options;
  options.app = flags & 2 ? App::Premiere : App::AfterEffects;
  options.bundleReference = !(flags & 4);
  static const PF_SpecVersion Versions[] = {{13, 28}, {13, 9}, {13, 8}, {12, 14}};
  options.version = Versions[(flags >> 3) & 3];
  options.composition.width = A_long(in.range(1, 30000));
  options.composition.height = A_long(in.range(1, 30000));
  static const A_Ratio Aspects[] = {{1, 1}, {10, 11}, {40, 33}, {2, 1}};
  options.composition.pixelAspect = in.pick(Aspects);
  // The host keeps no record of what it logged, so that its memory stays flat over many inputs.
  options.log = false;
  const int faults = in.byte() % 4;

  // A whole cycle, from GLOBAL_SETUP to GLOBAL_SETDOWN, when the input asks for another flavour
  // or application, or for a cycle of its own (bit 5); the options of the host and the faults
  // before the set-up come from the input that starts the cycle.
  const int key = flags & 3;
  const bool cycle = !s_Kept.host || s_Kept.key != key || (flags & 0x20);
  if (cycle) {
    s_Kept = Kept();
    s_Kept.host = std::make_unique<Host>(*s_Modules[flags & 1], options);
    s_Kept.key = key;
  }
  Host& host = *s_Kept.host;
  const size_t problemsBefore = host.violations().size();
  std::vector<std::unique_ptr<World>> layers;  // outlive their use by the host
  {
    Session session(in, host, s_Kept.withheld);
    for (int n = faults; n > 0; --n) session.fault(cycle);
    bool ready = true;
    if (cycle) {
      ready = session.setUp();
      if (ready) {
        for (size_t i = 0; i < host.paramCount(); ++i) {
          s_Kept.defaults.push_back(*host.param(PF_ParamIndex(i)));
          s_Kept.colours.push_back(s_Kept.defaults.back().param_type == PF_Param_COLOR
                                       ? *host.colorOf(s_Kept.defaults.back())
                                       : PF_PixelFloat{});
        }
      }
    } else {
      RestoreDefaults(host, s_Kept);
    }
    if (ready) session.run();
    layers = std::move(session.worlds);
    if (ready) RestoreDefaults(host, s_Kept);
    session.clearFaults();
    const std::vector<std::string> problems = host.violations();
    size_t broken = 0;
    for (size_t i = problemsBefore; i < problems.size(); ++i) {
      if (session.disposeFailed && problems[i].find("not disposed") != std::string::npos) continue;
      std::fprintf(stderr, "violation: %s\n", problems[i].c_str());
      ++broken;
    }
    FUZZ_CHECK(broken == 0);
    // A plug-in that could not be set up is set up anew by the next input.
    if (!ready) s_Kept = Kept();
  }
  return 0;
}
