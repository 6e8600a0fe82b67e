#pragma once
// JSON string literals: the one escaper for everything that writes JSON by hand or through the
// JSON writer. Header-only, so the build tools outside src/ use it without linking the platform.

#include <string>
#include <string_view>

#include "platform/Utf8.h"

namespace platform {

// What becomes of characters outside printable ASCII.
enum class NonAscii {
  // \uXXXX in UTF-16 code units, so the text stays ASCII (malformed UTF-8 becomes U+FFFD).
  Escape,
  // UTF-8 passed through as it is, which JSON allows; only control characters are escaped.
  Keep,
};

// Appends `text` in double quotes, with \" \\ \b \t \n \f \r and \u00XX for the other control
// characters.
inline void AppendJsonString(std::string& out, std::string_view text, NonAscii non_ascii) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto unit = [&out](unsigned u) {
    const char buf[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
    out.append(buf, 6);
  };
  const bool keep = non_ascii == NonAscii::Keep;
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end) {
      const auto c = static_cast<unsigned char>(*p);
      if (c < 32 || c == '"' || c == '\\' || (c > 126 && !keep)) break;
      ++p;
    }
    out.append(run, p);
    if (p >= end) break;
    const auto c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': out += "\\\""; ++p; continue;
      case '\\': out += "\\\\"; ++p; continue;
      case '\b': out += "\\b"; ++p; continue;
      case '\t': out += "\\t"; ++p; continue;
      case '\n': out += "\\n"; ++p; continue;
      case '\f': out += "\\f"; ++p; continue;
      case '\r': out += "\\r"; ++p; continue;
      default: break;
    }
    if (c < 0x80) {
      unit(c);
      ++p;
      continue;
    }
    char32_t cp;
    std::size_t n = Utf8::Decode(p, end, cp);
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    p += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + static_cast<unsigned>(cp >> 10));
      unit(0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      unit(static_cast<unsigned>(cp));
    }
  }
  out.push_back('"');
}

}  // namespace platform
