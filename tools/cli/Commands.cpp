/*
 * Holds the table of the command line's subcommands, with each one's usage line, one-line summary
 * and help text, together with the helpers every subcommand shares. FindCommand looks a command up
 * by name in the table, PrintUsage prints its usage and help, Fail writes an error in one shape
 * and hands back the exit code to return, and CommandFailure turns a failed host call into text
 * that includes the message the plug-in last asked the host to show. The table is built once on
 * first use and lives until the program ends, so the pointers FindCommand returns stay valid.
 */
#include "Command.h"

#include "HostSim.h"

#include <iostream>

namespace velmora::cli {

// A function-local static is initialised once, on the first call, in a thread-safe way; every
// entry holds only string literals and a function pointer, so nothing in the table needs freeing.
const std::vector<Command>& Commands() {
  // PrintUsage prints usage after the name, then summary with a full stop added, then help as it
  // stands; each summary is therefore written without a final stop, and each help text ends with
  // its own newline.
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
       "PLUGIN is a macOS plug-in bundle (a folder such as Zarvel.plugin) or a Windows module (a file\n"
       "such as AEVelmora2.aex), a path relative to the working folder. The host of our own loads it\n"
       "as the host of its system does, sends GLOBAL_SETUP, ABOUT and PARAMS_SETUP as the host would,\n"
       "and prints what the plug-in reports. A path that is no plug-in, a module without\n"
       "EntryPointFunc, a failing set-up (with the message the plug-in gives: its archive, its\n"
       "configuration, its script or its shaders) or a plug-in that breaks the effect interface ends\n"
       "with a message and exit status 1.\n"
       "\n"
       "  --host ae|premiere  the host to play (default ae: After Effects)\n",
       &RunInfo},
      {"render",
       "PLUGIN --in IMAGE --out IMAGE [--param NAME=VALUE]... [--layer NAME=IMAGE]...\n"
       "       [--time SECONDS | --frames A..B [--fps N]] [--bpc 8|16|32] [--host ae|premiere] [--smart]",
       "render frames of a plug-in over an image, as a host would",
       "The host of our own loads PLUGIN, sets up the effect and one instance of it, and renders\n"
       "the input image through it: FRAME_SETUP, RENDER and FRAME_SETDOWN, or SMART_PRE_RENDER and\n"
       "SMART_RENDER with --smart. The output world is written as an image of the format its\n"
       "name gives (PNG, JPEG, TIFF, EXR, HDR); 16-bit PNG and TIFF and float TIFF and EXR keep\n"
       "the depth. Alpha is read and written as stored (straight, never premultiplied). Each\n"
       "file is written whole under a hidden temporary name and then renamed into place; frames\n"
       "are written on threads of their own while the next ones render. An output that is a\n"
       "symbolic link stays one (the file it points to is replaced), a file replaced keeps its\n"
       "permissions, and a hard link to it is not kept (the new file takes the name alone).\n"
       "SIGINT, SIGTERM and SIGHUP remove the files being written, keep those complete and end\n"
       "the run.\n"
       "\n"
       "  --in IMAGE          the layer the effect is applied to\n"
       "  --out IMAGE         where to write the output; each run of # in the file name becomes\n"
       "                      the frame number, zero-padded to the run's length\n"
       "  --param NAME=VALUE  a parameter by the name the host shows: a number (slider, angle\n"
       "                      in degrees), on or off (check box), an entry or its number\n"
       "                      (pop-up), R,G,B[,A] from 0 to 255 or #RRGGBB[AA] (colour), X,Y\n"
       "                      (point), X,Y,Z (3D point)\n"
       "  --layer NAME=IMAGE  a layer parameter from an image file\n"
       "  --time SECONDS      the time of the one frame (default 0)\n"
       "  --frames A..B      frames A to B, one file each\n"
       "  --fps N             frame rate of --frames: 24, 29.97, 30000/1001 (default 30)\n"
       "  --bpc 8|16|32       bits per channel of the worlds (default 8)\n"
       "  --host ae|premiere  the host to play (default ae: After Effects)\n"
       "  --smart             the SmartFX path of After Effects\n"
       "\n"
       "Unknown parameter names, values of the wrong kind, unreadable images (any error or warning\n"
       "of the decoder, a file cut short among them), an output no image format or folder takes\n"
       "(checked before rendering), a depth or path the effect does not declare and an output\n"
       "beyond the host's 30000 pixels a side end with a message and exit status 1 (2 for a\n"
       "malformed command line). So does an effect that fails, with the message the plug-in gives\n"
       "(its archive, configuration, script or shaders, or a frame beyond what the engine\n"
       "renders), and a frame whose file cannot be written (a full disk, a file-size limit),\n"
       "with the system's reason: no file is written for a frame that failed. Once a frame\n"
       "fails, no later frame is rendered or begins to be written; the frames before it are\n"
       "still written, and later ones already being written are finished and kept. Every frame\n"
       "of the range not written is then named with its reason, and the last line counts only\n"
       "the files written. Ranges of frames show their progress on a terminal.\n",
       &RunRender},
  };
  // The reference stays valid for the program's whole run.
  return commands;
}

// A linear, case-sensitive, exact match on the name; an unknown name gives null, which callers
// must check unless the name comes from the table itself.
const Command* FindCommand(const std::string& name) {
  for (const Command& command : Commands())
    if (name == command.name) return &command;
  return nullptr;
}

// Writes to stderr and returns code unchanged, so a subcommand can end with return Fail(...).
int Fail(const char* command, const std::string& message, int code) {
  std::cerr << "velmora " << command << ": error: " << message << "\n";
  // Only usage errors add the hint to read the command's help; ordinary failures (code 1) print
  // the error line alone.
  if (code == UsageError) std::cerr << "Try 'velmora " << command << " --help'.\n";
  return code;
}

// For example, err naming an out-of-memory error with shownBefore 2 and three messages recorded
// gives "GLOBAL_SETUP failed with <that name>: <third message>"; with no new messages it ends at
// the error name.
std::string CommandFailure(const hostsim::Host& host, const char* command, int err, size_t shownBefore) {
  std::string text = std::string(command) + " failed with " + hostsim::ErrorName(err);
  // Only the last message is added, even when the plug-in asked for several since shownBefore.
  const std::vector<std::string> shown = host.records().messages;
  if (shown.size() > shownBefore) text += ": " + shown.back();
  return text;
}

// With full false only the usage line is printed, for a short reminder; with full true the summary
// and help follow after a blank line.
void PrintUsage(const Command& command, bool full) {
  std::cout << "usage: velmora " << command.name << " " << command.usage << "\n";
  if (full) std::cout << "\n" << command.summary << ".\n\n" << command.help;
}

}  // namespace velmora::cli
