// velmora render: renders frames of a plug-in over an input image exactly as a host would, with
// parameter values by name and layer parameters from image files, and writes each output world
// as an image file.
#include "Command.h"
#include "FrameWriter.h"
#include "HostSim.h"
#include "Images.h"
#include "Interruption.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

namespace velmora::cli {

namespace {

constexpr const char* Name = "render";

// A decimal or a fraction, exactly: num / den.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};

struct Assignment {
  std::string name;
  std::string value;
};

struct RenderOptions {
  std::string plugin, in, out;
  std::vector<Assignment> params, layers;
  std::optional<Rational> time;
  std::optional<std::pair<int64_t, int64_t>> frames;
  std::optional<Rational> fps;
  bool timeGiven = false;
  std::string timeText, framesText, fpsText = "30";  // as given, for messages
  int bpc = 8;
  hostsim::App app = hostsim::App::AfterEffects;
  bool smart = false;
};

// "1.5", "24", "29.97" or "30000/1001"; nothing for anything else or values too long to be exact.
std::optional<Rational> ParseRational(const std::string& text) {
  const size_t slash = text.find('/');
  if (slash != std::string::npos) {
    auto a = ParseRational(text.substr(0, slash)), b = ParseRational(text.substr(slash + 1));
    if (!a || !b || a->den != 1 || b->den != 1 || b->num == 0) return std::nullopt;
    return Rational{a->num, b->num};
  }
  Rational r;
  bool digits = false, point = false;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative || (!text.empty() && text[0] == '+')) i = 1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (r.num > 100000000000LL || (point && r.den > 100000000LL)) return std::nullopt;
    r.num = r.num * 10 + (c - '0');
    if (point) r.den *= 10;
  }
  if (!digits) return std::nullopt;
  if (negative) r.num = -r.num;
  return r;
}

std::optional<double> ParseNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The output name of a frame: every run of '#' in the file name becomes the frame number,
// padded with zeros to the run's length.
bool HasFrameRun(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return path.find('#', slash == std::string::npos ? 0 : slash + 1) != std::string::npos;
}

std::string FrameName(const std::string& path, int64_t frame) {
  const size_t slash = path.find_last_of('/');
  std::string out = path.substr(0, slash == std::string::npos ? 0 : slash + 1);
  const std::string name = path.substr(out.size());
  for (size_t i = 0; i < name.size();) {
    if (name[i] != '#') {
      out += name[i++];
      continue;
    }
    size_t run = 0;
    while (i + run < name.size() && name[i + run] == '#') ++run;
    std::string number = std::to_string(frame);
    if (number.size() < run) number.insert(0, run - number.size(), '0');
    out += number;
    i += run;
  }
  return out;
}

std::optional<RenderOptions> Parse(const std::vector<std::string>& args, int& exitCode) {
  RenderOptions o;
  std::vector<std::string> positional;
  auto usage = [&](const std::string& message) {
    exitCode = Fail(Name, message, UsageError);
    return std::nullopt;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i], value;
    if (arg == "-h" || arg == "--help") {
      PrintUsage(*FindCommand(Name), true);
      exitCode = Success;
      return std::nullopt;
    }
    if (arg.rfind("-", 0) == 0) {
      const size_t equals = arg.find('=');
      const bool attached = equals != std::string::npos && arg.rfind("--", 0) == 0;
      if (attached) {
        value = arg.substr(equals + 1);
        arg = arg.substr(0, equals);
      }
      static const char* const valued[] = {"--in",     "--out", "--param", "--layer", "--time",
                                           "--frames", "--fps", "--bpc",   "--host"};
      const bool takesValue = std::find(std::begin(valued), std::end(valued), arg) != std::end(valued);
      if (arg == "--smart") {
        if (attached) return usage("--smart takes no value, not '" + value + "'");
      } else if (!takesValue) {
        return usage("unknown option " + arg);
      } else if (!attached) {
        if (i + 1 >= args.size()) return usage(arg + " needs a value");
        value = args[++i];
      }
    }
    if (arg == "--in") {
      o.in = value;
    } else if (arg == "--out") {
      o.out = value;
    } else if (arg == "--param" || arg == "--layer") {
      const size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0)
        return usage(arg + " takes NAME=" + (arg == "--param" ? "VALUE" : "IMAGE") + ", not '" + value + "'");
      (arg == "--param" ? o.params : o.layers).push_back({value.substr(0, equals), value.substr(equals + 1)});
    } else if (arg == "--time") {
      o.timeGiven = true;
      o.timeText = value;
      // Its upper end depends on the frame rate, which may come later: OutOfRange checks it.
      o.time = ParseRational(value);
    } else if (arg == "--frames") {
      const size_t dots = value.find("..");
      auto a = dots == std::string::npos ? std::nullopt : ParseRational(value.substr(0, dots));
      auto b = dots == std::string::npos ? std::nullopt : ParseRational(value.substr(dots + 2));
      if (!a || !b || a->den != 1 || b->den != 1 || a->num < 0 || b->num < a->num)
        return usage("--frames takes A..B, whole frame numbers with 0 <= A <= B, not '" + value + "'");
      o.framesText = value;
      o.frames = std::pair{a->num, b->num};
    } else if (arg == "--fps") {
      o.fpsText = value;
      o.fps = ParseRational(value);
      // The host's time scale is an unsigned and its time step a signed 32-bit number.
      if (!o.fps || o.fps->num <= 0 || o.fps->num > int64_t(std::numeric_limits<A_u_long>::max()) ||
          o.fps->den > int64_t(std::numeric_limits<A_long>::max()))
        return usage("--fps takes a frame rate from 1/2147483647 to 4294967295 (24, 29.97, 30000/1001), not '" + value +
                     "'");
    } else if (arg == "--bpc") {
      if (value != "8" && value != "16" && value != "32") return usage("--bpc takes 8, 16 or 32, not '" + value + "'");
      o.bpc = std::stoi(value);
    } else if (arg == "--host") {
      if (value == "ae")
        o.app = hostsim::App::AfterEffects;
      else if (value == "premiere")
        o.app = hostsim::App::Premiere;
      else
        return usage("--host takes ae or premiere, not '" + value + "'");
    } else if (arg == "--smart") {
      o.smart = true;
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 1) return usage(positional.empty() ? "no plug-in given" : "one plug-in at a time");
  o.plugin = positional[0];
  if (o.in.empty()) return usage("no input image (--in IMAGE)");
  if (o.out.empty()) return usage("no output image (--out IMAGE)");
  if (o.timeGiven && o.frames) return usage("--time and --frames exclude each other");
  if (o.smart && o.app == hostsim::App::Premiere) return usage("--smart is a path of After Effects (--host ae)");
  if (o.frames && o.frames->second > o.frames->first && !HasFrameRun(o.out))
    return usage("rendering frames " + std::to_string(o.frames->first) + ".." + std::to_string(o.frames->second) +
                 " needs a # run in --out for the frame number");
  return o;
}

// ---------------------------------------------------------------------------------------------
// Parameter values by name

// The value text for a parameter of the host's kind, set in the host; an error text otherwise.
std::string SetParam(hostsim::Host& host, PF_ParamIndex index, const hostsim::DeclaredParam& declared,
                     const std::string& text) {
  const PF_ParamDef def = *host.param(index);
  const std::string name = "'" + declared.name + "'";
  auto numbers = [&](size_t count) -> std::optional<std::vector<double>> {
    std::vector<double> values;
    for (const std::string& part : Split(text, ',')) {
      auto v = ParseNumber(part);
      if (!v) return std::nullopt;
      values.push_back(*v);
    }
    if (values.size() != count) return std::nullopt;
    return values;
  };
  switch (def.param_type) {
    case PF_Param_FLOAT_SLIDER: {
      auto v = ParseNumber(text);
      const PF_FloatSliderDef& fs = def.u.fs_d;
      if (!v || *v < fs.valid_min || *v > fs.valid_max) {
        std::ostringstream why;
        why << name << " takes a number from " << fs.valid_min << " to " << fs.valid_max << ", not '" << text << "'";
        return why.str();
      }
      host.setFloat(index, *v);
      return {};
    }
    case PF_Param_ANGLE: {
      auto v = ParseNumber(text);
      if (!v || std::fabs(*v) > 32767.0)
        return name + " takes an angle from -32767 to 32767 degrees, not '" + text + "'";
      host.setAngle(index, *v);
      return {};
    }
    case PF_Param_CHECKBOX: {
      const std::string v = Lower(text);
      if (v == "on" || v == "true" || v == "yes" || v == "1")
        host.setCheckbox(index, true);
      else if (v == "off" || v == "false" || v == "no" || v == "0")
        host.setCheckbox(index, false);
      else
        return name + " is a check box: on or off, not '" + text + "'";
      return {};
    }
    case PF_Param_POPUP: {
      const std::vector<std::string>& choices = declared.choices;
      for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == text || Lower(choices[i]) == Lower(text)) {
          host.setPopup(index, A_long(i + 1));
          return {};
        }
      auto v = ParseRational(text);
      if (v && v->den == 1 && v->num >= 1 && v->num <= int64_t(choices.size())) {
        host.setPopup(index, A_long(v->num));
        return {};
      }
      std::string list;
      for (size_t i = 0; i < choices.size(); ++i) list += (i ? ", " : "") + std::to_string(i + 1) + " " + choices[i];
      return name + " takes one of its entries (" + list + "), not '" + text + "'";
    }
    case PF_Param_COLOR: {
      std::vector<double> c;
      if (!text.empty() && text[0] == '#' && (text.size() == 7 || text.size() == 9) &&
          text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
        for (size_t i = 1; i < text.size(); i += 2) c.push_back(double(std::stoi(text.substr(i, 2), nullptr, 16)));
      } else if (auto rgba = numbers(4)) {
        c = *rgba;
      } else if (auto rgb = numbers(3)) {
        c = *rgb;
      }
      if (c.size() == 3) c.push_back(255.0);
      if (c.size() != 4 || std::any_of(c.begin(), c.end(), [](double v) { return v < 0.0 || v > 255.0; }))
        return name + " is a colour: R,G,B or R,G,B,A from 0 to 255, or #RRGGBB[AA], not '" + text + "'";
      host.setColor(index,
                    PF_PixelFloat{float(c[3] / 255.0), float(c[0] / 255.0), float(c[1] / 255.0), float(c[2] / 255.0)});
      return {};
    }
    case PF_Param_POINT: {
      auto v = numbers(2);
      if (!v || std::fabs((*v)[0]) > 32767.0 || std::fabs((*v)[1]) > 32767.0)
        return name + " is a point: X,Y in pixels, each from -32767 to 32767, not '" + text + "'";
      host.setPoint(index, (*v)[0], (*v)[1]);
      return {};
    }
    case PF_Param_POINT_3D: {
      auto v = numbers(3);
      if (!v) return name + " is a 3D point: X,Y,Z, not '" + text + "'";
      host.setPoint3D(index, (*v)[0], (*v)[1], (*v)[2]);
      return {};
    }
    case PF_Param_LAYER: return name + " is a layer: give it an image with --layer " + declared.name + "=IMAGE";
    default: return name + " has no value to set";
  }
}

// A parameter by its name as the host shows it: exactly, else with letter case ignored.
std::optional<size_t> FindDeclared(const std::vector<hostsim::DeclaredParam>& params, const std::string& name) {
  for (size_t i = 0; i < params.size(); ++i)
    if (params[i].name == name) return i;
  for (size_t i = 0; i < params.size(); ++i)
    if (Lower(params[i].name) == Lower(name)) return i;
  return std::nullopt;
}

std::string Known(const std::vector<hostsim::DeclaredParam>& params) {
  std::string names;
  for (const hostsim::DeclaredParam& p : params) {
    if (p.def.param_type == PF_Param_GROUP_START || p.def.param_type == PF_Param_GROUP_END) continue;
    names += (names.empty() ? "'" : ", '") + p.name + "'";
  }
  return names.empty() ? "it declares none" : "its parameters are " + names;
}

// ---------------------------------------------------------------------------------------------
// Times

// The in-data times of a frame: frame n at fps p/q is time n*q in units of 1/p seconds; a time
// of a/10^k seconds is a*p in units of 1/(p*10^k) seconds, one frame a step.
std::optional<hostsim::FrameSettings> TimeOf(const RenderOptions& o, int64_t frame) {
  const Rational fps = o.fps.value_or(Rational{30, 1});
  hostsim::FrameSettings settings;
  settings.smart = o.smart;
  int64_t time, step, scale;
  if (o.time) {
    time = o.time->num * fps.num;
    scale = o.time->den * fps.num;
    step = o.time->den * fps.den;
  } else {
    time = frame * fps.den;
    scale = fps.num;
    step = fps.den;
  }
  constexpr int64_t most = std::numeric_limits<A_long>::max();
  if (time > most || step > most || scale > int64_t(std::numeric_limits<A_u_long>::max())) return std::nullopt;
  settings.time = A_long(time);
  settings.timeStep = A_long(step);
  settings.timeScale = A_u_long(scale);
  return settings;
}

// Times the host's in-data cannot hold, with the range they can; empty when every frame fits.
std::string OutOfRange(const RenderOptions& o) {
  const Rational fps = o.fps.value_or(Rational{30, 1});
  constexpr int64_t most = std::numeric_limits<A_long>::max();
  if (o.timeGiven && (!o.time || o.time->num < 0 || !TimeOf(o, 0)))
    return "--time takes a number of seconds from 0 to " + std::to_string(most / fps.num) + " at " + o.fpsText +
           " frames a second (less with many decimals), not '" + o.timeText + "'";
  if (o.frames && !TimeOf(o, o.frames->second))
    return "--frames takes A..B, whole frame numbers with 0 <= A <= B <= " + std::to_string(most / fps.den) + " at " +
           o.fpsText + " frames a second, not '" + o.framesText + "'";
  return {};
}

// The first and last frame to render: the range given, the frame at the time given, or frame 0.
std::pair<int64_t, int64_t> FrameRange(const RenderOptions& o) {
  if (o.frames) return {o.frames->first, o.frames->second};
  if (!o.time) return {0, 0};
  const Rational fps = o.fps.value_or(Rational{30, 1});
  const int64_t frame = int64_t(std::llround(double(o.time->num) * fps.num / (double(o.time->den) * fps.den)));
  return {frame, frame};
}

// ---------------------------------------------------------------------------------------------
// What became of the frames

// Every frame of a range, once every frame handed to the writer has come back: the frames not
// written, each named with its reason, the lowest first; then the frames written, as they are on
// disk. Neighbouring frames that share what became of them are named together, as a span.
struct Account {
  Account(std::string pattern, int64_t first, int64_t end) : out(std::move(pattern)), next(first), last(end) {}

  std::string out;  // the output, with its # runs
  int64_t next;     // the first frame not rendered: after a failure, those from it to last are not written
  int64_t last;
  std::string renderFailure;  // the frame whose render failed (next - 1), and why
  std::vector<FrameWriter::Outcome> outcomes;

  // Reports the frames not written on standard error; true when there are none.
  bool reportFailures() const {
    const std::vector<Span> all = spans();
    bool failed = false;
    for (const Span& span : all) {
      const std::string frames =
          span.count() == 1 ? span.from
                            : "the " + std::to_string(span.count()) + " frames " + span.from + " to " + span.to;
      if (span.kind == Span::Failed) Fail(Name, "cannot write " + frames + ": " + span.reason);
      if (span.kind == Span::Dropped)
        Fail(Name, frames + (span.count() == 1 ? " is" : " are") + " not written: a range stops once a frame fails");
      if (span.kind == Span::RenderFailed) Fail(Name, span.reason);
      failed = failed || span.kind != Span::Written;
    }
    return !failed;
  }

  // The frames written, on standard output: "wrote NAME (W x H)", or their count and spans.
  void reportWritten() const {
    std::string list;
    int64_t count = 0;
    for (const Span& span : spans()) {
      if (span.kind != Span::Written) continue;
      list += (list.empty() ? "" : ", ") + span.from + (span.count() > 1 ? " to " + span.to : "");
      count += span.count();
    }
    if (count == 1) std::cout << "wrote " << list << "\n";
    if (count > 1) std::cout << "wrote " << count << " frames, " << list << "\n";
  }

private:
  struct Span {
    enum Kind { Written, Failed, Dropped, RenderFailed } kind;
    int64_t first, last;
    std::string from, to;  // the names of its first and last frames (with their sizes, when written)
    std::string reason;
    int64_t count() const { return last - first + 1; }
  };

  // The frames in order, neighbours that share their kind and reason together. The frames that a
  // failure left unrendered are not written, as are those the writer did not begin.
  std::vector<Span> spans() const {
    using Outcome = FrameWriter::Outcome;
    std::vector<Span> all;
    auto add = [&](Span span) {
      if (!all.empty() && all.back().kind == span.kind && all.back().reason == span.reason &&
          all.back().last + 1 == span.first) {
        all.back().last = span.last;
        all.back().to = span.to;
      } else {
        all.push_back(std::move(span));
      }
    };
    for (const Outcome& o : outcomes) {
      const Span::Kind kind = o.state == Outcome::Written  ? Span::Written
                              : o.state == Outcome::Failed ? Span::Failed
                                                           : Span::Dropped;
      const std::string name = kind == Span::Written
                                   ? o.name + " (" + std::to_string(o.width) + " x " + std::to_string(o.height) + ")"
                                   : o.name;
      add({kind, o.frame, o.frame, name, name, o.reason});
    }
    const bool writeFailed =
        std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& o) { return o.state != Outcome::Written; });
    if (!renderFailure.empty()) add({Span::RenderFailed, next - 1, next - 1, {}, {}, renderFailure});
    if (next <= last && (writeFailed || !renderFailure.empty()))
      add({Span::Dropped, next, last, FrameName(out, next), FrameName(out, last), {}});
    return all;
  }
};

}  // namespace

int RunRender(const std::vector<std::string>& args) {
  int exitCode = Success;
  std::optional<RenderOptions> parsed = Parse(args, exitCode);
  if (!parsed) return exitCode;
  const RenderOptions& o = *parsed;
  if (const std::string why = OutOfRange(o); !why.empty()) return Fail(Name, why, UsageError);
  // Before any other thread starts: the plug-in's, the GL driver's and the writers' threads must
  // leave the signals to it.
  Interruption interruption(Name);

  const auto [first, last] = FrameRange(o);

  // What can fail without rendering fails first: the output's format and folder (the same for
  // every frame), then the input; a missing file ends the run before the plug-in is loaded. A
  // layer's file is read, once, when the plug-in has a layer parameter of its name.
  std::string error;
  if (!hostsim::CheckImageOutput(FrameName(o.out, first), error)) return Fail(Name, error);
  std::unique_ptr<hostsim::World> input = hostsim::ReadImage(o.in, o.bpc, error);
  if (!input) return Fail(Name, error);
  std::vector<std::unique_ptr<hostsim::World>> layers;

  std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(o.plugin, error);
  if (!module) return Fail(Name, error);

  hostsim::HostOptions hostOptions;
  hostOptions.app = o.app;
  hostOptions.log = false;  // a long range must not grow the host's records
  int status = Success;
  std::vector<std::string> problems;
  Account account(o.out, first, last);
  {
    hostsim::Host host(*module, hostOptions);
    hostsim::Instance instance;
    auto step = [&](const char* command, auto send) {
      const size_t before = host.records().messages.size();
      const PF_Err err = send();
      if (err) status = Fail(Name, CommandFailure(host, command, err, before));
      return !err;
    };
    // A host applies no effect whose parameters it refused, though the plug-in reported success
    // (a group left open): no frame is rendered, and what the host found is told below.
    auto declared = [&] {
      const size_t refusals = host.violations().size();
      if (!step("PARAMS_SETUP", [&] { return host.paramsSetup(); })) return false;
      if (host.violations().size() == refusals) return true;
      status = Fail(Name, "PARAMS_SETUP: the host refused the effect's parameters; no frame is rendered");
      return false;
    };
    if (step("GLOBAL_SETUP", [&] { return host.globalSetup(); }) && declared() &&
        step("SEQUENCE_SETUP", [&] { return host.sequenceSetup(instance); })) {
      const std::vector<hostsim::DeclaredParam> declared = host.records().params;
      for (const Assignment& a : o.params) {
        auto found = FindDeclared(declared, a.name);
        if (!found) {
          status = Fail(Name, "the plug-in has no parameter named '" + a.name + "'; " + Known(declared));
          break;
        }
        const std::string why = SetParam(host, declared[*found].index, declared[*found], a.value);
        if (!why.empty()) {
          status = Fail(Name, why);
          break;
        }
      }
      for (size_t i = 0; status == Success && i < o.layers.size(); ++i) {
        auto found = FindDeclared(declared, o.layers[i].name);
        if (!found) {
          status = Fail(Name, "the plug-in has no parameter named '" + o.layers[i].name + "'; " + Known(declared));
        } else if (!host.param(declared[*found].index) ||
                   host.param(declared[*found].index)->param_type != PF_Param_LAYER) {
          status = Fail(Name, "'" + declared[*found].name + "' is no layer parameter: give its value with --param");
        } else {
          layers.push_back(hostsim::ReadImage(o.layers[i].value, o.bpc, error));
          if (!layers.back())
            status = Fail(Name, error);
          else
            host.setLayer(declared[*found].index, layers.back().get());
        }
      }

      // Frames render one after the other on this thread, the plug-in's, while the ones finished
      // are written on the writer's threads. Once a frame fails (its render or its file), no
      // later frame is rendered or begins to be written; the frames before it are still written.
      FrameWriter writer;
      const bool progress = last > first && isatty(STDERR_FILENO);
      size_t frameBytes = 0;  // the last frame's: the next one is taken to be as large
      for (int64_t frame = first; status == Success && frame <= last; ++frame) {
        if (!writer.reserve(frameBytes)) break;
        if (progress)
          std::cerr << "\rvelmora render: frame " << frame << " (" << frame - first + 1 << " of " << last - first + 1
                    << ")" << std::flush;
        hostsim::Frame render(host, instance, *input, *TimeOf(o, frame));
        if (render.run() != PF_Err_NONE) {
          account.renderFailure = "frame " + std::to_string(frame) + ": " + render.error;
          account.next = frame + 1;
          break;
        }
        frameBytes = FrameWriter::Bytes(*render.output);
        writer.add(frame, FrameName(o.out, frame), std::move(render.output));
        account.next = frame + 1;
      }
      writer.finish();
      account.outcomes = writer.outcomes();
      if (progress) std::cerr << "\n";
      if (!account.reportFailures() && status == Success) status = Failure;
    }
    problems = host.violations();
  }
  for (const std::string& problem : problems)
    std::cerr << "velmora render: the plug-in broke the interface: " << problem << "\n";
  if (!problems.empty() && status == Success) status = Failure;
  account.reportWritten();
  return status;
}

}  // namespace velmora::cli
