/*
 * Feeds literal JSON texts to a JsonReader and checks either the tokens that come out or the
 * JsonException that stops it. Tokens drives the loop for nearly all tests: Read moves to the next
 * token, Token tells its kind, and only the getter for that kind is called. Accepted texts are
 * compared as one flat line, refused ones by message and, mostly, by byte offset. The last two
 * tests drive a reader by hand, to check the offset bias and the state after the end.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/JsonException.h"
#include "json/JsonReader.h"

namespace {

using namespace JsonMapper_1_0;
using ::testing::HasSubstr;

// Renders the whole token stream as one line, e.g. "[ i:1 l:4294967296 ]".
std::string Tokens(const std::string& text) {
  // Nothing is caught here: a JsonException leaves through this function, so the refusal tests can
  // call it and drop the result.
  JsonReader reader(text);
  std::string out;
  while (reader.Read()) {
    if (!out.empty()) out += ' ';
    switch (reader.Token()) {
      case JsonToken::ObjectStart: out += '{'; break;
      case JsonToken::ObjectEnd: out += '}'; break;
      case JsonToken::ArrayStart: out += '['; break;
      case JsonToken::ArrayEnd: out += ']'; break;
      case JsonToken::PropertyName: out += "name:" + reader.StringValue(); break;
      case JsonToken::Int: out += "i:" + std::to_string(reader.IntValue()); break;
      case JsonToken::Long: out += "l:" + std::to_string(reader.LongValue()); break;
      case JsonToken::Double: {
        char buf[64];
        // Seventeen significant digits tell any two doubles apart, so -0.5e-1 shows as
        // -0.050000000000000003. A whole value such as 1.0 prints as plain 1, and only the "d:"
        // prefix then sets it apart from an Int.
        std::snprintf(buf, sizeof buf, "d:%.17g", reader.DoubleValue());
        out += buf;
        break;
      }
      case JsonToken::String: out += "s:" + reader.StringValue(); break;
      case JsonToken::Boolean: out += reader.BoolValue() ? "true" : "false"; break;
      case JsonToken::Null: out += "null"; break;
      // A Read that returned true without a token would show as "?" and fail the comparison
      // instead of vanishing from the line.
      case JsonToken::None: out += "?"; break;
    }
  }
  return out;
}

struct TokenCase {
  std::string text;
  std::string tokens;
};

TEST(JsonReaderTest, SplitsTextIntoTokens) {
  // The number rows fix how a kind is chosen: 2147483647 is still Int, 2147483648 becomes Long,
  // and a fraction or exponent makes a Double even when the value is whole, as in 1e2. The last
  // row gives its length because the decoded string holds a zero byte, at which a plain literal
  // would be cut short.
  const std::vector<TokenCase> cases = {
      {"[1,2147483647,-2147483648]", "[ i:1 i:2147483647 i:-2147483648 ]"},
      {"[2147483648,-2147483649]", "[ l:2147483648 l:-2147483649 ]"},
      {"[9223372036854775807,-9223372036854775808]", "[ l:9223372036854775807 l:-9223372036854775808 ]"},
      {"[1.0,1e2,1E2,-0.5e-1,0]", "[ d:1 d:100 d:100 d:-0.050000000000000003 i:0 ]"},
      {"-0", "i:0"},
      {"{\"a\":{\"b\":[]},\"c\":null}", "{ name:a { name:b [ ] } name:c null }"},
      {" true ", "true"},
      {"[false,null]", "[ false null ]"},
      // Comments wherever whitespace may stand.
      {"// lead\n[1, /* mid */ 2] // tail", "[ i:1 i:2 ]"},
      {"/**/{/*x*/'a'/*y*/:/*z*/1}", "{ name:a i:1 }"},
      {"[1]\r// carriage return ends a line comment too\r", "[ i:1 ]"},
      // Single-quoted strings: a double quote is plain inside, \' is an escape.
      {"['it\\'s', 'say \"hi\"']", "[ s:it's s:say \"hi\" ]"},
      {"\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "s:\"\\/\b\f\n\r\t"},
      {"\"\\u4E2D\\u6587\"", "s:\xE4\xB8\xAD\xE6\x96\x87"},
      {"\"\\uD83D\\uDE00\"", "s:\xF0\x9F\x98\x80"},
      {"\"\xE4\xB8\xAD\"", "s:\xE4\xB8\xAD"},
      {"\"a\\u0000b\"", std::string("s:a\0b", 5)},
  };
  for (const auto& c : cases) EXPECT_EQ(Tokens(c.text), c.tokens) << c.text;
}

// The fragment need only occur somewhere in the message; the offset counts bytes from 0.
struct ErrorCase {
  std::string text;
  std::string fragment;
  std::size_t offset;
};

TEST(JsonReaderTest, RefusesMalformedTextWithTheOffset) {
  // Which byte is blamed depends on the fault: a bad escape points at its backslash, an
  // unterminated string at its opening quote, a bad number at its first character, and a text that
  // ends too early at its length, so "[1" gives 2. In "012" the 0 is a complete value, which
  // leaves the 1 at offset 1 as text after it.
  const std::vector<ErrorCase> cases = {
      {"", "no value", 0},
      {"   ", "no value", 3},
      {"[1,]", "expected a value", 3},
      {"[1 2]", "expected ',' or ']'", 3},
      {"{\"a\" 1}", "expected ':'", 5},
      {"{\"a\":1,}", "expected a member name", 7},
      {"{a:1}", "expected a member name", 1},
      {"[1}", "expected ',' or ']'", 2},
      {"[1", "unexpected end of input", 2},
      {"{\"a\":", "unexpected end of input", 5},
      {"\"abc", "unterminated string", 0},
      {"\"a\tb\"", "control character", 2},
      {"\"\\x\"", "invalid escape", 1},
      {"\"\\'\"", "invalid escape", 1},  // \' only inside single quotes
      {"\"\\u12\"", "incomplete \\u escape", 1},
      {"\"\\u12G4\"", "invalid \\u escape", 1},
      {"\"\\uD800\"", "lone high surrogate", 1},
      {"\"\\uD800\\u0041\"", "lone high surrogate", 1},
      {"\"\\uDC00\"", "lone low surrogate", 1},
      {"\"\xC0\xAF\"", "invalid UTF-8", 1},          // overlong
      {"\"\xED\xA0\x80\"", "invalid UTF-8", 1},      // encoded surrogate
      {"\"\xF4\x90\x80\x80\"", "invalid UTF-8", 1},  // above U+10FFFF
      {"\"\xE4\xB8\"", "invalid UTF-8", 1},          // truncated
      {"\xE4\xB8\xAD", "expected a value", 0},
      {"012", "unexpected text after the value", 1},
      {"1.", "digits expected after '.'", 0},
      {"1e", "digits expected in the exponent", 0},
      {"-", "invalid number", 0},
      {".5", "expected a value", 0},
      {"+1", "expected a value", 0},
      {"tru", "expected a value", 0},
      {"nul", "expected a value", 0},
      {"[1] [2]", "unexpected text after the value", 4},
      {"[1] x", "unexpected text after the value", 4},
      {"[1] /", "unexpected '/'", 4},
      {"[1] /* open", "unterminated comment", 4},
      {"99999999999999999999", "64-bit integer range", 0},
      {"-9223372036854775809", "64-bit integer range", 0},
      {"1e400", "floating-point range", 0},
      {"[\f]", "expected a value", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      Tokens(c.text);
      // Reached only when Tokens returned normally. The failure is not fatal, so the remaining
      // rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const JsonException& e) {
      EXPECT_EQ(e.kind(), JsonErrorKind::Syntax);
      EXPECT_THAT(e.what(), HasSubstr(c.fragment));
      EXPECT_TRUE(e.has_offset());
      EXPECT_EQ(e.offset(), c.offset);
      EXPECT_THAT(e.what(), HasSubstr("offset " + std::to_string(c.offset)));
    }
  }
}

// Plain text and indentation are scanned a word at a time: whatever stands where in a word, a
// string decodes the same and a fault is found at its own byte.
TEST(JsonReaderTest, StringsAndSpacesReadTheSameAtEveryPlaceInAWord) {
  // One stretch of a string, as spelled in the JSON text and as the bytes it must decode to.
  struct Piece {
    std::string written, decoded;
  };
  const std::vector<Piece> pieces = {
      {"\\\"", "\""},       {"'", "'"},     {"\\n\\u4e2d", "\n\xE4\xB8\xAD"},
      {"\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xE4\xB8\xAD\xF0\x9F\x98\x80"}, {"\x7F~ ", "\x7F~ "},
  };
  // Eighteen leads in a row put the piece at every place of an eight-byte word at least twice.
  for (std::size_t lead = 0; lead <= 17; ++lead) {
    for (const auto& piece : pieces) {
      SCOPED_TRACE(std::to_string(lead) + " " + piece.written);
      // The two fillers share 17 letters, so the piece moves through a string of otherwise
      // constant length.
      std::string before(lead, 'a'), after(17 - lead, 'b');
      std::string text = std::string(lead, ' ') + "\n" + std::string(lead, ' ') + "[\"" + before + piece.written +
                         after + "\"" + std::string(17 - lead, ' ') + "]";
      EXPECT_EQ(Tokens(text), "[ s:" + before + piece.decoded + after + " ]");
      // The same in single quotes, where a double quote needs no escape.
      std::string single = "['" + before + (piece.written == "'" ? "\\'" : piece.written) + after + "']";
      // A bare apostrophe would end a single-quoted string, so that piece is written with a
      // backslash here; the others keep their spelling.
      EXPECT_EQ(Tokens(single), "[ s:" + before + piece.decoded + after + " ]");
    }
    // These offsets stay 0 because the real position depends on the lead and is worked out in the
    // check below. The truncated sequence is followed by an x, so it breaks in mid-string and not
    // at the end of the text.
    const std::vector<ErrorCase> faults = {
        {"\x01", "control character", 0},
        {"\xFF", "invalid UTF-8", 0},
        {"\xE4\xB8", "invalid UTF-8", 0},
        {"\t", "control character", 0},
    };
    for (const auto& fault : faults) {
      SCOPED_TRACE(std::to_string(lead) + " fault " + fault.fragment);
      std::string text = std::string(lead, ' ') + "\"" + std::string(lead, 'a') + fault.text + "xyzxyzxyz\"";
      try {
        Tokens(text);
        ADD_FAILURE() << "accepted";
      } catch (const JsonException& e) {
        EXPECT_THAT(e.what(), HasSubstr(fault.fragment));
        // The fault follows the leading spaces, one quote and as many letters: with a lead of 3
        // the quote is at 3, the letters at 4 to 6 and the fault at 7.
        EXPECT_EQ(e.offset(), 2 * lead + 1);
      }
    }
    SCOPED_TRACE(lead);
    // Without a closing quote the scan has to stop at the end of the text, wherever in a word that
    // falls.
    EXPECT_THAT([&] { Tokens(std::string(lead, ' ') + "\"" + std::string(lead, 'a')); },
                ::testing::ThrowsMessage<JsonException>(HasSubstr("unterminated string")));
  }
}

// Too small a number is accepted, unlike 1e400, which is refused. The fraction in -0.0 makes it a
// Double and keeps the sign, whereas -0 is read as the Int 0.
TEST(JsonReaderTest, UnderflowReadsAsZeroAndNegativeZeroStaysFloating) {
  EXPECT_EQ(Tokens("1e-400"), "d:0");
  EXPECT_EQ(Tokens("-0.0"), "d:-0");
}

TEST(JsonReaderTest, RefusesNestingBeyondTheLimitInsteadOfRecursing) {
  // Exactly the limit must pass, with each array closed again so that the text is complete.
  std::string ok(JsonReader::kMaxDepth, '[');
  ok += std::string(JsonReader::kMaxDepth, ']');
  EXPECT_NO_THROW(Tokens(ok));

  std::string deep(100000, '[');
  try {
    Tokens(deep);
    ADD_FAILURE() << "accepted";
  } catch (const JsonException& e) {
    EXPECT_THAT(e.what(), HasSubstr("nesting deeper than 512"));
    // Brackets 0 to kMaxDepth - 1 open permitted levels, so the first one refused stands at index
    // kMaxDepth.
    EXPECT_EQ(e.offset(), static_cast<std::size_t>(JsonReader::kMaxDepth));
  }
}

TEST(JsonReaderTest, ReportsOffsetsInTheCallersTextWhenWrapped) {
  // The mapper reads "[" + text + "\n]" with a bias of 1.
  std::string wrapped = "[{\"a\":tru}\n]";
  JsonReader reader(wrapped, 1);
  try {
    while (reader.Read()) {
    }
    ADD_FAILURE() << "accepted";
  } catch (const JsonException& e) {
    // The t of tru is byte 6 of the wrapped text; taking off the bias of 1 gives its place in the
    // caller's text.
    EXPECT_EQ(e.offset(), 5u);
  }
}

TEST(JsonReaderTest, ReadKeepsReturningFalseAfterTheEnd) {
  JsonReader reader("5");
  EXPECT_TRUE(reader.Read());
  EXPECT_EQ(reader.Token(), JsonToken::Int);
  EXPECT_FALSE(reader.Read());
  EXPECT_FALSE(reader.Read());
  // The Int must not linger: once Read has returned false there is no current token.
  EXPECT_EQ(reader.Token(), JsonToken::None);
}

}  // namespace
