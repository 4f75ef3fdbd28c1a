/*
 * Builds config.xml text and effect scripts, runs programs through a shell or as a forked child
 * under resource limits, converts 16-bit channel values and makes or reads patterned worlds. The
 * HostTest fixture packs archive members into a fresh plug-in under its temporary directory, loads
 * it into a new Host and sends the set-up commands. Start must run before any method that uses
 * `host`. TearDown turns the violations the host recorded into test failures and then destroys the
 * host.
 */
#include "HostTestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

namespace velmora::test {

namespace fs = std::filesystem;

std::string ConfigXml(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Keys and values go in as given, with no escaping. For example, {{"A", "1"}} adds "<A>1</A>\n"
  // after the declaration.
  for (const auto& [key, value] : keys) xml += "<" + key + ">" + value + "</" + key + ">\n";
  return xml;
}

std::string DefaultConfig() {
  return ConfigXml({{"MAJOR_VERSION", "1"},
                    {"MINOR_VERSION", "2"},
                    {"BUILD_VERSION", "0"},
                    {"STAGE_VERSION", "3"},
                    {"FLAGS", "33554432"},
                    {"FLAGS2", "5120"},
                    {"ABOUT", "Test"},
                    {"AGEP_ID", "Zarvel Test"}});
}

std::string BuiltBundle() { return VELMORA_ZARVEL_BUNDLE; }
std::string BuiltModule() { return VELMORA_AEVELMORA2_MODULE; }
std::string VelmoraTool() { return VELMORA_TOOL; }

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  // "2>&1" sends standard error into the same pipe, so output holds both streams in the order the
  // command wrote them.
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  // pclose gives a wait status. A failed popen and a command ended by a signal both return -1, so
  // the two cannot be told apart.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Finished RunProcess(const std::vector<std::string>& argv, const ChildLimits& limits) {
  Finished finished;
  // Everything the child needs is made before the fork: it may only call what is safe between
  // fork and exec in a process with threads.
  std::vector<std::string> words = argv;
  // The copy gives non-const data() for execv. The pointers point into `words`, which stays alive
  // until after execv.
  std::vector<char*> pointers;
  for (std::string& word : words) pointers.push_back(word.data());
  // execv needs the null pointer that ends the argument list.
  pointers.push_back(nullptr);
  int pipeEnds[2];
  // O_CLOEXEC closes both original ends in the child at exec. The dup2 copies on 1 and 2 lack the
  // flag, so they stay open for the program.
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) return finished;
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeEnds[1], STDOUT_FILENO);
    dup2(pipeEnds[1], STDERR_FILENO);
    // Once RLIMIT_FSIZE is exceeded, the default action ends the child with SIGXFSZ instead of
    // failing the write. An ignored disposition inherited from the test would otherwise survive
    // exec.
    signal(SIGXFSZ, SIG_DFL);
    // The order matters: once setuid drops privilege, groups and gid can no longer change. The uid
    // value doubles as the gid. Exit 125 marks a set-up failure, distinct from 127.
    if (limits.user && (setgroups(0, nullptr) != 0 || setgid(limits.user) != 0 || setuid(limits.user) != 0)) _exit(125);
    for (const auto& [resource, value] : {std::pair{RLIMIT_FSIZE, limits.fileSize}, {RLIMIT_NPROC, limits.processes}}) {
      const rlimit limit{value, value};
      // Soft and hard limits are both set to the value, so the program cannot raise them again.
      if (value != RLIM_INFINITY && setrlimit(resource, &limit) != 0) _exit(125);
    }
    execv(pointers[0], pointers.data());
    // Reached only when execv fails, for example a missing or non-executable program.
    _exit(127);
  }
  // Without closing the parent's write end, read would never see end of file and the loop would
  // block.
  close(pipeEnds[1]);
  char buffer[4096];
  ssize_t n;
  // EINTR retries the read; any other error or end of file ends the loop. If fork failed, the
  // write end is already closed, so read returns 0 at once.
  while ((n = read(pipeEnds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) finished.output.append(buffer, size_t(n));
  close(pipeEnds[0]);
  rusage usage{};
  // On a failed fork or wait, waitStatus stays -1 and peakBytes stays 0.
  if (child < 0 || wait4(child, &finished.waitStatus, 0, &usage) != child) return finished;
  // Treats ru_maxrss as kilobytes: 2048 becomes 2097152 bytes.
  finished.peakBytes = uint64_t(usage.ru_maxrss) * 1024;
  return finished;
}

std::vector<std::pair<std::string, std::string>> EffectKeys(const std::string& major, const std::string& minor,
                                                            const std::string& build, const std::string& stage,
                                                            const std::string& flags, const std::string& flags2) {
  return {{"MAJOR_VERSION", major}, {"MINOR_VERSION", minor}, {"BUILD_VERSION", build}, {"STAGE_VERSION", stage},
          {"FLAGS", flags},         {"FLAGS2", flags2},       {"ABOUT", "Test"},        {"AGEP_ID", "Zarvel Test"},
          {"NAME", "Zarvel"},       {"CATEGORY", "Velmora"},  {"MATCH_PREFIX", "VLM"}};
}

std::string OnePassScript(const std::string& shader) {
  return "var shader;\n"
         "function setup() { shader = QV_initShader('" +
         shader + "'); }\n" + NearestFunction +
         "function draw() {\n"
         "  var input = QV_getSequenceTexture();\n"
         "  nearest(input);\n"
         "  QV_setShaderParamVal(shader, 'sInput0', input);\n"
         "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
         "}\n";
}

const char* const TagsScript =
    "var shader;\n"
    "function setup() { shader = QV_initShader('tags'); QV_initParam('gain', QV_Type.FLOAT, 'Gain'); }\n"
    "function number(handle) { return handle % 16777216; }\n"
    "function preRender(w, h) { QV_setOutputExtent(w, h + number(QV_getSequenceRT())); }\n"
    "function draw() {\n"
    "  QV_setShaderParamVal(shader, 'tags', [number(QV_getSequenceRT()), number(QV_getSequenceTexture())]);\n"
    "  QV_renderShader(shader, QV_getSequenceRT(), true);\n"
    "}\n";

// Widen16(16384) = 32768 and Widen16(16385) = 32768. Narrow16(32768) = 16384 and Narrow16(65534) =
// 32768. So 16385 is the one host value a round trip changes.
uint16_t Widen16(uint16_t v) { return uint16_t(v > 16384 ? 2 * (v - 1) : 2 * v); }
uint16_t Narrow16(uint16_t v) { return uint16_t(v > 0x8000 ? (v >> 1) + 1 : v >> 1); }

std::vector<double> Channels(const World& world) {
  const std::vector<uint8_t> bytes = world.pixels();
  std::vector<double> out;
  // A depth of 8 gives 1 byte, 16 gives 2, and anything else is read as 4-byte floats. A trailing
  // partial value is skipped by the loop bound.
  const size_t size = size_t(world.bitsPerChannel() / 8);
  for (size_t i = 0; i + size <= bytes.size(); i += size) {
    if (size == 1) {
      out.push_back(bytes[i]);
    } else if (size == 2) {
      uint16_t v;
      std::memcpy(&v, &bytes[i], 2);
      out.push_back(v);
    } else {
      float v;
      std::memcpy(&v, &bytes[i], 4);
      out.push_back(v);
    }
  }
  return out;
}

std::unique_ptr<World> PatternWorld(A_long width, A_long height, int bpc, A_long padding) {
  auto world = std::make_unique<World>(width, height, bpc, padding);
  std::vector<uint8_t> bytes;
  for (A_long y = 0; y < height; ++y)
    for (A_long x = 0; x < width; ++x)
      for (int c = 0; c < 4; ++c) {
        // A fraction in 0..1 that differs in every channel of every pixel.
        const unsigned k = unsigned(37 * y + 11 * x + 5 * c + 3) % 97;
        const double f = k / 96.0;
        if (bpc == 8) {
          bytes.push_back(uint8_t(f * 255.0 + 0.5));
        } else if (bpc == 16) {
          // Both halves of the host range, 16385 (the one value the round trip moves) left out.
          uint16_t v = uint16_t(f * 32768.0 + 0.5);
          if (v == 16385) v = 16386;
          // Low byte first.
          bytes.push_back(uint8_t(v & 0xFF));
          bytes.push_back(uint8_t(v >> 8));
        } else {
          const float v = float(f);
          uint8_t b[4];
          std::memcpy(b, &v, 4);
          bytes.insert(bytes.end(), b, b + 4);
        }
      }
  world->setPixels(bytes);
  return world;
}

Instance& HostTest::SetUpEffect(const std::string& script, const std::vector<ArchiveMember>& shaders,
                                HostOptions options, const std::string& config) {
  // The script and config are added after the caller's shaders, as fx.js and config.xml.
  std::vector<ArchiveMember> members = shaders;
  members.push_back(Member("fx.js", script));
  members.push_back(Member("config.xml", config));
  Host& h = Start(Plugin(members), options);
  EXPECT_EQ(h.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(h.paramsSetup(), PF_Err_NONE);
  // EXPECT rather than ASSERT, so a failing step still lets the later ones run. sequenceSetup
  // fills the fixture's `instance`, whose reference is returned.
  EXPECT_EQ(h.sequenceSetup(instance), PF_Err_NONE);
  return instance;
}

void HostTest::TearDown() {
  // host is null when Start was never reached or threw, so there is nothing to check.
  if (host && expectNoViolations) {
    for (const std::string& problem : host->violations()) ADD_FAILURE() << "violation: " << problem;
  }
  host.reset();
}

std::string HostTest::PluginWithArchive(const std::optional<std::vector<uint8_t>>& archive) {
  // The counter gives plugin1, plugin2 and so on, so every plug-in of a test gets its own folder.
  return WritePluginArchive(dir.path() / ("plugin" + std::to_string(++plugins)), archive);
}

std::string HostTest::Plugin(const std::vector<ArchiveMember>& members) {
  return PluginWithArchive(WriteArchive(members));
}

std::string HostTest::ScriptPlugin(const std::string& script, const std::string& config) {
  return Plugin({Member("fx.js", script), Member("config.xml", config)});
}

Host& HostTest::Start(const std::string& plugin, HostOptions options) {
  std::string error;
  module = hostsim::Module::Load(plugin, error);
  // A failed load throws with the loader's message and leaves host as it was.
  if (!module) throw std::runtime_error(error);
  host = std::make_unique<Host>(*module, options);
  return *host;
}

Host& HostTest::StartScript(const std::string& script, HostOptions options, const std::string& config) {
  return Start(ScriptPlugin(script, config), options);
}

Host& HostTest::SetUpScript(const std::string& script, HostOptions options, const std::string& config) {
  Host& h = StartScript(script, options, config);
  EXPECT_EQ(h.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(h.paramsSetup(), PF_Err_NONE);
  return h;
}

void HostTest::ExpectArchiveFoundThrough(const std::vector<A_long>& selectors, HostOptions options) {
  StartScript(GainScript, options);
  ASSERT_EQ(host->globalSetup(), PF_Err_NONE);
  // ASSERT above stops the test before records are read after a failed set-up. at(0) throws,
  // failing the test, when nothing was registered.
  const hostsim::Records r = host->records();
  EXPECT_EQ(r.platformData, selectors);
  EXPECT_EQ(r.registrations.at(0).name, "Zarvel Test");
  EXPECT_EQ(r.version, 0x00090600u);
}

bool HostTest::EntryLockFree() {
  // The promise is shared with the thread, so it stays valid for a detached thread that finishes
  // after this returns.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Host* h = host.get();
  std::thread sender([h, done] {
    h->send(PF_Cmd_GLOBAL_SETDOWN);
    done->set_value();
  });
  // Should the lock be held for good, the thread is detached and the test fails instead of
  // hanging; one that got through is joined, its thread-local objects gone with it.
  const bool through = finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  through ? sender.join() : sender.detach();
  return through;
}

int ListWriter::WriteList(const std::string& config, const fs::path& list, uint32_t code, std::string& output) {
  // Every call rewrites the same config.xml in the fixture's folder.
  const fs::path file = dir.path() / "config.xml";
  WriteFile(file, Bytes(config));
  return RunCommand(std::string(VELMORA_PIPL_TOOL) + " " + file.string() + " --code " + hostsim::FourCCText(code) +
                        " -o " + list.string(),
                    output);
}

std::string RefusedPlugins::PluginWithList(const std::optional<std::vector<uint8_t>>& list) {
  // The list is replaced after the plug-in is written, so the script never matters to the refusal.
  const std::string plugin = ScriptPlugin("function setup() {}");
  SetPropertyList(plugin, list);
  return plugin;
}

bool CallerContextKept(const GLTestContext* caller) {
  void* now = CurrentGLContext();
  // With no caller context, success means no context is current afterwards.
  if (!caller) return now == nullptr;
  return now == caller->context() || now == ContextAfterFrameRelease(*caller);
}

}  // namespace velmora::test
