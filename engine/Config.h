#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>

// The effect's config.xml: a flat list of top-level elements, each name a key and its text the value.
class Config {
public:
  // Larger files, and elements nested deeper, are malformed: the constructor throws the parser's error.
  static constexpr size_t MaxBytes = size_t(1) << 20;
  static constexpr int MaxDepth = 256;

  explicit Config(void* unused);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string GetString(const std::wstring& key) const;

private:
  rapidxml::xml_document<char> document;
  std::string text;
};
