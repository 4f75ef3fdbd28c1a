#pragma once

// Names of the cases of parameterised tests. GoogleTest takes only [A-Za-z0-9_] in a case's name,
// and ctest lists the name as it stands, so each case is named by a text of its own, made to fit,
// rather than by its bytes or its index.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::test {

// The text with each run of other characters made one '_', none at either end. A name an earlier
// case of the same instantiation already has gets "_<index>"; an empty one is the index alone.
// GoogleTest names the cases of an instantiation in order from index 0, which starts a new set.
std::string ParamName(std::string_view text, std::size_t index);

// Names each case by one of its fields: INSTANTIATE_TEST_SUITE_P(..., NamedBy(&Case::name)).
template <class Case, class Field>
auto NamedBy(Field Case::*field) {
  return [field](const ::testing::TestParamInfo<Case>& info) { return ParamName(info.param.*field, info.index); };
}

// Names each case by what GoogleTest prints of it (its PrintTo, or the value itself).
struct NamedAsPrinted {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    return ParamName(::testing::PrintToString(info.param), info.index);
  }
};

}  // namespace velmora::test
