#pragma once
// Checks on the texts of the source files: they end up in JSON, in speech input and on screen.

#include <string_view>

namespace content {

class TextCheck {
 public:
  // Valid UTF-8 without control characters.
  static bool IsCleanUtf8(std::string_view text);
  // ASCII letters, digits, space, '-', '\'' and '.'; starts with a letter or digit.
  static bool IsEnglishText(std::string_view text);
};

}  // namespace content
