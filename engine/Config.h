#pragma once

#include <rapidxml/rapidxml.hpp>

#include <string>

// The effect's config.xml: a flat list of top-level elements, each name a key and its text the value.
class Config {
public:
  explicit Config(void* unused);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string GetString(const std::wstring& key) const;

private:
  rapidxml::xml_document<char> document;
  std::string text;
};
