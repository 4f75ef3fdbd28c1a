// velmora pack DIR -o FILE: a folder of effect files into the scrambled archive the plug-in
// opens. The plug-in finds a member by its file name alone, letter case ignored, and never
// inside a folder, so every file is stored at the top level under its base name.
#include "ArchiveWriter.h"
#include "Command.h"
#include "ustl/utf8.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <system_error>

namespace velmora::cli {

namespace {

namespace fs = std::filesystem;

constexpr const char* Name = "pack";

struct PackOptions {
  fs::path folder;
  fs::path output;
  bool verbose = false;
};

// The folder's files as they will be stored: member name and where the bytes come from.
struct Source {
  std::string member;
  fs::path path;
  std::string shown;  // the path relative to the folder, for messages
};

struct PackError {
  std::string message;
};

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The plug-in compares names with ASCII letter case folded.
std::string folded(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

// Returns the options, or an exit code when the arguments end the command early.
std::optional<PackOptions> parse(const std::vector<std::string>& args, int& exitCode) {
  PackOptions options;
  std::vector<std::string> positional;
  bool haveOutput = false;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positional.push_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "-h" || arg == "--help") {
      PrintUsage(*FindCommand(Name), true);
      exitCode = Success;
      return std::nullopt;
    } else if (arg == "-v" || arg == "--verbose") {
      options.verbose = true;
    } else if (arg == "-o" || arg == "--output" || arg.rfind("--output=", 0) == 0) {
      std::string value;
      if (arg.size() > 9 && arg[8] == '=') {
        value = arg.substr(9);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      } else {
        exitCode = Fail(Name, arg + " needs a file name", UsageError);
        return std::nullopt;
      }
      if (haveOutput) {
        exitCode = Fail(Name, "the output is given twice", UsageError);
        return std::nullopt;
      }
      if (value.empty()) {
        exitCode = Fail(Name, "the output file name is empty", UsageError);
        return std::nullopt;
      }
      options.output = value;
      haveOutput = true;
    } else {
      exitCode = Fail(Name, "unknown option " + arg, UsageError);
      return std::nullopt;
    }
  }
  if (positional.size() != 1) {
    exitCode = Fail(
        Name,
        positional.empty() ? "no folder to pack" : "one folder at a time, got " + std::to_string(positional.size()),
        UsageError);
    return std::nullopt;
  }
  if (!haveOutput) {
    exitCode = Fail(Name, "no output file: give it with -o FILE", UsageError);
    return std::nullopt;
  }
  options.folder = positional[0];
  return options;
}

bool hidden(const fs::path& path) {
  std::string name = path.filename().string();
  return !name.empty() && name[0] == '.';
}

std::vector<Source> collect(const PackOptions& options) {
  std::error_code error;
  fs::file_status status = fs::status(options.folder, error);
  if (!fs::exists(status)) throw PackError{"no such folder: " + quoted(options.folder)};
  if (!fs::is_directory(status)) throw PackError{quoted(options.folder) + " is not a folder"};

  // The archive may be written into the folder it packs; it is not a member of itself.
  const fs::path output = fs::weakly_canonical(fs::absolute(options.output), error);

  std::vector<Source> sources;
  auto walk = fs::recursive_directory_iterator(options.folder, fs::directory_options::follow_directory_symlink, error);
  if (error) throw PackError{"cannot read " + quoted(options.folder) + ": " + error.message()};
  for (auto it = fs::begin(walk); it != fs::end(walk); it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    if (hidden(path)) {
      if (it->is_directory(error)) it.disable_recursion_pending();
      continue;
    }
    fs::file_status entry = fs::status(path, error);
    if (error) throw PackError{"cannot read " + quoted(path) + ": " + error.message()};
    if (fs::is_directory(entry)) continue;
    std::string shown = fs::relative(path, options.folder, error).generic_string();
    if (shown.empty()) shown = path.generic_string();
    if (!fs::is_regular_file(entry)) throw PackError{quoted(path) + " is not a regular file"};
    std::error_code same;
    if (!output.empty() && fs::weakly_canonical(fs::absolute(path), same) == output) continue;
    sources.push_back({path.filename().string(), path, shown});
  }
  if (error) throw PackError{"cannot read " + quoted(options.folder) + ": " + error.message()};

  // A stable order whatever the directory listing says, so the same folder packs the same way.
  std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.shown < b.shown; });
  return sources;
}

void checkNames(const std::vector<Source>& sources, const fs::path& folder) {
  if (sources.empty()) throw PackError{quoted(folder) + " holds no files to pack"};
  std::map<std::string, const Source*> byName;
  for (const Source& source : sources) {
    if (!ustl::utf8_valid(source.member))
      throw PackError{"the name of " + source.shown + " is not UTF-8, so the plug-in could never ask for it"};
    if (source.member.find('\\') != std::string::npos)
      throw PackError{"the name of " + source.shown +
                      " holds a backslash, which the Windows plug-in reads as a folder separator"};
    auto [it, added] = byName.emplace(folded(source.member), &source);
    if (!added) {
      throw PackError{it->second->shown + " and " + source.shown +
                      " would be stored under the same name (the plug-in finds members by file name alone, "
                      "letter case ignored); rename one of them"};
    }
  }
}

std::vector<uint8_t> readAll(const Source& source) {
  std::ifstream in(source.path, std::ios::binary);
  std::vector<uint8_t> bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) throw PackError{"cannot read " + quoted(source.path)};
  return bytes;
}

// Writes beside the destination and renames, so a failed run never leaves half an archive.
void writeAtomically(const fs::path& output, const std::vector<uint8_t>& bytes) {
  std::error_code error;
  fs::file_status existing = fs::status(output, error);
  if (fs::is_directory(existing)) throw PackError{"the output " + quoted(output) + " is a folder"};
  // Renaming over a device or a pipe would replace it rather than write into it.
  if (fs::exists(existing) && !fs::is_regular_file(existing))
    throw PackError{"the output " + quoted(output) + " is not a regular file"};
  const fs::path parent = output.has_parent_path() ? output.parent_path() : fs::path(".");
  fs::create_directories(parent, error);
  if (error) throw PackError{"cannot create the folder " + quoted(parent) + ": " + error.message()};

  std::string pattern = (parent / (output.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw PackError{"cannot write into " + quoted(parent) + ": " + std::generic_category().message(errno)};
  const fs::path temporary = pattern;
  size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += size_t(n);
  }
  int writeError = written == bytes.size() ? 0 : errno;
  // mkstemp makes the file private; an archive is as readable as any other build output.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  if (::close(fd) != 0 && !writeError) writeError = errno;
  if (writeError) {
    fs::remove(temporary, error);
    throw PackError{"cannot write " + quoted(output) + ": " + std::generic_category().message(writeError)};
  }
  fs::rename(temporary, output, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw PackError{"cannot write " + quoted(output) + ": " + error.message()};
  }
}

}  // namespace

int RunPack(const std::vector<std::string>& args) {
  int exitCode = Success;
  std::optional<PackOptions> options = parse(args, exitCode);
  if (!options) return exitCode;
  try {
    std::vector<Source> sources = collect(*options);
    checkNames(sources, options->folder);

    std::vector<ArchiveMember> members;
    uint64_t total = 0;
    for (const Source& source : sources) {
      members.push_back({source.member, readAll(source)});
      total += members.back().bytes.size();
      if (options->verbose) std::cout << "  " << source.member << " <- " << source.shown << "\n";
    }
    std::vector<uint8_t> archive = WriteArchive(members);
    // The plug-in measures its archive in 32 bits.
    if (archive.size() > UINT32_MAX) throw PackError{"the archive would exceed 4 GiB, which the plug-in cannot read"};
    writeAtomically(options->output, archive);
    std::cout << "packed " << members.size() << (members.size() == 1 ? " file" : " files") << " (" << total
              << " bytes) from " << options->folder.string() << " into " << options->output.string() << " ("
              << archive.size() << " bytes)\n";
    return Success;
  } catch (const PackError& error) {
    return Fail(Name, error.message);
  } catch (const std::exception& error) {
    return Fail(Name, error.what());
  }
}

}  // namespace velmora::cli
