/*
 * Scans text byte by byte and stops at the first one that breaks the rule. Both checks are pure
 * functions of their argument; they differ on empty text, which passes as UTF-8 but not as English
 * text.
 */
#include "TextCheck.h"

#include <cctype>

namespace content {

bool TextCheck::IsCleanUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    int extra = 0;
    unsigned code = 0;
    if ((c & 0xE0) == 0xC0) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // i + extra is the index of the sequence's last byte, so a character cut off at the end fails
    // here before the loop reads past it.
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      code = (code << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text.
    static const unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
    // For example C0 80 decodes to 0, below the two-byte minimum of 0x80, and is refused.
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<size_t>(extra) + 1;
  }
  return true;
}

bool TextCheck::IsEnglishText(std::string_view text) {
  if (text.empty() || !std::isalnum(static_cast<unsigned char>(text.front()))) return false;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (!(std::isalnum(c) || c == ' ' || c == '-' || c == '\'' || c == '.')) return false;
  }
  return true;
}

}  // namespace content
