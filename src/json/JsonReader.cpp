/*
 * Turns JSON text into a stream of tokens, one for each call of Read. What may come next is held
 * in expect_, and the brackets still open are held in stack_; each call checks the next character
 * against both, then records the token and its value in the reader's fields. ReadValue picks the
 * string, number or literal reader by the first character, and AfterValue works out the next
 * expectation from the innermost open bracket. Strings are scanned eight bytes at a time where
 * byte order allows. Errors leave through Fail, which throws with the offset.
 */
#include "json/JsonReader.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/JsonException.h"
#include "platform/Utf8.h"

namespace JsonMapper_1_0 {

using platform::Utf8;

std::string_view JsonTokenName(JsonToken token) {
  switch (token) {
    case JsonToken::None: return "None";
    case JsonToken::ObjectStart: return "ObjectStart";
    case JsonToken::PropertyName: return "PropertyName";
    case JsonToken::ObjectEnd: return "ObjectEnd";
    case JsonToken::ArrayStart: return "ArrayStart";
    case JsonToken::ArrayEnd: return "ArrayEnd";
    case JsonToken::Int: return "Int";
    case JsonToken::Long: return "Long";
    case JsonToken::Double: return "Double";
    case JsonToken::String: return "String";
    case JsonToken::Boolean: return "Boolean";
    case JsonToken::Null: return "Null";
  }
  return "?";
}

// Keeps pointers into the text rather than a copy, so the text must outlive the reader.
JsonReader::JsonReader(std::string_view text, std::size_t offset_bias)
    : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), offset_bias_(offset_bias) {
  stack_.reserve(16);
}

// Int and Long keep their value in integer_, so they are converted here; a Long beyond 2^53 may be
// rounded. After a token that is not a number the result means nothing.
double JsonReader::DoubleValue() const {
  if (token_ == JsonToken::Int || token_ == JsonToken::Long) return static_cast<double>(integer_);
  return floating_;
}

// Before the first Read there is no token start, so the current position stands in. The bias is
// taken off so that leading bytes the caller does not count are left out: with a bias of 3, raw
// position 10 is reported as 7 and raw position 2 as 0.
std::size_t JsonReader::TokenOffset() const {
  std::size_t at = static_cast<std::size_t>((token_start_ ? token_start_ : p_) - begin_);
  return at >= offset_bias_ ? at - offset_bias_ : 0;
}

// Does not return; callers rely on this, since several go on to use what they have just checked.
void JsonReader::Fail(const char* what, const char* at) const {
  std::size_t raw = static_cast<std::size_t>(at - begin_);
  std::size_t offset = raw >= offset_bias_ ? raw - offset_bias_ : 0;
  throw JsonException(JsonErrorKind::Syntax,
                      "JSON syntax error at offset " + std::to_string(offset) + ": " + what, offset);
}

namespace {

// Multiplying this by a byte value repeats the byte in all eight places: kOnes * 0x20 is a word of
// eight spaces.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Copying avoids an unaligned or wrongly typed read. The caller must make sure eight bytes are
// left.
std::uint64_t Load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, 8);
  return word;
}

// Nonzero when one of the eight bytes is zero (exact as a yes/no answer).
constexpr std::uint64_t AnyZeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// Nonzero when one of the eight bytes ends a plain run of string text: a control character, a
// byte of a multibyte character, a backslash or the closing quote.
std::uint64_t AnyStringStop(std::uint64_t word, std::uint64_t quotes) {
  // Taking 0x20 from a smaller byte borrows into its high bit: 0x0A gives 0xEA and is flagged,
  // while 'A' (0x41) gives 0x21 and is not. Masking with ~word drops bytes of 0x80 and above,
  // which the next line flags by themselves.
  std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return below_space | (word & kHighs) | AnyZeroByte(word ^ (kOnes * '\\')) | AnyZeroByte(word ^ quotes);
}

// Offset of the first flagged byte of a word from the tests above. Borrows only ever flag bytes
// after a truly flagged one, so the first in memory is exact; on little-endian machines that is
// the lowest byte.
int FirstFlagged(std::uint64_t flags) { return std::countr_zero(flags) / 8; }

// On a big-endian machine the first byte in memory is the highest of the word, so FirstFlagged
// would be wrong; the byte loops then do all the work.
constexpr bool kWordScan = std::endian::native == std::endian::little;

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

// Also skips comments, and loops because spaces and comments may alternate. Other control
// characters are left in place for the caller to refuse.
void JsonReader::SkipSpace() {
  for (;;) {
    if (p_ < end_ && static_cast<unsigned char>(*p_) > ' ' && *p_ != '/') return;  // compact text
    if constexpr (kWordScan) {
      // Indentation of pretty-printed text: runs of spaces eight at a time.
      while (end_ - p_ >= 8) {
        // Bytes equal to a space become zero, so the lowest nonzero byte is the first that is not
        // a space. FirstFlagged finds it whichever of its bits is set, because dividing by 8 drops
        // the bit's place within the byte.
        std::uint64_t other = Load8(p_) ^ (kOnes * ' ');
        if (other == 0) {
          p_ += 8;
          continue;
        }
        p_ += FirstFlagged(other);
        if (!IsSpace(*p_)) break;
        ++p_;
      }
    }
    while (p_ < end_ && IsSpace(*p_)) ++p_;
    if (p_ >= end_ || *p_ != '/') return;
    const char* start = p_;
    if (p_ + 1 < end_ && p_[1] == '/') {
      p_ += 2;
      while (p_ < end_ && *p_ != '\n' && *p_ != '\r') ++p_;
    } else if (p_ + 1 < end_ && p_[1] == '*') {
      p_ += 2;
      for (;;) {
        if (p_ + 1 >= end_) Fail("unterminated comment", start);
        if (p_[0] == '*' && p_[1] == '/') break;
        ++p_;
      }
      p_ += 2;
    } else {
      Fail("unexpected '/' (a comment starts with // or /*)", start);
    }
  }
}

// Called before p_ moves past the bracket, so a failure points at the bracket that is too deep.
void JsonReader::Push(char kind) {
  if (static_cast<int>(stack_.size()) >= kMaxDepth)
    Fail("nesting deeper than 512 levels", p_);
  stack_.push_back(kind);
}

// When a container closes, its bracket must be popped first: the container then counts as a
// finished value of the one around it, or of the whole text if none is left.
void JsonReader::AfterValue() {
  if (stack_.empty())
    expect_ = Expect::AfterTop;
  else
    expect_ = stack_.back() == '[' ? Expect::CommaOrArrayEnd : Expect::CommaOrObjectEnd;
}

// Returns false once the single top-level value has been read and only spaces or comments follow;
// later calls keep returning false. Text that ends any earlier throws.
bool JsonReader::Read() {
  if (expect_ == Expect::Done) {
    token_ = JsonToken::None;
    return false;
  }
  SkipSpace();
  token_start_ = p_;
  if (p_ >= end_) {
    if (expect_ == Expect::AfterTop) {
      expect_ = Expect::Done;
      token_ = JsonToken::None;
      return false;
    }
    // "no value" is for text that is empty or holds just spaces and comments; a missing value
    // after a member name has an open brace on the stack and gets the other message.
    Fail(expect_ == Expect::Value && stack_.empty() ? "no value" : "unexpected end of input", p_);
  }
  char c = *p_;
  switch (expect_) {
    case Expect::AfterTop:
      Fail("unexpected text after the value", p_);
    case Expect::ValueOrArrayEnd:
      // This state holds only directly after '[', so it is what lets an empty array through. After
      // a comma ReadValue is called directly, and [1,] fails.
      if (c == ']') {
        ++p_;
        stack_.pop_back();
        token_ = JsonToken::ArrayEnd;
        AfterValue();
        return true;
      }
      ReadValue();
      return true;
    case Expect::Value:
      ReadValue();
      return true;
    case Expect::CommaOrArrayEnd:
      if (c == ']') {
        ++p_;
        stack_.pop_back();
        token_ = JsonToken::ArrayEnd;
        AfterValue();
        return true;
      }
      if (c != ',') Fail("expected ',' or ']'", p_);
      ++p_;
      SkipSpace();
      // Moves the token start past the comma, so that TokenOffset gives the value itself.
      token_start_ = p_;
      if (p_ >= end_) Fail("unexpected end of input", p_);
      ReadValue();
      return true;
    case Expect::CommaOrObjectEnd:
      if (c == '}') {
        ++p_;
        stack_.pop_back();
        token_ = JsonToken::ObjectEnd;
        AfterValue();
        return true;
      }
      if (c != ',') Fail("expected ',' or '}'", p_);
      ++p_;
      SkipSpace();
      token_start_ = p_;
      if (p_ >= end_) Fail("unexpected end of input", p_);
      c = *p_;
      [[fallthrough]];
    case Expect::Name:
    case Expect::NameOrObjectEnd:
      // After a comma expect_ is still CommaOrObjectEnd, so a closing brace does not match here
      // and {"a":1,} is refused. Only an object just opened may close at this point.
      if (c == '}' && expect_ == Expect::NameOrObjectEnd) {
        ++p_;
        stack_.pop_back();
        token_ = JsonToken::ObjectEnd;
        AfterValue();
        return true;
      }
      if (c != '"' && c != '\'') Fail("expected a member name in quotes", p_);
      ReadString(c);
      token_ = JsonToken::PropertyName;
      // The colon is consumed together with the name, so the next Read starts straight at the
      // value.
      SkipSpace();
      if (p_ >= end_) Fail("unexpected end of input", p_);
      if (*p_ != ':') Fail("expected ':'", p_);
      ++p_;
      expect_ = Expect::Value;
      return true;
    case Expect::Done:
      break;
  }
  return false;
}

void JsonReader::ReadValue() {
  char c = *p_;
  switch (c) {
    case '{':
      Push('{');
      ++p_;
      token_ = JsonToken::ObjectStart;
      expect_ = Expect::NameOrObjectEnd;
      return;
    case '[':
      Push('[');
      ++p_;
      token_ = JsonToken::ArrayStart;
      expect_ = Expect::ValueOrArrayEnd;
      return;
    case '"':
    case '\'':
      ReadString(c);
      token_ = JsonToken::String;
      break;
    case 't':
      ReadLiteral("true", JsonToken::Boolean, true);
      break;
    case 'f':
      ReadLiteral("false", JsonToken::Boolean, false);
      break;
    case 'n':
      ReadLiteral("null", JsonToken::Null, false);
      break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        ReadNumber();
        break;
      }
      Fail("expected a value", p_);
  }
  // Reached by scalars only. An opening bracket returns above, since its value is finished when
  // Read meets the closing one.
  AfterValue();
}

// Compares just the word's own length. In "truex" the literal is accepted, and the next Read fails
// on the x, where a comma, a closing bracket or the end is due.
void JsonReader::ReadLiteral(std::string_view word, JsonToken token, bool value) {
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    Fail("expected a value", p_);
  p_ += word.size();
  token_ = token;
  boolean_ = value;
}

namespace {
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Leaves the decoded text in string_, overwriting that of the previous string or name, so a caller
// must use or copy it before reading on.
void JsonReader::ReadString(char quote) {
  // Decodes into string_ used as a raw buffer: its size is the writable area, cut to the decoded
  // length at the end. Decoding never makes text longer, except that the area grows in steps.
  const char* start = p_;
  ++p_;
  std::size_t length = 0;
  if (string_.size() < 32) string_.resize(32);
  // Growing may move the buffer, so the returned pointer holds only until the next call. Doubling
  // keeps the number of moves small for long strings.
  auto room = [&](std::size_t more) __attribute__((always_inline)) {
    if (length + more > string_.size()) [[unlikely]]
      string_.resize(std::max(string_.size() * 2, length + more));
    return string_.data() + length;
  };
  const unsigned char q = static_cast<unsigned char>(quote);
  // Only the quote that opened the string ends it; the other kind is plain text, as in 'say "hi"'.
  const std::uint64_t quotes = kOnes * q;
  for (;;) {
    // Text that is copied as it stands, in one piece: printable ASCII (eight bytes at a time) and
    // well-formed multibyte characters, up to an escape or the closing quote.
    const char* run = p_;
    for (;;) {
      if constexpr (kWordScan) {
        while (end_ - p_ >= 8) {
          std::uint64_t stops = AnyStringStop(Load8(p_), quotes);
          if (stops == 0) {
            p_ += 8;
            continue;
          }
          p_ += FirstFlagged(stops);
          break;
        }
      }
      if (p_ >= end_) break;
      unsigned char c = static_cast<unsigned char>(*p_);
      // Valid multibyte characters stay part of the run, and the loop goes back to scanning whole
      // words after each one.
      if (c >= 0x80) {
        char32_t cp;
        std::size_t n = Utf8::Decode(p_, end_, cp);
        if (n == 0) Fail("invalid UTF-8 in string", p_);
        p_ += n;
      } else if (c >= 0x20 && c != '\\' && c != q) {
        ++p_;
      } else {
        break;
      }
    }
    // Copies the pending run before the escape or the end is handled, which keeps the output in
    // order. Between two adjacent escapes the run is empty.
    if (p_ > run) {
      std::size_t n = static_cast<std::size_t>(p_ - run);
      std::memcpy(room(n), run, n);
      length += n;
    }
    if (p_ >= end_) Fail("unterminated string", start);
    unsigned char c = static_cast<unsigned char>(*p_);
    if (c == q) {
      ++p_;
      string_.resize(length);
      return;
    }
    if (c < 0x20) Fail("control character in string (escape it)", p_);
    // Backslash escape.
    const char* escape = p_;
    if (p_ + 1 >= end_) Fail("unterminated string", start);
    char e = p_[1];
    p_ += 2;
    char simple;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case '\'':
        // Accepted only inside a single-quoted string, where the quote could not otherwise appear.
        if (quote != '\'') Fail("invalid escape in string", escape);
        simple = '\'';
        break;
      case 'u': {
        auto read_hex = [&](const char* at) -> char32_t {
          if (end_ - at < 4) Fail("incomplete \\u escape", escape);
          char32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            int d = HexDigit(at[i]);
            if (d < 0) Fail("invalid \\u escape", escape);
            v = (v << 4) | static_cast<char32_t>(d);
          }
          return v;
        };
        char32_t unit = read_hex(p_);
        p_ += 4;
        // A low half may come only directly after a high half, where it is read together with it
        // below; met first, it has no character to belong to.
        if (unit >= 0xDC00 && unit <= 0xDFFF) Fail("lone low surrogate in \\u escape", escape);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') Fail("lone high surrogate in \\u escape", escape);
          char32_t low = read_hex(p_ + 2);
          if (low < 0xDC00 || low > 0xDFFF) Fail("lone high surrogate in \\u escape", escape);
          p_ += 6;
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        // Four bytes is the longest UTF-8 form; length grows only by those written. For example
        // U+00E9 becomes C3 A9, and U+20AC becomes E2 82 AC.
        char* out = room(4);
        if (unit < 0x80) {
          out[0] = static_cast<char>(unit);
          length += 1;
        } else if (unit < 0x800) {
          out[0] = static_cast<char>(0xC0 | (unit >> 6));
          out[1] = static_cast<char>(0x80 | (unit & 0x3F));
          length += 2;
        } else if (unit < 0x10000) {
          out[0] = static_cast<char>(0xE0 | (unit >> 12));
          out[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
          out[2] = static_cast<char>(0x80 | (unit & 0x3F));
          length += 3;
        } else {
          out[0] = static_cast<char>(0xF0 | (unit >> 18));
          out[1] = static_cast<char>(0x80 | ((unit >> 12) & 0x3F));
          out[2] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
          out[3] = static_cast<char>(0x80 | (unit & 0x3F));
          length += 4;
        }
        continue;
      }
      default:
        Fail("invalid escape in string", escape);
    }
    *room(1) = simple;
    length += 1;
  }
}

void JsonReader::ReadNumber() {
  const char* start = p_;
  bool negative = false;
  if (*p_ == '-') {
    negative = true;
    ++p_;
  }
  if (p_ >= end_ || *p_ < '0' || *p_ > '9') Fail("invalid number", start);
  std::uint64_t magnitude = 0;
  bool overflow = false;
  // A leading zero stands alone, so 012 reads as 0 and the next Read fails on the 1.
  if (*p_ == '0') {
    ++p_;
  } else {
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      unsigned digit = static_cast<unsigned>(*p_ - '0');
      // Tests before multiplying, as the product would wrap. It is only noted, not refused,
      // because a '.' or exponent may still follow and make this a double, for which the magnitude
      // is not used.
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      magnitude = magnitude * 10 + digit;
      ++p_;
    }
  }
  bool floating = false;
  if (p_ < end_ && *p_ == '.') {
    floating = true;
    ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') Fail("invalid number (digits expected after '.')", start);
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    floating = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') Fail("invalid number (digits expected in the exponent)", start);
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (!floating) {
    // The negative range reaches one further: 9223372036854775808 is allowed only with a minus
    // sign.
    constexpr std::uint64_t kMaxNegative = static_cast<std::uint64_t>(INT64_MAX) + 1;
    if (overflow || magnitude > (negative ? kMaxNegative : static_cast<std::uint64_t>(INT64_MAX)))
      Fail("number out of the 64-bit integer range", start);
    // Negating while unsigned avoids signed overflow for the lowest value, whose magnitude does
    // not fit in int64_t.
    integer_ = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    // The size decides the token: 2147483647 is Int, 2147483648 is Long.
    token_ = (integer_ >= INT32_MIN && integer_ <= INT32_MAX) ? JsonToken::Int : JsonToken::Long;
    return;
  }
  // A fraction or exponent makes the token Double even when the value is whole, as with 1.0 or
  // 1e2.
  double value = 0;
  auto result = std::from_chars(start, p_, value);
  if (result.ec == std::errc::result_out_of_range) {
    // Tell overflow (refused) from underflow (reads as zero or a subnormal) the portable way.
    std::string copy(start, p_);
    errno = 0;
    value = std::strtod(copy.c_str(), nullptr);
  } else if (result.ec != std::errc() || result.ptr != p_) {
    Fail("invalid number", start);
  }
  // 1e400 comes back from strtod as infinity and is refused here, while 1e-400 comes back as zero
  // or close to it and passes.
  if (!std::isfinite(value)) Fail("number out of the floating-point range", start);
  floating_ = value;
  token_ = JsonToken::Double;
}

}  // namespace JsonMapper_1_0
