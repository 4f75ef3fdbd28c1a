#pragma once

// The host of our own with the Zarvel module the build made, in bundles of the test's own: the
// module binary with an archive packed from the members a test gives. Each test case runs in a
// process of its own, so every test loads a module that has never been set up.

#include "HostSim.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::test {

using hostsim::App;
using hostsim::Callback;
using hostsim::Fault;
using hostsim::Host;
using hostsim::HostOptions;
using hostsim::Instance;

inline ArchiveMember Member(std::string name, std::string_view text) { return {std::move(name), Bytes(text)}; }

// config.xml from key and value pairs, in order.
std::string ConfigXml(const std::vector<std::pair<std::string, std::string>>& keys);

// Version 1.2.0 stage 3, deep and float colour, smart render; About "Test", registered as "Zarvel Test".
std::string DefaultConfig();

// The bundle the build made, and the velmora tool.
std::string BuiltBundle();
std::string VelmoraTool();

// Runs a command line; its exit status, with standard output and error together in output.
int RunCommand(const std::string& command, std::string& output);

class HostTest : public ::testing::Test {
protected:
  void TearDown() override;

  // A bundle holding the built module and an archive of the members.
  std::string Bundle(const std::vector<ArchiveMember>& members);
  std::string ScriptBundle(const std::string& script, const std::string& config = DefaultConfig());

  // Loads the bundle into a new host; no command is sent yet.
  Host& Start(const std::string& bundle, HostOptions options = {});
  Host& StartScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());
  // As StartScript, then GLOBAL_SETUP and PARAMS_SETUP, both expected to succeed.
  Host& SetUpScript(const std::string& script, HostOptions options = {}, const std::string& config = DefaultConfig());

  // A command from another thread gets through the entry point in time: no command left the
  // entry lock held.
  bool EntryLockFree();

  // Whatever a test provoked, the plug-in must never break the interface; tests that provoke a
  // violation on purpose clear this.
  bool expectNoViolations = true;

  TempDir dir;
  std::unique_ptr<hostsim::Module> module;
  std::unique_ptr<Host> host;

private:
  int bundles = 0;
};

}  // namespace velmora::test
