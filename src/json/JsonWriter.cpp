/*
 * Builds JSON text by appending to one string, while a stack of open objects and arrays decides
 * which calls are legal. Scalar writers and Push() go through BeforeValue(), which settles commas
 * and pending member names, and then append their text. Inside an object WritePropertyName() has
 * to come before the value it names. Once a finished value leaves the stack empty, top_done_ is
 * set, and TakeText() then hands the text over.
 */
#include "json/JsonWriter.h"

#include <charconv>
#include <cmath>

#include "json/JsonException.h"
#include "json/Utf8.h"

namespace JsonMapper_1_0 {

namespace {
[[noreturn]] void Misuse(const char* what) {
  throw JsonException(JsonErrorKind::Writer, std::string("JsonWriter: ") + what);
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnit(std::string& out, unsigned unit) {
  char buf[6] = {'\\', 'u', kHex[(unit >> 12) & 15], kHex[(unit >> 8) & 15], kHex[(unit >> 4) & 15],
                 kHex[unit & 15]};
  out.append(buf, 6);
}
}  // namespace

void JsonWriter::AppendQuoted(std::string& out, std::string_view text) {
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // Printable ASCII is gathered into a run and appended at once; the byte that ends the run is
    // handled below.
    const char* run = p;
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (c < 32 || c > 126 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, p);
    if (p >= end) break;
    unsigned char c = static_cast<unsigned char>(*p);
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
      AppendUnit(out, c);
      ++p;
      continue;
    }
    char32_t cp;
    std::size_t n = Utf8::Decode(p, end, cp);
    // A failed decode uses up one byte, so the loop moves on and tries again from the next one.
    if (n == 0) {
      cp = 0xFFFD;
      n = 1;
    }
    p += n;
    // Above the 16-bit range a character needs a surrogate pair: U+1F600 leaves 0xF600, whose high
    // part 0x3D gives D83D and whose low part 0x200 gives DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendUnit(out, 0xD800 + static_cast<unsigned>(cp >> 10));
      AppendUnit(out, 0xDC00 + static_cast<unsigned>(cp & 0x3FF));
    } else {
      AppendUnit(out, static_cast<unsigned>(cp));
    }
  }
  out.push_back('"');
}

void JsonWriter::BeforeValue() {
  if (stack_.empty()) {
    if (top_done_) Misuse("a second top-level value");
    return;
  }
  Level& level = stack_.back();
  // In an object the comma was already written with the member name, so the value just uses up
  // name_pending.
  if (level.kind == '{') {
    if (!level.name_pending) Misuse("a value inside an object without a member name");
    level.name_pending = false;
    return;
  }
  if (level.has_member) out_.push_back(',');
  level.has_member = true;
}

void JsonWriter::Push(char kind) {
  if (static_cast<int>(stack_.size()) >= kMaxDepth) Misuse("nesting deeper than 512 levels");
  // Has to run before the new level is pushed, since it updates the enclosing one.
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
  // Tested before BeforeValue(), so a refused number leaves no comma behind and a pending name
  // still pending.
  if (!std::isfinite(value)) Misuse("NaN and infinity cannot be written as JSON");
  BeforeValue();
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  bool has_point_or_exponent = false;
  // 1.0 comes out of to_chars as 1 and gets its .0 below; 100000.0 comes out as 1e+05 and becomes
  // 1E+05.
  for (char* c = buf; c < r.ptr; ++c) {
    if (*c == 'e') *c = 'E';
    if (*c == '.' || *c == 'E') has_point_or_exponent = true;
  }
  out_.append(buf, r.ptr);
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
  if (!stack_.empty() || !top_done_) Misuse("the text is not one complete value");
  top_done_ = false;
  return std::move(out_);
}

}  // namespace JsonMapper_1_0
