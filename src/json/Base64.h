#pragma once
// Standard Base64 (RFC 4648 alphabet, padded) for byte sequences that are not UTF-8 text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace JsonMapper_1_0 {

class Base64 {
 public:
  static std::string Encode(const std::vector<std::uint8_t>& bytes);
  // Nothing on malformed text: a length that is not a multiple of four, a character outside the
  // alphabet, or padding anywhere but at the end.
  static std::optional<std::vector<std::uint8_t>> Decode(std::string_view text);
};

}  // namespace JsonMapper_1_0
