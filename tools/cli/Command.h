// The subcommands of the velmora command line. Each lives in a file of its own under cli/ and
// has one line in the table of Commands.cpp.
#pragma once

#include <string>
#include <vector>

namespace hostsim {
class Host;
}

namespace velmora::cli {

// Exit codes shared by every subcommand.
enum ExitCode { Success = 0, Failure = 1, UsageError = 2 };

struct Command {
  const char* name;
  const char* usage;    // the arguments after the command's name
  const char* summary;  // one line for the overview
  const char* help;     // the rest of the command's own help text
  int (*run)(const std::vector<std::string>& args);
};

const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);

// Messages in one shape: "velmora <command>: error: <text>" on stderr.
int Fail(const char* command, const std::string& message, int code = Failure);
void PrintUsage(const Command& command, bool full);

// "COMMAND failed with <error name>", and what the plug-in asked the host to show, when it asked
// since the host had shown `shownBefore` messages.
std::string CommandFailure(const hostsim::Host& host, const char* command, int err, size_t shownBefore);

int RunPack(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunRender(const std::vector<std::string>& args);

}  // namespace velmora::cli
