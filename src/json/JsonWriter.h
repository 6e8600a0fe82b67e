#pragma once
// The JSON writer. Its output form is fixed because the service and the Android side compare and
// parse it: compact text without whitespace; strings and names in double quotes with \" \\ \b \t
// \n \f \r escapes and \uXXXX (uppercase hex, UTF-16 code units) for every other character below
// 32 or above 126, so Chinese text travels as escapes; integers in decimal; floating numbers in
// shortest round-trip form with ".0" appended when the text has neither "." nor "E".
// Strings are taken as UTF-8; a malformed byte is written as U+FFFD rather than passed through.
// Misuse (a value where a name is due, unbalanced ends) throws JsonException (Writer).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace JsonMapper_1_0 {

class JsonWriter {
 public:
  static constexpr int kMaxDepth = 512;

  void WriteObjectStart();
  void WriteObjectEnd();
  void WriteArrayStart();
  void WriteArrayEnd();
  void WritePropertyName(std::string_view name);
  void WriteBool(bool value);
  void WriteInteger(std::int64_t value);
  // NaN and infinities have no JSON form: they throw instead of producing unreadable text.
  void WriteFloating(double value);
  void WriteString(std::string_view value);
  void WriteNull();

  // The text so far; TakeText() requires one complete top-level value.
  const std::string& Text() const { return out_; }
  std::string TakeText();

  static void AppendQuoted(std::string& out, std::string_view text);

 private:
  struct Level {
    char kind;          // '[' or '{'
    bool has_member;    // a comma goes before the next member
    bool name_pending;  // a name was written, its value is due
  };
  void BeforeValue();
  void Push(char kind);

  std::string out_;
  std::vector<Level> stack_;
  bool top_done_ = false;
};

}  // namespace JsonMapper_1_0
