#pragma once
// The one error type of the JSON mapper, its tokenizer and its writer. The kind lets callers and
// tests tell malformed text from a value that does not fit its declared type; the message is the
// text the rest of the system logs.

#include <cstddef>
#include <stdexcept>
#include <string>

namespace JsonMapper_1_0 {

enum class JsonErrorKind {
  Syntax,        // malformed text (tokenizer)
  Mapping,       // a token that does not fit the declared type ("failed to parse ...")
  Conversion,    // a number outside the range of the declared integer type
  DuplicateKey,  // a map member name given twice
  Unsupported,   // no custom mapper accepts the type
  Writer,        // structural misuse of the writer, or a value JSON cannot express
};

class JsonException : public std::runtime_error {
 public:
  JsonException(JsonErrorKind kind, const std::string& message);
  // Syntax errors carry the byte offset of the offending character in the caller's text.
  JsonException(JsonErrorKind kind, const std::string& message, std::size_t offset);

  JsonErrorKind kind() const { return kind_; }
  bool has_offset() const { return has_offset_; }
  std::size_t offset() const { return offset_; }

 private:
  JsonErrorKind kind_;
  bool has_offset_ = false;
  std::size_t offset_ = 0;
};

}  // namespace JsonMapper_1_0
