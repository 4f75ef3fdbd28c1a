// velmora info PLUGIN: loads a plug-in in the host of our own, runs its global and parameter
// set-up as After Effects (or Premiere Pro) would, and prints what it reports.
#include "Command.h"
#include "HostSim.h"

#include <algorithm>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <optional>
#include <sstream>

namespace velmora::cli {

namespace {

// Used both as the prefix of every error line and to find this command's own table entry for
// --help.
constexpr const char* Name = "info";

// app starts as the ae host, the default the help text promises.
struct InfoOptions {
  std::string plugin;
  hostsim::App app = hostsim::App::AfterEffects;
};

// Returns nullopt both after --help (exitCode Success) and after a usage error (exitCode
// UsageError, with the message already printed); the caller returns exitCode in both cases.
// Options may stand before or after the plug-in path.
std::optional<InfoOptions> parse(const std::vector<std::string>& args, int& exitCode) {
  InfoOptions options;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      // FindCommand is dereferenced unchecked because "info" is an entry of the table.
      PrintUsage(*FindCommand(Name), true);
      exitCode = Success;
      return std::nullopt;
    }
    if (arg == "--host" || arg.rfind("--host=", 0) == 0) {
      // "--host=premiere" is longer than 6, so the value is everything after the 7 characters of
      // "--host="; a bare "--host" takes the next argument, or "" when it is the last, which then
      // fails as "not ''".
      std::string value = arg.size() > 6 ? arg.substr(7) : (i + 1 < args.size() ? args[++i] : "");
      if (value == "ae") {
        options.app = hostsim::App::AfterEffects;
      } else if (value == "premiere") {
        options.app = hostsim::App::Premiere;
      } else {
        exitCode = Fail(Name, "--host takes ae or premiere, not '" + value + "'", UsageError);
        return std::nullopt;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      exitCode = Fail(Name, "unknown option " + arg, UsageError);
      return std::nullopt;
    } else {
      positional.push_back(arg);
    }
  }
  // Exactly one plug-in path is accepted; none and several get different messages.
  if (positional.size() != 1) {
    exitCode = Fail(Name, positional.empty() ? "no plug-in given" : "one plug-in at a time", UsageError);
    return std::nullopt;
  }
  options.plugin = positional[0];
  return options;
}

// Eight hex digits, zero-padded: 1024 gives "0x00000400"; setw only pads, so it never cuts digits.
std::string hex(uint32_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << std::setw(8) << std::setfill('0') << v;
  return out.str();
}

std::string number(double v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

// PF_Fixed is 16.16 fixed point: 65536 prints as 1, and 2949120 as 45.
std::string fixed(PF_Fixed v) { return number(v / 65536.0); }

struct FlagName {
  uint32_t bit;
  const char* name;
};

// Each named bit that is set is appended by name; any set bits that no table entry names follow as
// one hex value. For example, flags 0x5 with a table that names only 0x1 give "0x00000005 <name of
// 0x1> 0x00000004".
std::string flagNames(uint32_t flags, const std::vector<FlagName>& names) {
  std::string out = hex(flags);
  uint32_t known = 0;
  for (const FlagName& flag : names) {
    if (flags & flag.bit) out += " " + std::string(flag.name);
    // known collects every bit the table names, set or not, so only bits outside the table count
    // as unknown.
    known |= flag.bit;
  }
  if (flags & ~known) out += " " + hex(flags & ~known);
  return out;
}

std::string versionText(A_u_long v) {
  static const char* const stages[] = {"develop", "alpha", "beta", "release"};
  // The major version is split across two fields; the high bits are shifted above the low ones to
  // rebuild it.
  const unsigned major = ((v >> PF_VERS_VERS_SHIFT) & PF_VERS_VERS_BITS) |
                         (((v >> PF_VERS_VERS_HIGH_SHIFT) & PF_VERS_VERS_HIGH_BITS) << PF_VERS_VERS_LOW_SHIFT);
  std::ostringstream out;
  // The stage field is masked to two bits, so its index always falls within the four names.
  out << major << "." << ((v >> PF_VERS_SUBVERS_SHIFT) & PF_VERS_SUBVERS_BITS) << "."
      << ((v >> PF_VERS_BUGFIX_SHIFT) & PF_VERS_BUGFIX_BITS) << " " << stages[(v >> PF_VERS_STAGE_SHIFT) & 3]
      << " build " << (v & PF_VERS_BUILD_BITS) << " (" << hex(v) << ")";
  return out.str();
}

struct Described {
  const char* type;
  std::string range;
  std::string dephault;
};

Described describe(const hostsim::DeclaredParam& p) {
  const PF_ParamDefUnion& u = p.def.u;
  switch (p.def.param_type) {
    case PF_Param_LAYER:
      // A default of PF_LayerDefault_NONE prints "none"; any other value prints as a layer number.
      return {"layer", "", u.ld.dephault == PF_LayerDefault_NONE ? "none" : "layer " + std::to_string(u.ld.dephault)};
    case PF_Param_ANGLE: return {"angle", "", fixed(u.ad.dephault) + " degrees"};
    case PF_Param_CHECKBOX: return {"checkbox", "", u.bd.dephault ? "on" : "off"};
    case PF_Param_COLOR: {
      const PF_Pixel& c = u.cd.dephault;
      return {"color", "",
              "rgba(" + std::to_string(c.red) + ", " + std::to_string(c.green) + ", " + std::to_string(c.blue) + ", " +
                  std::to_string(c.alpha) + ")"};
    }
    case PF_Param_POINT: return {"point", "", "(" + fixed(u.td.x_dephault) + ", " + fixed(u.td.y_dephault) + ")"};
    // The choices are joined with '|'; the default is one-based, so 2 with choices {A, B} shows "2
    // (B)", and a default outside 1..count shows the number alone.
    case PF_Param_POPUP: {
      std::string choices;
      for (const std::string& choice : p.choices) choices += (choices.empty() ? "" : "|") + choice;
      const int d = u.pd.dephault;
      std::string shown = std::to_string(d);
      if (d >= 1 && size_t(d) <= p.choices.size()) shown += " (" + p.choices[size_t(d) - 1] + ")";
      return {"popup", choices, shown};
    }
    // Only the float slider fills the range column; every other type leaves it empty, and it
    // prints as "-".
    case PF_Param_FLOAT_SLIDER:
      return {"float slider", number(u.fs_d.valid_min) + " .. " + number(u.fs_d.valid_max),
              number(u.fs_d.dephault) + " (precision " + std::to_string(u.fs_d.precision) + ")"};
    case PF_Param_PATH: return {"path", "", ""};
    case PF_Param_GROUP_START: return {"group start", "", ""};
    case PF_Param_GROUP_END: return {"group end", "", ""};
    case PF_Param_POINT_3D: {
      const PF_Point3DDef& d = u.point3d_d;
      return {"3D point", "",
              "(" + number(d.x_dephault) + ", " + number(d.y_dephault) + ", " + number(d.z_dephault) + ")"};
    }
    // Types not listed print as "other" with empty range and default.
    default: return {"other", "", ""};
  }
}

void printParams(const hostsim::Records& records) {
  std::cout << "parameters  " << records.params.size() << " declared; host index 0 is the input layer\n";
  if (records.params.empty()) return;
  // Each column as wide as its longest entry and two blanks (and no narrower than it always
  // was), so that no entry runs into the next.
  std::vector<size_t> widths = {7, 4, 14, 33, 22, 0};
  std::vector<std::vector<std::string>> rows = {{"index", "id", "type", "label", "range / choices", "default"}};
  for (const hostsim::DeclaredParam& p : records.params) {
    const Described d = describe(p);
    rows.push_back({std::to_string(p.index), std::to_string(p.def.uu.id), d.type, "\"" + p.name + "\"",
                    d.range.empty() ? "-" : d.range, d.dephault.empty() ? "-" : d.dephault});
  }
  // The header row takes part as well, so no column is narrower than its title plus two blanks.
  for (const auto& row : rows)
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size() + 2);
  for (const auto& row : rows) {
    std::cout << "  " << std::left;
    // The last column is printed unpadded, so lines carry no trailing blanks.
    for (size_t c = 0; c + 1 < row.size(); ++c) std::cout << std::setw(int(widths[c])) << row[c];
    std::cout << row.back() << "\n";
  }
}

// Set bits that are not in these tables still show, as the hex remainder from flagNames.
const std::vector<FlagName> OutFlagNames = {{PF_OutFlag_KEEP_RESOURCE_OPEN, "KEEP_RESOURCE_OPEN"},
                                            {PF_OutFlag_NON_PARAM_VARY, "NON_PARAM_VARY"},
                                            {PF_OutFlag_CUSTOM_UI, "CUSTOM_UI"},
                                            {PF_OutFlag_DEEP_COLOR_AWARE, "DEEP_COLOR_AWARE"},
                                            {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "SEND_UPDATE_PARAMS_UI"}};
const std::vector<FlagName> OutFlag2Names = {
    {PF_OutFlag2_SUPPORTS_SMART_RENDER, "SUPPORTS_SMART_RENDER"},
    {PF_OutFlag2_FLOAT_COLOR_AWARE, "FLOAT_COLOR_AWARE"},
    {PF_OutFlag2_PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER, "PPRO_DO_NOT_CLONE_SEQUENCE_DATA_FOR_RENDER"}};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string versionPair(const uint16_t (&v)[2]) { return std::to_string(v[0]) + "." + std::to_string(v[1]); }

// One property of the list as the host read it.
std::string propertyValue(const hostsim::PropertyList& list, const hostsim::Property& p, uint32_t codeKey) {
  namespace pipl = hostsim::pipl;
  switch (p.key) {
    case pipl::Kind: return hostsim::FourCCText(list.kind) + (list.kind == pipl::KindEffect ? " (effect)" : "");
    case pipl::Name: return quoted(list.name);
    case pipl::Category: return quoted(list.category);
    case pipl::MatchName: return quoted(list.matchName);
    case pipl::CodeWin64:
    case pipl::CodeMacIntel64:
      if (p.key != codeKey) return "the entry point of another system";
      return quoted(list.entryPoint) + (p.key == pipl::CodeWin64 ? " (Windows x86-64 entry)" : " (macOS x86-64 entry)");
    case pipl::ListVersion: return versionPair(list.listVersion);
    case pipl::SpecVersion: return versionPair(list.specVersion);
    case pipl::Version: return versionText(list.version);
    case pipl::InfoFlags: return hex(list.infoFlags);
    case pipl::GlobalFlags: return flagNames(list.outFlags, OutFlagNames);
    case pipl::GlobalFlags2: return flagNames(list.outFlags2, OutFlag2Names);
    case pipl::AEFlags: return hex(list.aeFlags);
    default: return std::to_string(p.data.size()) + " bytes, not read";
  }
}

void printProperties(const hostsim::Module& module) {
  const hostsim::PropertyList& list = module.properties();
  const bool bundle = module.flavour() == hostsim::Module::Flavour::MacBundle;
  const uint32_t codeKey = bundle ? hostsim::pipl::CodeMacIntel64 : hostsim::pipl::CodeWin64;
  std::cout << "properties  " << list.properties.size() << ", from " << module.propertiesPath() << "\n";
  for (size_t i = 0; i < list.properties.size(); ++i) {
    const hostsim::Property& p = list.properties[i];
    // Properties are numbered from 1 in the order the list holds them.
    std::cout << "  " << std::right << std::setw(2) << i + 1 << "  " << hostsim::FourCCText(p.key) << "  "
              << propertyValue(list, p, codeKey) << "\n";
  }
}

// After Effects compares what GLOBAL_SETUP reports with what the list promised.
std::vector<std::string> disagreements(const hostsim::PropertyList& list, const hostsim::Records& setup) {
  std::vector<std::string> found;
  auto compare = [&](const char* key, uint32_t listed, uint32_t reported) {
    if (listed != reported)
      found.push_back(std::string("the property list's ") + key + " is " + hex(listed) + ", GLOBAL_SETUP reported " +
                      hex(reported));
  };
  compare("eVER", list.version, setup.version);
  compare("eGLO", list.outFlags, setup.outFlags);
  compare("eGL2", list.outFlags2, setup.outFlags2);
  return found;
}

}  // namespace

// Runs GLOBAL_SETUP, then ABOUT, then PARAMS_SETUP, in that order; a failing GLOBAL_SETUP skips
// the other two. The interface violations the host recorded are collected inside the block, and
// are printed on stderr only after the host has gone.
int RunInfo(const std::vector<std::string>& args) {
  int exitCode = Success;
  std::optional<InfoOptions> options = parse(args, exitCode);
  if (!options) return exitCode;

  std::string error;
  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(options->plugin, error);
  // A path that does not load ends here, with the loader's own message and status 1.
  if (!module) return Fail(Name, error);

  hostsim::HostOptions hostOptions;
  hostOptions.app = options->app;
  int status = Success;
  std::vector<std::string> problems;
  std::vector<std::string> mismatches;
  {
    hostsim::Host host(*module, hostOptions);
    const bool premiere = options->app == hostsim::App::Premiere;
    std::cout << "plug-in     " << module->path() << "\n";
    std::cout << "module      " << module->binaryPath()
              << (module->flavour() == hostsim::Module::Flavour::MacBundle ? " (macOS bundle)" : " (Windows module)")
              << "\n";
    printProperties(*module);
    std::cout << "host        " << (premiere ? "Premiere Pro" : "After Effects") << ", effect interface "
              << hostOptions.version.major << "." << hostOptions.version.minor << "\n";

    // What the plug-in asked the host to show comes with a command's failure.
    auto shown = [&host] { return host.records().messages.size(); };
    // The message count is taken before each call, so CommandFailure adds only what that call
    // asked to show.
    size_t before = shown();
    if (PF_Err err = host.globalSetup()) {
      status = Fail(Name, CommandFailure(host, "GLOBAL_SETUP", err, before));
    } else {
      // A copy of the records as GLOBAL_SETUP left them, since the later calls add to the host's
      // records.
      const hostsim::Records setup = host.records();
      std::string about;
      before = shown();
      // A failing ABOUT is only shown on its own line and leaves status as it was.
      const PF_Err aboutErr = host.about(&about);
      while (!about.empty() && about.back() == '\n') about.pop_back();
      std::cout << "version     " << versionText(setup.version) << "\n";
      std::cout << "out_flags   " << flagNames(setup.outFlags, OutFlagNames) << "\n";
      std::cout << "out_flags2  " << flagNames(setup.outFlags2, OutFlag2Names) << "\n";
      if (!premiere) mismatches = disagreements(module->properties(), setup);
      for (const hostsim::Registration& r : setup.registrations)
        std::cout << "registered  \"" << r.name << "\" as plug-in " << r.id << "\n";
      if (premiere) {
        std::cout << "formats    ";
        for (PrPixelFormat f : setup.pixelFormats) std::cout << " " << hex(uint32_t(f));
        std::cout << "\n";
      }
      std::cout << "about       "
                << (aboutErr        ? CommandFailure(host, "ABOUT", aboutErr, before)
                    : about.empty() ? "-"
                                    : about)
                << "\n";

      before = shown();
      // The parameters are printed even when PARAMS_SETUP fails, showing those declared before the
      // failure.
      if (PF_Err err = host.paramsSetup()) {
        printParams(host.records());
        status = Fail(Name, CommandFailure(host, "PARAMS_SETUP", err, before));
      } else {
        printParams(host.records());
      }
    }
    // The violations are read while the host still exists and cover every call made above.
    problems = host.violations();
  }
  for (const std::string& problem : problems)
    std::cerr << "velmora info: the plug-in broke the interface: " << problem << "\n";
  for (const std::string& mismatch : mismatches) std::cerr << "velmora info: " << mismatch << "\n";
  // Violations or mismatches turn a success into status 1; a status already set by a failing call
  // stays.
  if ((!problems.empty() || !mismatches.empty()) && status == Success) status = Failure;
  return status;
}

}  // namespace velmora::cli
