// The plug-in property list: what a host reads from a module before it loads it (an effect, its
// name, category and match name, the exported function to call, versions and global flags).
//
// Layout, all numbers little-endian: u16 1, u32 list version 0, u32 property count, then the
// properties. Each property: vendor code, key, u32 id, u32 data length, then the data and zero
// bytes up to the next multiple of 4. Four-character codes are stored as little-endian numbers
// whose high byte is the first character, so "8BIM" reads "MIB8" in the file.
//
// The reader trusts nothing: every length is checked against the bytes there are, so a list that
// is cut short, overlong or inconsistent is refused with its reason, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

// A four-character code as a number: the first character in the high byte.
constexpr uint32_t FourCC(const char (&code)[5]) {
  return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 | uint32_t(uint8_t(code[2])) << 8 |
         uint32_t(uint8_t(code[3]));
}
std::string FourCCText(uint32_t code);

namespace pipl {

constexpr uint32_t Vendor = FourCC("8BIM");
constexpr uint32_t Kind = FourCC("kind");
constexpr uint32_t Name = FourCC("name");
constexpr uint32_t Category = FourCC("catg");
constexpr uint32_t CodeWin64 = FourCC("8664");       // entry of a Windows x86-64 module
constexpr uint32_t CodeMacIntel64 = FourCC("mi64");  // entry of a macOS x86-64 bundle
constexpr uint32_t ListVersion = FourCC("ePVR");
constexpr uint32_t SpecVersion = FourCC("eSVR");
constexpr uint32_t Version = FourCC("eVER");
constexpr uint32_t InfoFlags = FourCC("eINF");
constexpr uint32_t GlobalFlags = FourCC("eGLO");
constexpr uint32_t GlobalFlags2 = FourCC("eGL2");
constexpr uint32_t MatchName = FourCC("eMNA");
constexpr uint32_t AEFlags = FourCC("aeFL");

constexpr uint32_t KindEffect = FourCC("eFKT");

constexpr size_t HeaderSize = 10;
constexpr size_t PropertyHeaderSize = 16;

}  // namespace pipl

// One property as stored.
struct Property {
  uint32_t vendor = 0;
  uint32_t key = 0;
  uint32_t id = 0;
  size_t offset = 0;          // of its header, from the start of the list
  std::vector<uint8_t> data;  // its length bytes, padding inside the length included
};

// The properties of an effect's list.
struct PropertyList {
  std::vector<Property> properties;  // in stored order
  uint32_t kind = 0;
  std::string name;
  std::string category;
  uint32_t codeKey = 0;
  std::string entryPoint;
  uint16_t listVersion[2] = {};  // major, minor
  uint16_t specVersion[2] = {};
  uint32_t version = 0;  // as the host's my_version
  uint16_t infoFlags = 0;
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
  std::string matchName;
  uint32_t aeFlags = 0;
};

// Reads an effect's list whose code property has the key codeKey (the entry for the system the
// host runs on). False, with the reason in error, for a list that is malformed, describes no
// effect or names no entry for that system.
bool ParsePropertyList(const std::vector<uint8_t>& bytes, uint32_t codeKey, PropertyList& list, std::string& error);

// What a build says of its effect; the rest of the list is the same for every effect.
struct EffectProperties {
  std::string name;
  std::string category;
  std::string matchName;
  uint32_t codeKey = pipl::CodeWin64;
  std::string entryPoint = "EntryPointFunc";
  uint32_t version = 0;
  uint32_t outFlags = 0;
  uint32_t outFlags2 = 0;
};

// The twelve properties of an effect's list. False, with the reason in error, when a text does not
// fit its property (a Pascal string holds 255 bytes; no text holds a NUL).
bool WritePropertyList(const EffectProperties& effect, std::vector<uint8_t>& bytes, std::string& error);

}  // namespace hostsim
