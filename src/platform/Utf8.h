#pragma once
// Strict UTF-8 decoding and encoding, shared by the JSON tokenizer (which refuses malformed
// input), the JSON string escaper and the byte-sequence mapper. Header-only, so the build tools
// outside src/ use it without linking the platform.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class Utf8 {
 public:
  // Decodes one code point at p (p < end). Returns the number of bytes used, or 0 when the bytes
  // there are not well-formed UTF-8 (overlong forms, surrogates, values above U+10FFFF, truncation).
  static std::size_t Decode(const char* p, const char* end, char32_t& code_point);
  static bool IsValid(std::string_view text);
  static void Append(std::string& out, char32_t code_point);
};

inline std::size_t Utf8::Decode(const char* p, const char* end, char32_t& code_point) {
  const auto* s = reinterpret_cast<const unsigned char*>(p);
  std::size_t available = static_cast<std::size_t>(end - p);
  unsigned char c = s[0];
  if (c < 0x80) {
    code_point = c;
    return 1;
  }
  std::size_t length;
  char32_t value;
  char32_t minimum;
  if ((c & 0xE0) == 0xC0) {
    length = 2, value = c & 0x1F, minimum = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    length = 3, value = c & 0x0F, minimum = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    length = 4, value = c & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (available < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (s[i] & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  code_point = value;
  return length;
}

inline bool Utf8::IsValid(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    char32_t cp;
    std::size_t n = Decode(p, end, cp);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

inline void Utf8::Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace platform
