#pragma once
// Strict UTF-8 decoding and encoding shared by the tokenizer (which refuses malformed input), the
// writer (which escapes everything outside printable ASCII) and the byte-sequence mapper.

#include <cstddef>
#include <string>
#include <string_view>

namespace JsonMapper_1_0 {

class Utf8 {
 public:
  // Decodes one code point at p (p < end). Returns the number of bytes used, or 0 when the bytes
  // there are not well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, truncation).
  static std::size_t Decode(const char* p, const char* end, char32_t& code_point);
  static bool IsValid(std::string_view text);
  static void Append(std::string& out, char32_t code_point);
};

}  // namespace JsonMapper_1_0
