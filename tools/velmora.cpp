// velmora: the command line of the Velmora effect framework. Dispatches to the subcommands of
// cli/Commands.cpp.
#include "cli/Command.h"

#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

namespace {

void printOverview(std::ostream& out) {
  out << "usage: velmora <command> [arguments]\n\ncommands:\n";
  for (const velmora::cli::Command& command : velmora::cli::Commands()) {
    std::string name = command.name;
    out << "  " << name << std::string(name.size() < 10 ? 10 - name.size() : 1, ' ') << command.summary << "\n";
  }
  out << "\n'velmora <command> --help' describes a command.\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora::cli;
  if (argc < 2) {
    printOverview(std::cerr);
    return UsageError;
  }
  const std::string name = argv[1];
  if (name == "-h" || name == "--help" || name == "help") {
    if (argc > 2) {
      if (const Command* command = FindCommand(argv[2])) {
        PrintUsage(*command, true);
        return Success;
      }
    }
    printOverview(std::cout);
    return Success;
  }
  if (const Command* command = FindCommand(name)) {
    // A file that outgrows a file-size limit (ulimit -f) then fails to write, with "File too
    // large", as on a full disk, instead of ending the process by SIGXFSZ and leaving its
    // temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
      return command->run(args);
    } catch (const std::bad_alloc&) {
      // What ran out is told; the allocator's own name for it says nothing to a user.
      return Fail(command->name, "not enough memory");
    } catch (const std::exception& error) {
      return Fail(command->name, error.what());
    }
  }
  std::cerr << "velmora: unknown command '" << name << "'\n\n";
  printOverview(std::cerr);
  return UsageError;
}
