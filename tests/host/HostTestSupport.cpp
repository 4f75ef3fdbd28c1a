#include "HostTestSupport.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace velmora::test {

namespace fs = std::filesystem;

std::string ConfigXml(const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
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
std::string VelmoraTool() { return VELMORA_TOOL; }

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void HostTest::TearDown() {
  if (host && expectNoViolations) {
    for (const std::string& problem : host->violations()) ADD_FAILURE() << "violation: " << problem;
  }
  host.reset();
}

std::string HostTest::Bundle(const std::vector<ArchiveMember>& members) {
  const fs::path parent = dir.path() / ("bundle" + std::to_string(++bundles));
  const fs::path bundle = WriteBundle(parent, members);
  fs::create_directories(bundle / "Contents" / "MacOS");
  fs::create_symlink(fs::path(BuiltBundle()) / "Contents" / "MacOS" / "Zarvel", bundle / "Contents" / "MacOS" / "Zarvel");
  fs::create_symlink(fs::path(BuiltBundle()) / "Contents" / "Resources" / "Zarvel.rsrc",
                     bundle / "Contents" / "Resources" / "Zarvel.rsrc");
  return bundle.string();
}

std::string HostTest::ScriptBundle(const std::string& script, const std::string& config) {
  return Bundle({Member("fx.js", script), Member("config.xml", config)});
}

Host& HostTest::Start(const std::string& bundle, HostOptions options) {
  std::string error;
  module = hostsim::Module::Load(bundle, error);
  if (!module) throw std::runtime_error(error);
  host = std::make_unique<Host>(*module, options);
  return *host;
}

Host& HostTest::StartScript(const std::string& script, HostOptions options, const std::string& config) {
  return Start(ScriptBundle(script, config), options);
}

Host& HostTest::SetUpScript(const std::string& script, HostOptions options, const std::string& config) {
  Host& h = StartScript(script, options, config);
  EXPECT_EQ(h.globalSetup(), PF_Err_NONE);
  EXPECT_EQ(h.paramsSetup(), PF_Err_NONE);
  return h;
}

bool HostTest::EntryLockFree() {
  // A detached thread: should the lock be held for good, the test fails instead of hanging.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  Host* h = host.get();
  std::thread([h, done] {
    h->send(PF_Cmd_GLOBAL_SETDOWN);
    done->set_value();
  }).detach();
  return finished.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

}  // namespace velmora::test
