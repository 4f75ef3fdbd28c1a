/*
 * Turns any text into a GoogleTest case name and keeps the names within one instantiation distinct
 * through a static set that index 0 clears.
 */
#include "ParamNames.h"

#include <set>

namespace velmora::test {

namespace {

bool IsNameCharacter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string ParamName(std::string_view text, std::size_t index) {
  std::string name;
  for (char c : text) {
    // For "a.b  c!" this gives "a_b_c": runs become one '_' and the trailing one is dropped.
    if (IsNameCharacter(c))
      name += c;
    else if (!name.empty() && name.back() != '_')
      name += '_';
  }
  if (!name.empty() && name.back() == '_') name.pop_back();

  // The names given so far in the instantiation being registered.
  static std::set<std::string> s_given;
  // Relies on cases being named in index order.
  if (index == 0) s_given.clear();
  if (name.empty())
    name = std::to_string(index);
  else if (s_given.count(name))
    name += "_" + std::to_string(index);
  s_given.insert(name);
  return name;
}

}  // namespace velmora::test
