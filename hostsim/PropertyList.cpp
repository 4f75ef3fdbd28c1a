/*
 * Reads and writes the little-endian property list that describes an effect to a host: a 10-byte
 * header (a 16-bit 1, a 32-bit 0 and a 32-bit count), then properties, each a 16-byte header of
 * vendor, key, id and unpadded length followed by its data zero-filled to a multiple of 4.
 * ParsePropertyList first walks the bytes and checks framing, vendor, duplicate keys and padding.
 * It then hands each property to a Decoder that fills the typed fields, and finally checks the
 * required keys, the kind and the major list version. WritePropertyList builds the same layout
 * from EffectProperties with Put, one call per property.
 */
#include "PropertyList.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace hostsim {

namespace {

// The effect-list version hosts read, and the effect interface version the framework is written
// against.
constexpr uint16_t WrittenListVersion[2] = {2, 0};
constexpr uint16_t WrittenSpecVersion[2] = {13, 2};
// Reserved information every effect carries.
constexpr uint32_t WrittenAEFlags = 8;

// Rounds up to a multiple of 4: 0 stays 0, 1 gives 4, 5 gives 8, 8 stays 8.
size_t Padded(size_t n) { return (n + 3) / 4 * 4; }

// Little-endian; the caller must make sure two bytes are readable at p.
uint16_t Load16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Each byte is widened to uint32_t before shifting, so shifting the top byte by 24 cannot overflow
// a signed int.
uint32_t Load32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Low byte first, matching Load16.
void Store16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// Least significant byte first, matching Load32.
void Store32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(uint8_t(v >> shift));
}

// True for n == 0, so data that its value fills exactly has no trailing bytes to reject.
bool AllZero(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// The number is 1-based, as the parser counts properties in its messages.
std::string Describe(const Property& p, size_t number) {
  return "property " + std::to_string(number) + " (" + FourCCText(p.key) + ")";
}

// ---- Reading --------------------------------------------------------------------------------

// The typed values of the properties an effect list holds. Each reader refuses data of the wrong
// size or with bytes after its value that are not zero.
class Decoder {
public:
  // Holds references, so list and error must outlive the decoder; decoded values go straight into
  // list's fields.
  Decoder(PropertyList& list, uint32_t codeKey, std::string& error) : list(list), codeKey(codeKey), error(error) {}

  // where is set first so any fail() below names this property; a later property of the same key
  // would overwrite the field, but the parser rejects duplicate keys before decoding.
  bool decode(const Property& p, size_t number) {
    where = Describe(p, number);
    switch (p.key) {
      case pipl::Kind: return word(p, list.kind);
      case pipl::Name: return pascal(p, list.name);
      case pipl::Category: return pascal(p, list.category);
      case pipl::MatchName: return pascal(p, list.matchName);
      // Both platforms' entry names are checked, but only the one under the caller's codeKey
      // becomes the entry point, so a list naming both systems must hold two valid names.
      case pipl::CodeWin64:
      case pipl::CodeMacIntel64: {
        std::string entry;
        if (!terminated(p, entry)) return false;
        if (p.key == codeKey) list.entryPoint = entry;
        return true;
      }
      case pipl::ListVersion: return pair(p, list.listVersion);
      case pipl::SpecVersion: return pair(p, list.specVersion);
      case pipl::Version: return word(p, list.version);
      case pipl::GlobalFlags: return word(p, list.outFlags);
      case pipl::GlobalFlags2: return word(p, list.outFlags2);
      case pipl::AEFlags: return word(p, list.aeFlags);
      // Unlike the other numeric properties, the info flags hold exactly 2 bytes; the 2 padding
      // bytes after them were already checked to be zero by the parser.
      case pipl::InfoFlags:
        if (p.data.size() != 2) return fail("holds " + std::to_string(p.data.size()) + " bytes, not 2");
        list.infoFlags = Load16(p.data.data());
        return true;
      default:
        // Properties a host does not know are skipped, as hosts do.
        return true;
    }
  }

private:
  // Always returns false so that callers can write return fail(...).
  bool fail(const std::string& why) {
    error = where + " " + why;
    return false;
  }

  // Exactly 4 bytes, read little-endian.
  bool word(const Property& p, uint32_t& value) {
    if (p.data.size() != 4) return fail("holds " + std::to_string(p.data.size()) + " bytes, not 4");
    value = Load32(p.data.data());
    return true;
  }

  // Two 16-bit halves, the first at offset 0: the bytes 02 00 00 00 give {2, 0}.
  bool pair(const Property& p, uint16_t (&value)[2]) {
    if (p.data.size() != 4) return fail("holds " + std::to_string(p.data.size()) + " bytes, not 4");
    value[0] = Load16(p.data.data());
    value[1] = Load16(p.data.data() + 2);
    return true;
  }

  // Layout is a length byte, that many text bytes, then zeros: data {3, 'A', 'B', 'C'} gives "ABC"
  // with nothing after, and 8 bytes with length 3 must end in 4 zeros.
  bool pascal(const Property& p, std::string& text) {
    if (p.data.empty()) return fail("holds no Pascal string");
    const size_t length = p.data[0];
    // length is at most 255, so 1 + length cannot overflow.
    if (1 + length > p.data.size())
      return fail("says its text has " + std::to_string(length) + " bytes, but holds " +
                  std::to_string(p.data.size() - 1));
    if (!AllZero(p.data.data() + 1 + length, p.data.size() - 1 - length)) return fail("has bytes after its text");
    text.assign(reinterpret_cast<const char*>(p.data.data() + 1), length);
    // The length byte, not a NUL, ends the text, so a NUL inside it is refused.
    if (text.find('\0') != std::string::npos) return fail("has a NUL inside its text");
    return true;
  }

  // The first NUL ends the text; every byte from it to the end of the data must be zero.
  bool terminated(const Property& p, std::string& text) {
    const auto* begin = p.data.data();
    const auto* nul = static_cast<const uint8_t*>(std::memchr(begin, 0, p.data.size()));
    // Empty data also ends here, having no NUL to find.
    if (!nul) return fail("holds a text without its NUL");
    if (nul == begin) return fail("names no function");
    // The count starts at the NUL itself, which is zero, so only the bytes after it can fail.
    if (!AllZero(nul, p.data.size() - size_t(nul - begin))) return fail("has bytes after its text");
    text.assign(reinterpret_cast<const char*>(begin), size_t(nul - begin));
    return true;
  }

  PropertyList& list;
  uint32_t codeKey;
  std::string& error;
  // Message prefix of the property being decoded, reset by each decode call.
  std::string where;
};

// ---- Writing --------------------------------------------------------------------------------

void Put(std::vector<uint8_t>& out, uint32_t key, const std::vector<uint8_t>& data) {
  // One property: vendor, key, an id of 0 and the unpadded data length, then the data and its zero
  // fill.
  Store32(out, pipl::Vendor);
  Store32(out, key);
  Store32(out, 0);
  Store32(out, uint32_t(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  // Padding is measured past the 10-byte list header, since every property starts 10 more than a
  // multiple of 4: with 28 bytes after 2 data bytes, 28 - 10 = 18 rounds to 20, so out becomes 30.
  // This needs out to hold exactly the header and whole properties.
  out.resize(Padded(out.size() - pipl::HeaderSize) + pipl::HeaderSize, 0);
}

std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> data;
  Store32(data, v);
  return data;
}

std::vector<uint8_t> Pair(const uint16_t (&v)[2]) {
  std::vector<uint8_t> data;
  Store16(data, v[0]);
  Store16(data, v[1]);
  return data;
}

// Texts are padded with zeros to a multiple of 4 inside their data.
std::vector<uint8_t> PaddedText(std::vector<uint8_t> data) {
  // Six bytes, for example, become eight.
  data.resize(Padded(data.size()), 0);
  return data;
}

// Fails for text over 255 bytes or with a NUL; otherwise data becomes the length byte, the text
// and zero fill, so "Blur" takes 5 bytes padded to 8.
bool Pascal(const std::string& text, const char* what, std::vector<uint8_t>& data, std::string& error) {
  if (text.size() > 255 || text.find('\0') != std::string::npos) {
    error = std::string("the ") + what + " \"" + text + "\" does not fit a Pascal string of at most 255 bytes";
    return false;
  }
  data.assign(1, uint8_t(text.size()));
  data.insert(data.end(), text.begin(), text.end());
  data = PaddedText(std::move(data));
  return true;
}

}  // namespace

// Most significant byte first, so a key reads as its four characters in order; bytes outside
// printable ASCII show as '?' whether char is signed or not.
std::string FourCCText(uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = char(code >> shift);
    text += c >= 0x20 && c < 0x7F ? c : '?';
  }
  return text;
}

bool ParsePropertyList(const std::vector<uint8_t>& bytes, uint32_t codeKey, PropertyList& list, std::string& error) {
  // Reset first, so on any failure the caller is left with an empty list; on success it is
  // replaced in one move at the end.
  list = PropertyList{};
  const size_t size = bytes.size();
  const uint8_t* b = bytes.data();
  if (size < pipl::HeaderSize) {
    error = "it holds " + std::to_string(size) + " bytes, fewer than its 10-byte header";
    return false;
  }
  if (Load16(b) != 1) {
    error = "it does not start with the number 1";
    return false;
  }
  if (Load32(b + 2) != 0) {
    error = "its list version is " + std::to_string(Load32(b + 2)) + ", not 0";
    return false;
  }
  const uint32_t count = Load32(b + 6);
  // Every property takes at least its header: a count beyond that is a lie, not a reason to allocate.
  if (count > (size - pipl::HeaderSize) / pipl::PropertyHeaderSize) {
    error = "it says it holds " + std::to_string(count) + " properties, more than its " + std::to_string(size) +
            " bytes can";
    return false;
  }

  std::vector<Property> properties;
  properties.reserve(count);
  // Seen keys, used to refuse duplicates and later to check the required ones.
  std::set<uint32_t> keys;
  size_t pos = pipl::HeaderSize;
  for (uint32_t i = 0; i < count; ++i) {
    Property p;
    // Offset of the property's header from the start of the bytes.
    p.offset = pos;
    const std::string where = "property " + std::to_string(i + 1);
    // pos never passes size, because it only advances after its padded data was found to fit, so
    // size - pos cannot wrap.
    if (size - pos < pipl::PropertyHeaderSize) {
      error = where + " is cut short: its header needs 16 bytes, " + std::to_string(size - pos) + " are left";
      return false;
    }
    p.vendor = Load32(b + pos);
    p.key = Load32(b + pos + 4);
    p.id = Load32(b + pos + 8);
    const size_t length = Load32(b + pos + 12);
    const size_t dataAt = pos + pipl::PropertyHeaderSize;
    const size_t left = size - dataAt;
    // The first test only picks the message: with 6 bytes left, a length of 5 pads to 8 and reads
    // "says it holds 5 bytes and padding, but 6 are left".
    if (length > left || Padded(length) > left) {
      error = Describe(p, i + 1) + " says it holds " + std::to_string(length) + " bytes" +
              (length > left ? "" : " and padding") + ", but " + std::to_string(left) + " are left";
      return false;
    }
    if (p.vendor != pipl::Vendor) {
      error = Describe(p, i + 1) + " has the vendor code " + FourCCText(p.vendor) + ", not 8BIM";
      return false;
    }
    // Duplicates are refused, so each key decodes at most once.
    if (!keys.insert(p.key).second) {
      error = Describe(p, i + 1) + " appears twice";
      return false;
    }
    if (!AllZero(b + dataAt + length, Padded(length) - length)) {
      error = Describe(p, i + 1) + " is followed by padding that is not zero";
      return false;
    }
    p.data.assign(b + dataAt, b + dataAt + length);
    // Moves past the padding, so the next header starts on a 4-byte step past the list header.
    pos = dataAt + Padded(length);
    properties.push_back(std::move(p));
  }
  // Bytes left over after the counted properties are refused.
  if (pos != size) {
    error = std::to_string(size - pos) + " bytes follow the last of its " + std::to_string(count) + " properties";
    return false;
  }

  // Decoding goes into a fresh list, so list stays empty unless every check below passes.
  PropertyList parsed;
  Decoder decoder(parsed, codeKey, error);
  for (size_t i = 0; i < properties.size(); ++i) {
    if (!decoder.decode(properties[i], i + 1)) return false;
  }
  // Any property key counts here, even one the decoder skips; info flags and AE flags may be
  // absent, but the caller's codeKey must be present.
  for (uint32_t key : {pipl::Kind, pipl::Name, pipl::Category, codeKey, pipl::ListVersion, pipl::SpecVersion,
                       pipl::Version, pipl::GlobalFlags, pipl::GlobalFlags2, pipl::MatchName}) {
    if (!keys.count(key)) {
      error = "it has no " + FourCCText(key) + " property" +
              (key == codeKey ? ": it names no entry point for this system" : "");
      return false;
    }
  }
  if (parsed.kind != pipl::KindEffect) {
    error = "its kind is " + FourCCText(parsed.kind) + ": it describes no effect";
    return false;
  }
  // Only the major number must match: 2.1 is read, 3.0 is not.
  if (parsed.listVersion[0] != WrittenListVersion[0]) {
    error = "its effect-list version " + std::to_string(parsed.listVersion[0]) + "." +
            std::to_string(parsed.listVersion[1]) + " is not one this host reads";
    return false;
  }
  // The raw properties are kept in the result next to their typed values.
  parsed.properties = std::move(properties);
  list = std::move(parsed);
  return true;
}

// Checks every text before writing, so on failure bytes is untouched and error says why.
bool WritePropertyList(const EffectProperties& effect, std::vector<uint8_t>& bytes, std::string& error) {
  std::vector<uint8_t> name, category, matchName;
  if (!Pascal(effect.name, "effect name", name, error) || !Pascal(effect.category, "category", category, error) ||
      !Pascal(effect.matchName, "match name", matchName, error))
    return false;
  // The parser needs a non-empty name ending at its first NUL.
  if (effect.entryPoint.empty() || effect.entryPoint.find('\0') != std::string::npos) {
    error = "the entry point needs a name without a NUL";
    return false;
  }
  // NUL-terminated, then zero-filled: "main" takes 5 bytes padded to 8.
  std::vector<uint8_t> entry(effect.entryPoint.begin(), effect.entryPoint.end());
  entry.push_back(0);

  std::vector<uint8_t> out;
  Store16(out, 1);
  Store32(out, 0);
  // The property count: 12, one for each Put call below, so adding or removing a property means
  // changing it.
  Store32(out, 12);
  Put(out, pipl::Kind, Word(pipl::KindEffect));
  Put(out, pipl::Name, name);
  Put(out, pipl::Category, category);
  // Written under the caller's code key, so the list names an entry point only for that system.
  Put(out, effect.codeKey, PaddedText(std::move(entry)));
  Put(out, pipl::ListVersion, Pair(WrittenListVersion));
  Put(out, pipl::SpecVersion, Pair(WrittenSpecVersion));
  Put(out, pipl::Version, Word(effect.version));
  // No info flags: a 16-bit value whose two padding bytes lie outside its length.
  Put(out, pipl::InfoFlags, {0, 0});
  Put(out, pipl::GlobalFlags, Word(effect.outFlags));
  Put(out, pipl::GlobalFlags2, Word(effect.outFlags2));
  Put(out, pipl::MatchName, matchName);
  Put(out, pipl::AEFlags, Word(WrittenAEFlags));
  // bytes is replaced only once the whole list is built.
  bytes = std::move(out);
  return true;
}

}  // namespace hostsim
