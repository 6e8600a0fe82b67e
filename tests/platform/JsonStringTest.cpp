// The JSON string escaper, in both of its forms: escaped to ASCII (the JSON writer) and UTF-8 kept
// (the activity bridge's log, the package builder's files).
#include <gtest/gtest.h>

#include "platform/JsonString.h"

namespace platform {
namespace {

TEST(JsonStringTest, EscapesWhatJsonRequiresInBothForms) {
  struct Case {
    const char* name;
    std::string text;
    const char* escaped;
    const char* kept;
  };
  const Case cases[] = {
      {"plain", "apple 1", R"("apple 1")", R"("apple 1")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")", R"("a\"b\\c")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")", R"("\b\t\n\f\r")"},
      {"other control characters", std::string("\x01\x1f\0", 3), R"("\u0001\u001F\u0000")",
       R"("\u0001\u001F\u0000")"},
      {"DEL", "\x7f", R"("\u007F")", "\"\x7f\""},
      {"Chinese", "苹果", R"("\u82F9\u679C")", "\"苹果\""},
      {"outside the basic plane", "\xF0\x9F\x8D\x8E", R"("\uD83C\uDF4E")", "\"\xF0\x9F\x8D\x8E\""},
      {"malformed UTF-8", "a\xC3(", R"("a\uFFFD(")", "\"a\xC3(\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string escaped = "[";
    AppendJsonString(escaped, c.text, NonAscii::Escape);
    EXPECT_EQ(escaped, std::string("[") + c.escaped) << "appends to what is there";
    std::string kept;
    AppendJsonString(kept, c.text, NonAscii::Keep);
    EXPECT_EQ(kept, c.kept);
  }
}

}  // namespace
}  // namespace platform
