#pragma once

// The one UTF-8 conversion of the program, shared by the engine, the platform stand-ins and the
// tools. Decoding is strict: overlong forms, surrogates, values past U+10FFFF and cut sequences
// are refused, never guessed, so a name can only ever mean one file.

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

namespace ustl {

inline bool is_unicode_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Decodes UTF-8 into code points, one per element of Out (std::u32string, or std::wstring where
// wchar_t holds 32 bits). False, with out cleared, for anything that is not well-formed UTF-8.
template <class Out>
bool utf8_decode(std::string_view in, Out& out) {
  static_assert(sizeof(typename Out::value_type) >= 4, "code points need 32-bit elements");
  out.clear();
  static constexpr char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < in.size();) {
    auto b = static_cast<unsigned char>(in[i]);
    size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (!len || len > in.size() - i) {
      out.clear();
      return false;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
      auto n = static_cast<unsigned char>(in[i + k]);
      if ((n & 0xC0) != 0x80) {
        out.clear();
        return false;
      }
      c = (c << 6) | (n & 0x3F);
    }
    if (c < minimum[len] || !is_unicode_scalar(c)) {
      out.clear();
      return false;
    }
    out.push_back(static_cast<typename Out::value_type>(c));
    i += len;
  }
  return true;
}

inline bool utf8_valid(std::string_view in) {
  std::u32string ignored;
  return utf8_decode(in, ignored);
}

// Writes the UTF-8 form of a Unicode scalar into out, which has room for four bytes; returns the
// number of bytes written.
inline size_t utf8_put(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = char(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = char(0xC0 | (c >> 6));
    out[1] = char(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = char(0xE0 | (c >> 12));
    out[1] = char(0x80 | ((c >> 6) & 0x3F));
    out[2] = char(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (c >> 18));
  out[1] = char(0x80 | ((c >> 12) & 0x3F));
  out[2] = char(0x80 | ((c >> 6) & 0x3F));
  out[3] = char(0x80 | (c & 0x3F));
  return 4;
}

// Appends the UTF-8 form of one code point; false (nothing appended) for a value that is not a
// Unicode scalar.
inline bool utf8_append(std::string& out, char32_t c) {
  if (!is_unicode_scalar(c)) return false;
  char bytes[4];
  out.append(bytes, utf8_put(c, bytes));
  return true;
}

// Encodes code points (std::u32string_view or std::wstring_view with 32-bit wchar_t). False when
// one of them is not a Unicode scalar; with a replacement, that one becomes the replacement and
// the rest is still encoded (for texts that are shown, never for names that are looked up).
template <class CharT>
bool utf8_encode(std::basic_string_view<CharT> in, std::string& out, const char* replacement = nullptr) {
  static_assert(sizeof(CharT) >= 4, "code points need 32-bit elements");
  out.clear();
  bool ok = true;
  for (CharT ch : in) {
    if (utf8_append(out, static_cast<char32_t>(static_cast<std::make_unsigned_t<CharT>>(ch)))) continue;
    ok = false;
    if (!replacement) {
      out.clear();
      return false;
    }
    out += replacement;
  }
  return ok;
}

// JavaScript engines count text in UTF-16 units, and some (Duktape) hand a character past U+FFFF
// out as its two surrogates, each encoded on its own (CESU-8). Writes in to out, which has room
// for in.size() bytes, with every such pair joined into the one four-byte form, and returns the
// bytes written. Everything else, a lone surrogate included, is copied as it is, for utf8_decode
// to refuse.
inline size_t utf8_join_surrogates(std::string_view in, char* out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(in[i]); };
  // A high surrogate is ED A0..AF xx, a low one ED B0..BF xx; each carries ten bits.
  auto surrogate = [&](size_t i, unsigned char second) {
    return i + 3 <= in.size() && byte(i) == 0xED && (byte(i + 1) & 0xF0) == second && (byte(i + 2) & 0xC0) == 0x80;
  };
  auto bits = [&](size_t i) { return char32_t(byte(i + 1) & 0x0F) << 6 | char32_t(byte(i + 2) & 0x3F); };
  size_t written = 0;
  for (size_t i = 0; i < in.size();) {
    if (surrogate(i, 0xA0) && surrogate(i + 3, 0xB0)) {
      written += utf8_put(0x10000 + (bits(i) << 10) + bits(i + 3), out + written);
      i += 6;
    } else {
      out[written++] = in[i++];
    }
  }
  return written;
}

}  // namespace ustl
