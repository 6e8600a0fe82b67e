/*
 * Runs short scripts of JsonWriter calls, each on a fresh writer, and checks the finished text or
 * the refusal. Accepted scripts close all they open and are compared with TakeText to the byte,
 * which pins down one compact spelling. Refused scripts must throw a JsonException of kind Writer,
 * either from the call that breaks the structure or from a value JSON has no form for.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/JsonException.h"
#include "json/JsonWriter.h"

namespace {

using namespace JsonMapper_1_0;
using ::testing::HasSubstr;

// The name only labels failures. The text is the expected output and stays empty in the refusal
// rows, where nothing is compared with it.
struct WriteCase {
  std::string name;
  std::function<void(JsonWriter&)> write;
  std::string text;
};

TEST(JsonWriterTest, WritesTheFixedOutputForm) {
  const std::vector<WriteCase> cases = {
      {"compact object", [](JsonWriter& w) {
         w.WriteObjectStart();
         w.WritePropertyName("a");
         w.WriteInteger(1);
         w.WritePropertyName("b");
         w.WriteArrayStart();
         w.WriteBool(true);
         w.WriteNull();
         w.WriteBool(false);
         w.WriteArrayEnd();
         w.WriteObjectEnd();
       }, "{\"a\":1,\"b\":[true,null,false]}"},
      {"empty containers", [](JsonWriter& w) {
         w.WriteArrayStart();
         w.WriteArrayStart();
         w.WriteArrayEnd();
         w.WriteObjectStart();
         w.WriteObjectEnd();
         w.WriteArrayEnd();
       }, "[[],{}]"},
      {"integers", [](JsonWriter& w) {
         w.WriteArrayStart();
         w.WriteInteger(-5);
         // The lowest value has no positive counterpart in 64 bits, so it cannot be written by
         // negating it first.
         w.WriteInteger(std::numeric_limits<std::int64_t>::min());
         w.WriteInteger(std::numeric_limits<std::int64_t>::max());
         w.WriteArrayEnd();
       }, "[-5,-9223372036854775808,9223372036854775807]"},
      {"floating", [](JsonWriter& w) {
         w.WriteArrayStart();
         // A whole value keeps ".0", so it reads back as floating. Exponents get a capital E, a
         // sign and at least two digits, and 0.1 shows the shortest digits that give the same
         // double.
         for (double d : {1.0, 1.5, -0.0, 100.0, 1e20, 1.5e-7, 0.1}) w.WriteFloating(d);
         w.WriteArrayEnd();
       }, "[1.0,1.5,-0.0,100.0,1E+20,1.5E-07,0.1]"},
      {"escapes", [](JsonWriter& w) { w.WriteString("\"\\\b\t\n\f\r/"); }, "\"\\\"\\\\\\b\\t\\n\\f\\r/\""},
      {"other controls and DEL", [](JsonWriter& w) { w.WriteString(std::string("\x01\x1F\x7F\0", 4)); },
       "\"\\u0001\\u001F\\u007F\\u0000\""},
      {"Chinese as uppercase escapes", [](JsonWriter& w) { w.WriteString("\xE4\xB8\xAD\xE6\x96\x87"); },
       "\"\\u4E2D\\u6587\""},
      {"outside the basic plane as surrogates", [](JsonWriter& w) { w.WriteString("\xF0\x9F\x98\x80"); },
       "\"\\uD83D\\uDE00\""},
      {"malformed UTF-8 as U+FFFD", [](JsonWriter& w) { w.WriteString("a\xFFz"); }, "\"a\\uFFFDz\""},
      {"names are escaped too", [](JsonWriter& w) {
         w.WriteObjectStart();
         w.WritePropertyName("\xE5\x90\x8D\"");
         w.WriteString("");
         w.WriteObjectEnd();
       }, "{\"\\u540D\\\"\":\"\"}"},
  };
  for (const auto& c : cases) {
    // A writer takes a single top-level value, so it cannot be shared between rows.
    JsonWriter writer;
    c.write(writer);
    EXPECT_EQ(writer.TakeText(), c.text) << c.name;
  }
}

TEST(JsonWriterTest, RefusesStructuralMisuseAndValuesJsonCannotHold) {
  // In each row the last call is the one to be refused. An open array is legal until TakeText asks
  // for the finished text, and the depth row opens kMaxDepth + 1 arrays, one more than allowed.
  const std::vector<WriteCase> cases = {
      {"value without a name", [](JsonWriter& w) { w.WriteObjectStart(); w.WriteInteger(1); }, ""},
      {"name outside an object", [](JsonWriter& w) { w.WriteArrayStart(); w.WritePropertyName("a"); }, ""},
      {"two names", [](JsonWriter& w) { w.WriteObjectStart(); w.WritePropertyName("a"); w.WritePropertyName("b"); }, ""},
      {"end after a name", [](JsonWriter& w) { w.WriteObjectStart(); w.WritePropertyName("a"); w.WriteObjectEnd(); }, ""},
      {"mismatched end", [](JsonWriter& w) { w.WriteArrayStart(); w.WriteObjectEnd(); }, ""},
      {"second top-level value", [](JsonWriter& w) { w.WriteNull(); w.WriteNull(); }, ""},
      {"unfinished text", [](JsonWriter& w) { w.WriteArrayStart(); w.TakeText(); }, ""},
      {"NaN", [](JsonWriter& w) { w.WriteFloating(std::nan("")); }, ""},
      {"infinity", [](JsonWriter& w) { w.WriteFloating(std::numeric_limits<double>::infinity()); }, ""},
      {"too deep", [](JsonWriter& w) { for (int i = 0; i <= JsonWriter::kMaxDepth; ++i) w.WriteArrayStart(); }, ""},
  };
  for (const auto& c : cases) {
    JsonWriter writer;
    try {
      c.write(writer);
      ADD_FAILURE() << c.name << " accepted";
    } catch (const JsonException& e) {
      EXPECT_EQ(e.kind(), JsonErrorKind::Writer) << c.name;
      EXPECT_THAT(e.what(), HasSubstr("JsonWriter: ")) << c.name;
    }
  }
}

}  // namespace
