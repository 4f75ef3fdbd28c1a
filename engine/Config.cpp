#include "Config.h"

#include "Utils.h"

#include <cstring>

Config::Config(void*) {
  text = Utils::ReadWholeTextFile(L"config.xml");
  // The parser writes terminators into the text in place; the nodes keep pointing into it.
  document.parse<0>(text.data());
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
