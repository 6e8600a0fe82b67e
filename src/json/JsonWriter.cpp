/*
 * Builds JSON text by appending to one string while a stack records each open object or array.
 * Scalars and container starts go through BeforeValue(), which checks that a value may stand here
 * and places array commas; WritePropertyName() places object commas. When the stack is empty after
 * a value, top_done_ marks the text complete, which TakeText() requires.
 */
#include "json/JsonWriter.h"

#include <charconv>
#include <cmath>

#include "json/JsonException.h"
#include "platform/JsonString.h"

namespace JsonMapper_1_0 {

namespace {
[[noreturn]] void Misuse(const char* what) {
  throw JsonException(JsonErrorKind::Writer, std::string("JsonWriter: ") + what);
}

}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view text) {
  platform::AppendJsonString(out, text, platform::NonAscii::Escape);
}

// In an array, the first value only sets has_member and the second gets the comma, giving [1,2. In
// an object the comma came with the name, so the value just uses up name_pending.
void JsonWriter::BeforeValue() {
  if (stack_.empty()) {
    if (top_done_) Misuse("a second top-level value");
    return;
  }
  Level& level = stack_.back();
  if (level.kind == '{') {
    if (!level.name_pending) Misuse("a value inside an object without a member name");
    level.name_pending = false;
    return;
  }
  if (level.has_member) out_.push_back(',');
  level.has_member = true;
}

void JsonWriter::Push(char kind) {
  // Tested before BeforeValue() so that a refused start leaves no stray comma and does not use up
  // a pending name.
  if (static_cast<int>(stack_.size()) >= kMaxDepth) Misuse("nesting deeper than 512 levels");
  // Must run before the push, because it updates the enclosing level, not the new one.
  BeforeValue();
  out_.push_back(kind);
  stack_.push_back({kind, false, false});
}

void JsonWriter::WriteObjectStart() { Push('{'); }
void JsonWriter::WriteArrayStart() { Push('['); }

void JsonWriter::WriteObjectEnd() {
  if (stack_.empty() || stack_.back().kind != '{') Misuse("object end without an open object");
  if (stack_.back().name_pending) Misuse("object end after a member name");
  stack_.pop_back();
  out_.push_back('}');
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WriteArrayEnd() {
  if (stack_.empty() || stack_.back().kind != '[') Misuse("array end without an open array");
  stack_.pop_back();
  out_.push_back(']');
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WritePropertyName(std::string_view name) {
  if (stack_.empty() || stack_.back().kind != '{') Misuse("a member name outside an object");
  Level& level = stack_.back();
  if (level.name_pending) Misuse("two member names in a row");
  if (level.has_member) out_.push_back(',');
  level.has_member = true;
  level.name_pending = true;
  AppendQuoted(out_, name);
  out_.push_back(':');
}

void JsonWriter::WriteBool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WriteInteger(std::int64_t value) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, r.ptr);
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WriteFloating(double value) {
  // Refused before BeforeValue() changes any state.
  if (!std::isfinite(value)) Misuse("NaN and infinity cannot be written as JSON");
  BeforeValue();
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  bool has_point_or_exponent = false;
  for (char* c = buf; c < r.ptr; ++c) {
    if (*c == 'e') *c = 'E';
    if (*c == '.' || *c == 'E') has_point_or_exponent = true;
  }
  out_.append(buf, r.ptr);
  // 5.0 is formatted as "5" and becomes "5.0", so it reads back as floating; 1e30 already has an
  // exponent and stays "1E+30".
  if (!has_point_or_exponent) out_ += ".0";
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WriteString(std::string_view value) {
  BeforeValue();
  AppendQuoted(out_, value);
  if (stack_.empty()) top_done_ = true;
}

void JsonWriter::WriteNull() {
  BeforeValue();
  out_ += "null";
  if (stack_.empty()) top_done_ = true;
}

std::string JsonWriter::TakeText() {
  // An untouched writer fails here too, since top_done_ is still false.
  if (!stack_.empty() || !top_done_) Misuse("the text is not one complete value");
  top_done_ = false;
  return std::move(out_);
}

}  // namespace JsonMapper_1_0
