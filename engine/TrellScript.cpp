#include "TrellScript.h"

#include <utility>

namespace {

// Fifty lines, each ending in a newline, so that the effect script begins on line 51 and the
// line numbers of its errors are offset by a fixed amount.
constexpr char Prelude[] =
    "\n"
    "\n"
    "var QV_Type = { UNKNOWN:0, FLOAT:1, POINT:2, COLOR:3, LAYER:4, POINT2D:5, TEXTURE:6, PATH:7, BOOL:8, "
    "POPUP:9, GROUP_START:10, GROUP_END:11, ANGLE:12};\n"
    "\n"
    "var QV_GL = {\n"
    "  RED:                    0x1903,\n"
    "  GREEN:                  0x1904,\n"
    "  BLUE:                   0x1905,\n"
    "  ALPHA:                  0x1906,\n"
    "\n"
    "  NEAREST:                0x2600,\n"
    "  LINEAR:                 0x2601,\n"
    "  NEAREST_MIPMAP_NEAREST: 0x2700,\n"
    "  LINEAR_MIPMAP_NEAREST:  0x2701,\n"
    "  NEAREST_MIPMAP_LINEAR:  0x2702,\n"
    "  LINEAR_MIPMAP_LINEAR:   0x2703,\n"
    "\n"
    "  TEXTURE_MAG_FILTER:     0x2800,\n"
    "  TEXTURE_MIN_FILTER:     0x2801,\n"
    "  TEXTURE_WRAP_S:         0x2802,\n"
    "  TEXTURE_WRAP_T:         0x2803,\n"
    "  CLAMP:                  0x2900,\n"
    "  REPEAT:                 0x2901,\n"
    "\n"
    "  CLAMP_TO_EDGE:          0x812F,\n"
    "  CLAMP_TO_BORDER:        0x812D,\n"
    "  MIRRORED_REPEAT:        0x8370,\n"
    "\n"
    "  TEXTURE_MIN_LOD:        0x813A,\n"
    "  TEXTURE_MAX_LOD:        0x813B,\n"
    "  TEXTURE_BASE_LEVEL:     0x813C,\n"
    "  TEXTURE_MAX_LEVEL:      0x813D,\n"
    "\n"
    "  TEXTURE_LOD_BIAS:       0x8501,\n"
    "\n"
    "/* ------------------------- GL_ARB_texture_swizzle ------------------------ */\n"
    "  TEXTURE_SWIZZLE_R:      0x8E42,\n"
    "  TEXTURE_SWIZZLE_G:      0x8E43,\n"
    "  TEXTURE_SWIZZLE_B:      0x8E44,\n"
    "  TEXTURE_SWIZZLE_A:      0x8E45\n"
    "};\n"
    "\n"
    "var QV_ParamFlags = {\n"
    "  NONE:               0,\n"
    "\n"
    "  ScaleByWidth:       8,\n"
    "  ScaleByHeight:      16,\n"
    "  RemoveScale:        32\n"
    "};\n"
    "\n";

constexpr int CountLines(const char* text) {
  int lines = 0;
  for (; *text; ++text) lines += *text == '\n';
  return lines;
}
static_assert(CountLines(Prelude) == TrellScriptLineOffset);

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The replacement holds no dot, so one left-to-right pass equals restarting from the beginning
  // after every replacement; the result is built anew, so a long script costs linear time.
  std::string out;
  out.reserve(text.size());
  std::string::size_type copied = 0;
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, copied)) {
    out.append(text, copied, at - copied);
    out += to;
    copied = at + from.size();
  }
  out.append(text, copied);
  text = std::move(out);
}

}  // namespace

std::string TrellScript(const std::string& script) {
  std::string text = Prelude;
  text += script;
  text += "\nsetup();\n";

  // Only the first "import Q;" is the script's header line; a later one is left to fail.
  static const std::string importLine = "import Q;";
  if (auto at = text.find(importLine); at != std::string::npos) {
    text[at] = ' ';
    text.erase(at + 1, importLine.size() - 1);
  }

  ReplaceAll(text, "Q.V.", "QV_");

  if (text.find("preRender") == std::string::npos) text += "function preRender(w,h) {};";
  if (text.find("updateUIFlags") == std::string::npos) text += "function updateUIFlags() {};";
  return text;
}
