#include "Config.h"

#include "Utils.h"

#include <algorithm>
#include <cstring>

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isNameChar(char c) { return c != '\0' && !isSpace(c) && c != '/' && c != '>' && c != '?'; }
bool isAttributeNameChar(char c) { return isNameChar(c) && c != '<' && c != '=' && c != '!'; }

// Past the first occurrence of the terminator, or at the end of the text.
const char* pastTerminator(const char* p, const char* terminator) {
  const char* at = std::strstr(p, terminator);
  return at ? at + std::strlen(terminator) : p + std::strlen(p);
}

// The parser descends one call level per nested element, so a deep enough nesting would
// overflow the stack of the host's thread. This scan follows the parser's own rules (the same
// markup skipped, attribute values quoted the same way) and tells whether the nesting stays
// within the limit before the parser runs; where the parser would stop with an error, the scan
// stops too.
bool nestingWithin(const char* p, int limit) {
  int depth = 0;
  while (*p) {
    if (*p++ != '<') continue;  // text, whitespace or stray characters
    if (*p == '/') {            // a closing tag
      if (depth > 0) --depth;
      p = pastTerminator(p, ">");
    } else if (*p == '?') {  // the declaration or a processing instruction
      p = pastTerminator(p + 1, "?>");
    } else if (std::strncmp(p, "!--", 3) == 0) {
      p = pastTerminator(p + 3, "-->");
    } else if (std::strncmp(p, "![CDATA[", 8) == 0) {
      p = pastTerminator(p + 8, "]]>");
    } else if (std::strncmp(p, "!DOCTYPE", 8) == 0 && isSpace(p[8])) {
      // Brackets of the internal subset nest; a '>' inside them does not end the declaration.
      p += 9;
      while (*p && *p != '>') {
        if (*p++ != '[') continue;
        for (int brackets = 1; *p && brackets > 0; ++p) brackets += *p == '[' ? 1 : *p == ']' ? -1 : 0;
      }
      if (*p) ++p;
    } else if (*p == '!') {
      p = pastTerminator(p, ">");
    } else {
      // An element: its name, its attributes, then "/>" or ">" and its contents one level deeper.
      if (!isNameChar(*p)) return true;
      while (isNameChar(*p)) ++p;
      while (isSpace(*p)) ++p;
      while (isAttributeNameChar(*p)) {
        while (isAttributeNameChar(*p)) ++p;
        while (isSpace(*p)) ++p;
        if (*p++ != '=') return true;
        while (isSpace(*p)) ++p;
        const char quote = *p;
        if (quote != '\'' && quote != '"') return true;
        p = std::strchr(p + 1, quote);
        if (!p) return true;
        ++p;
        while (isSpace(*p)) ++p;
      }
      if (*p == '>') {
        ++p;
        if (++depth > limit) return false;
      } else if (p[0] == '/' && p[1] == '>') {
        p += 2;
      } else {
        return true;
      }
    }
  }
  return true;
}

}  // namespace

Config::Config(void*) {
  text = Utils::ReadWholeTextFile(L"config.xml");
  // The place of an error is told while the text it points into still exists.
  try {
    // The parser's node pool grows with the text; a configuration is a handful of short elements.
    if (text.size() > MaxBytes) throw rapidxml::parse_error("larger than 1 MiB", nullptr);
    if (!nestingWithin(text.c_str(), MaxDepth)) throw rapidxml::parse_error("elements nested too deeply", nullptr);
    // The parser writes terminators into the text in place; the nodes keep pointing into it.
    document.parse<0>(text.data());
  } catch (const rapidxml::parse_error& error) {
    std::string description = std::string("config.xml is malformed: ") + error.what();
    const char* at = error.where<char>();
    if (at && at >= text.data() && at <= text.data() + text.size())
      description += " (line " + std::to_string(1 + std::count(static_cast<const char*>(text.data()), at, '\n')) + ")";
    throw Malformed(error, std::move(description));
  }
}

std::string Config::GetString(const std::wstring& key) const {
  std::string narrow = Utils::NarrowPath(key);
  for (rapidxml::xml_node<char>* node = document.first_node(); node; node = node->next_sibling()) {
    if (node->name_size() == narrow.size() && std::memcmp(node->name(), narrow.data(), narrow.size()) == 0) {
      return std::string(node->value());
    }
  }
  return {};
}
