#pragma once
// Names for the cases of a parameterised test: the case's own `name` made into an identifier,
// or its index when the case has none, so a failure names the row it came from.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test_kit {

struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    if constexpr (requires { std::string(info.param.name); }) {
      std::string out;
      for (char ch : std::string(info.param.name))
        out += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return out;
    } else {
      return std::to_string(info.index);
    }
  }
};

}  // namespace test_kit
