#pragma once
// The JSON tokenizer: splits text into tokens one Read() at a time, checking the structure as it
// goes (a malformed text fails at the first bad byte, with its offset). Besides standard JSON it
// accepts // and /* */ comments wherever whitespace may stand and strings in single quotes, which
// content files use. Whole numbers become 32-bit or 64-bit integer tokens; numbers written with
// ".", "e" or "E" become floating tokens. The text must be UTF-8; \u escapes (with surrogate
// pairs) are decoded into UTF-8. Nesting beyond kMaxDepth is refused so that recursive readers
// above cannot exhaust the stack.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace JsonMapper_1_0 {

enum class JsonToken {
  None,  // before the first Read() and after the end of input
  ObjectStart,
  PropertyName,
  ObjectEnd,
  ArrayStart,
  ArrayEnd,
  Int,     // whole number in the 32-bit range
  Long,    // whole number outside the 32-bit range, inside the 64-bit range
  Double,  // written with ".", "e" or "E"
  String,
  Boolean,
  Null,
};

std::string_view JsonTokenName(JsonToken token);

class JsonReader {
 public:
  static constexpr int kMaxDepth = 512;

  // The text must outlive the reader. offset_bias is subtracted from offsets in error messages,
  // for callers that wrap the caller's text before reading it.
  explicit JsonReader(std::string_view text, std::size_t offset_bias = 0);

  // Advances to the next token. Returns false once the single top-level value is complete and
  // only whitespace and comments remain; throws JsonException (Syntax) on malformed text.
  bool Read();

  JsonToken Token() const { return token_; }
  // String and PropertyName tokens.
  const std::string& StringValue() const { return string_; }
  // Int and Long tokens.
  std::int64_t LongValue() const { return integer_; }
  std::int32_t IntValue() const { return static_cast<std::int32_t>(integer_); }
  // Double tokens; Int and Long tokens give their value converted.
  double DoubleValue() const;
  bool BoolValue() const { return boolean_; }
  // Offset in the caller's text of the current token's first byte.
  std::size_t TokenOffset() const;
  int Depth() const { return static_cast<int>(stack_.size()); }

 private:
  enum class Expect {
    Value,
    ValueOrArrayEnd,
    CommaOrArrayEnd,
    NameOrObjectEnd,
    Name,
    CommaOrObjectEnd,
    AfterTop,
    Done,
  };

  [[noreturn]] void Fail(const char* what, const char* at) const;
  void SkipSpace();
  void AfterValue();
  void ReadValue();
  void ReadString(char quote);
  void ReadNumber();
  void ReadLiteral(std::string_view word, JsonToken token, bool value);
  void Push(char kind);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::size_t offset_bias_;
  const char* token_start_ = nullptr;
  Expect expect_ = Expect::Value;
  std::vector<char> stack_;
  JsonToken token_ = JsonToken::None;
  std::string string_;
  std::int64_t integer_ = 0;
  double floating_ = 0;
  bool boolean_ = false;
};

}  // namespace JsonMapper_1_0
