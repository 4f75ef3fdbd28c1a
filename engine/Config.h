#pragma once

#include <rapidxml/rapidxml.hpp>

#include <cstddef>
#include <string>
#include <utility>

// The effect's config.xml: a flat list of top-level elements, each name a key and its text the value.
class Config {
public:
  // Larger files, and elements nested deeper, are malformed: the constructor throws the parser's error.
  static constexpr size_t MaxBytes = size_t(1) << 20;
  static constexpr int MaxDepth = 256;

  // The parser's error, with what it means for the effect: "config.xml is malformed: ... (line N)".
  class Malformed : public rapidxml::parse_error {
  public:
    Malformed(const rapidxml::parse_error& error, std::string description)
        : rapidxml::parse_error(error.what(), nullptr), text(std::move(description)) {}
    const std::string& description() const { return text; }

  private:
    std::string text;
  };

  explicit Config(void* unused);
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  std::string GetString(const std::wstring& key) const;
  // False for a file without elements: missing, empty, or only a declaration or comments.
  bool hasKeys() const { return document.first_node() != nullptr; }

private:
  rapidxml::xml_document<char> document;
  std::string text;
};
