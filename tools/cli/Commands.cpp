#include "Command.h"

#include <iostream>

namespace velmora::cli {

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"pack", "DIR -o FILE [-v]", "pack a folder of effect files into the scrambled archive (blob.dat)",
       "Every file under DIR becomes a member of the archive under its file name alone: the\n"
       "plug-in looks members up by name, so files in subfolders are stored at the top level.\n"
       "Two files whose names differ only in letter case, names with a backslash and names that\n"
       "are not UTF-8 are refused. Hidden files and folders (names starting with \".\") are left\n"
       "out. The folders of FILE are created; FILE is replaced only once the archive is complete.\n"
       "\n"
       "  -o, --output FILE  where to write the archive\n"
       "  -v, --verbose      list every member and the file it comes from\n",
       &RunPack},
      {"info", "PLUGIN [--host ae|premiere]", "load a plug-in and print its version, flags, About text and parameters",
       "PLUGIN is a plug-in bundle (a folder such as Zarvel.plugin) or a module file. The host of our\n"
       "own loads it, sends GLOBAL_SETUP, ABOUT and PARAMS_SETUP as the host would, and prints what\n"
       "the plug-in reports. A path that is no plug-in, a module without EntryPointFunc, a failing\n"
       "set-up or a plug-in that breaks the effect interface ends with a message and exit status 1.\n"
       "\n"
       "  --host ae|premiere  the host to play (default ae: After Effects)\n",
       &RunInfo},
  };
  return commands;
}

const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands())
    if (name == command.name) return &command;
  return nullptr;
}

int Fail(const char* command, const std::string& message, int code) {
  std::cerr << "velmora " << command << ": error: " << message << "\n";
  if (code == UsageError) std::cerr << "Try 'velmora " << command << " --help'.\n";
  return code;
}

void PrintUsage(const Command& command, bool full) {
  std::cout << "usage: velmora " << command.name << " " << command.usage << "\n";
  if (full) std::cout << "\n" << command.summary << ".\n\n" << command.help;
}

}  // namespace velmora::cli
