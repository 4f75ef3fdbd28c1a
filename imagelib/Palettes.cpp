/*
 * Holds the hardware palettes as Pixel32 tables in alpha, red, green, blue order and hands them
 * out by HWPalette value. Two tables are built from constants through Rgb. The rest start zero and
 * are filled from byte tables by a conversion that runs once, on the first GetPalette call.
 * GetPaletteLen reads only the lengths and does not trigger that conversion, so table contents
 * must be read through a pointer from GetPalette. Values 0 and above 13 give null and 0.
 */
#include "imagelib/Palettes.h"

#include <cstddef>

#include "imagelib/FloatEnvironment.h"

namespace ImageLib {

namespace {

// Alpha is always 1.0. A lane of 255 gives exactly 1.0, and 0 gives exactly 0.
constexpr Pixel32 Rgb(int r, int g, int b) {
  // Exactly byte / 255, one correctly rounded division per lane.
  return Pixel32{1.0f, float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f};
}

}  // namespace

// Constant-initialised through Rgb, so these two are ready before any conversion. Entries 9..15 of
// s_4bit repeat entries 1..7 of s_3bit.
Pixel32 s_3bit[8] = {
    Rgb(0, 0, 0),     Rgb(0, 39, 251),   Rgb(0, 249, 44),   Rgb(0, 252, 254),
    Rgb(255, 48, 22), Rgb(255, 63, 252), Rgb(255, 253, 51), Rgb(255, 255, 255),
};

Pixel32 s_4bit[16] = {
    Rgb(0, 0, 0),      Rgb(0, 18, 144),    Rgb(0, 143, 21),    Rgb(0, 144, 146),   Rgb(155, 23, 8), Rgb(154, 32, 145),
    Rgb(148, 145, 25), Rgb(184, 184, 184), Rgb(104, 104, 104), Rgb(0, 39, 251),    Rgb(0, 249, 44), Rgb(0, 252, 254),
    Rgb(255, 48, 22),  Rgb(255, 63, 252),  Rgb(255, 253, 51),  Rgb(255, 255, 255),
};

// All zero until ConvertByteTables fills them.
Pixel32 s_AppleII[16], s_Vic20[16], s_C64[16], s_EGA[16], s_MSX[16];
Pixel32 s_CGA4P1L[4], s_CGA4P1H[4], s_CGA4P2L[4], s_CGA4P2H[4], s_CGA5L[4], s_CGA5H[4];

// Alpha, red, green, blue.
const std::uint8_t s_AppleII_8[16][4] = {
    {255, 0, 0, 0},    {255, 114, 38, 64},   {255, 64, 51, 127},   {255, 228, 52, 254},
    {255, 14, 89, 64}, {255, 204, 204, 204}, {255, 27, 154, 254},  {255, 191, 179, 255},
    {255, 64, 76, 0},  {255, 228, 101, 1},   {255, 204, 204, 204}, {255, 241, 166, 191},
    {255, 27, 203, 1}, {255, 191, 204, 128}, {255, 141, 217, 191}, {255, 255, 255, 255},
};
const std::uint8_t s_Vic20_8[16][4] = {
    {255, 0, 0, 0},      {255, 255, 255, 255}, {255, 141, 62, 55},   {255, 114, 193, 200},
    {255, 128, 52, 139}, {255, 85, 160, 73},   {255, 64, 49, 141},   {255, 170, 185, 93},
    {255, 139, 84, 41},  {255, 213, 159, 116}, {255, 184, 105, 98},  {255, 135, 214, 221},
    {255, 170, 95, 182}, {255, 148, 224, 137}, {255, 128, 113, 204}, {255, 191, 206, 114},
};
const std::uint8_t s_C64_8[16][4] = {
    {255, 0, 0, 0},       {255, 255, 255, 255}, {255, 136, 57, 50},   {255, 103, 182, 189},
    {255, 139, 63, 150},  {255, 85, 160, 73},   {255, 64, 49, 141},   {255, 191, 206, 114},
    {255, 139, 84, 41},   {255, 87, 66, 0},     {255, 184, 105, 98},  {255, 80, 80, 80},
    {255, 120, 120, 120}, {255, 148, 224, 137}, {255, 120, 105, 196}, {255, 159, 159, 159},
};
// Has no Pixel32 table of its own: it is converted into s_EGA.
const std::uint8_t s_CGA_8[16][4] = {
    {255, 0, 0, 0},     {255, 0, 0, 170},    {255, 0, 170, 0},    {255, 0, 170, 170},
    {255, 170, 0, 0},   {255, 170, 0, 170},  {255, 170, 85, 0},   {255, 170, 170, 170},
    {255, 85, 85, 85},  {255, 85, 85, 255},  {255, 85, 255, 85},  {255, 85, 255, 255},
    {255, 255, 85, 85}, {255, 255, 85, 255}, {255, 255, 255, 85}, {255, 255, 255, 255},
};
const std::uint8_t s_MSX_8[16][4] = {
    {255, 0, 0, 0},      {255, 0, 0, 0},       {255, 62, 184, 73},   {255, 116, 208, 125},
    {255, 89, 85, 224},  {255, 128, 118, 241}, {255, 185, 94, 81},   {255, 101, 219, 239},
    {255, 219, 101, 89}, {255, 255, 137, 125}, {255, 204, 195, 94},  {255, 222, 208, 135},
    {255, 58, 162, 65},  {255, 183, 102, 181}, {255, 204, 204, 204}, {255, 255, 255, 255},
};
// s_CGA5L differs from s_CGA4P1L only in entry 2, and s_CGA5H from s_CGA4P1H likewise.
const std::uint8_t s_CGA4P1L_8[4][4] = {{255, 0, 0, 0}, {255, 0, 170, 170}, {255, 170, 0, 170}, {255, 170, 170, 170}};
const std::uint8_t s_CGA4P1H_8[4][4] = {{255, 0, 0, 0}, {255, 85, 255, 255}, {255, 255, 85, 255}, {255, 255, 255, 255}};
const std::uint8_t s_CGA4P2L_8[4][4] = {{255, 0, 0, 0}, {255, 0, 170, 0}, {255, 170, 0, 0}, {255, 170, 85, 0}};
const std::uint8_t s_CGA4P2H_8[4][4] = {{255, 0, 0, 0}, {255, 85, 255, 85}, {255, 255, 85, 85}, {255, 255, 255, 85}};
const std::uint8_t s_CGA5L_8[4][4] = {{255, 0, 0, 0}, {255, 0, 170, 170}, {255, 170, 0, 0}, {255, 170, 170, 170}};
const std::uint8_t s_CGA5H_8[4][4] = {{255, 0, 0, 0}, {255, 85, 255, 255}, {255, 255, 85, 85}, {255, 255, 255, 255}};

namespace {

// Pairs a table with its entry count, which GetPaletteLen returns.
struct PaletteEntry {
  Pixel32* table;
  std::uint32_t length;
};

// Indexed by HWPalette value.
const PaletteEntry s_Palettes[14] = {
    {nullptr, 0},   {s_3bit, 8},    {s_4bit, 16},   {s_AppleII, 16}, {s_Vic20, 16}, {s_C64, 16}, {s_CGA4P1L, 4},
    {s_CGA4P1H, 4}, {s_CGA4P2L, 4}, {s_CGA4P2H, 4}, {s_CGA5L, 4},    {s_CGA5H, 4},  {s_EGA, 16}, {s_MSX, 16},
};

template <std::size_t N>
void Convert(const std::uint8_t (&bytes)[N][4], Pixel32 (&out)[N]) {
  // byte / 255 as byte / 256 (exact) times the float nearest 256/255: one rounding, which may
  // differ from a true division by 255 in the last bit. The product, not the quotient, is the table's value.
  constexpr float k256over255 = static_cast<float>(256.0 / 255.0);
  for (std::size_t i = 0; i < N; ++i) {
    float lanes[4];
    // Dividing by 256 is exact, so only the multiply rounds. For byte 128, 0.5 times the constant
    // is an exact halving, giving the same float as 128 / 255. Other bytes may differ from the
    // true quotient in the last bit.
    for (int c = 0; c < 4; ++c) lanes[c] = (float(bytes[i][c]) / 256.0f) * k256over255;
    out[i] = Pixel32{lanes[0], lanes[1], lanes[2], lanes[3]};
  }
}

// Writes each zeroed table once from its bytes inside one FloatEnvironment scope. It returns true
// only so it can initialise the static in GetPalette.
bool ConvertByteTables() {
  FloatEnvironment env;
  Convert(s_AppleII_8, s_AppleII);
  Convert(s_Vic20_8, s_Vic20);
  Convert(s_C64_8, s_C64);
  Convert(s_CGA4P1L_8, s_CGA4P1L);
  Convert(s_CGA4P1H_8, s_CGA4P1H);
  Convert(s_CGA4P2L_8, s_CGA4P2L);
  Convert(s_CGA4P2H_8, s_CGA4P2H);
  Convert(s_CGA5L_8, s_CGA5L);
  Convert(s_CGA5H_8, s_CGA5H);
  // EGA takes the 16 entries of the CGA byte table.
  Convert(s_CGA_8, s_EGA);
  Convert(s_MSX_8, s_MSX);
  return true;
}

}  // namespace

const Pixel32* GetPalette(HWPalette palette) {
  // The one-time conversion runs under the language's thread-safe local-static rule rather than
  // an unguarded flag: same single conversion on the first call, and no race if two threads
  // ever ask at once.
  static const bool isFirstHitDone = ConvertByteTables();
  (void)isFirstHitDone;
  const auto n = static_cast<std::uint32_t>(palette);
  // Only 1..13 select a table. For example, value 14 or any larger value returns null rather than
  // reading past s_Palettes.
  return n >= 1 && n <= 13 ? s_Palettes[n].table : nullptr;
}

std::uint32_t GetPaletteLen(HWPalette palette) {
  const auto n = static_cast<std::uint32_t>(palette);
  // Returns the fixed length without converting anything, so it may be called before GetPalette.
  return n >= 1 && n <= 13 ? s_Palettes[n].length : 0;
}

}  // namespace ImageLib
