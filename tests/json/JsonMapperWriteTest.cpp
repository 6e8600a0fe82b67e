/*
 * Turns values into JSON with ToJson and compares the whole string, so member order, number form,
 * escaping and the absence of blanks are all fixed here. The form follows the declared type, and
 * an empty optional or pointer becomes null. The tests of bytes and trees also read text with
 * ToObject, to show that both survive a round trip.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRecords.h"

namespace jsontest {
namespace {

TEST(JsonMapperWriteTest, Scalars) {
  EXPECT_EQ(JsonMapper::ToJson(std::string("abc")), "\"abc\"");
  EXPECT_EQ(JsonMapper::ToJson(5), "5");
  EXPECT_EQ(JsonMapper::ToJson(std::int16_t{-7}), "-7");
  // 2^40, far above what int32 can hold.
  EXPECT_EQ(JsonMapper::ToJson(std::int64_t{1} << 40), "1099511627776");
  EXPECT_EQ(JsonMapper::ToJson(true), "true");
  // A whole floating value keeps ".0", so its text stays distinct from that of an integer.
  EXPECT_EQ(JsonMapper::ToJson(1.0), "1.0");
  EXPECT_EQ(JsonMapper::ToJson(2.5f), "2.5");
  EXPECT_EQ(JsonMapper::ToJson(CardType::zhuti), "\"zhuti\"");
  EXPECT_EQ(JsonMapper::ToJson(static_cast<CardType>(7)), "null");  // a value without a name
  EXPECT_EQ(JsonMapper::ToJson(std::string("\xE4\xB8\xAD\xE6\x96\x87")), "\"\\u4E2D\\u6587\"");
  EXPECT_EQ(JsonMapper::ToJson(std::optional<int>()), "null");
}

TEST(JsonMapperWriteTest, NullValuesOfEveryNullableKind) {
  EXPECT_EQ(JsonMapper::ToJson(std::optional<Credential>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::shared_ptr<Credential>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::unique_ptr<Credential>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::optional<std::vector<std::string>>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::optional<OrderedMap<std::string, int>>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::optional<Bytes>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::optional<Tuple<int, int>>()), "null");
  EXPECT_EQ(JsonMapper::ToJson(std::shared_ptr<JsonData>()), "null");
  // In the untyped form a null object pointer stands for the null value.
  EXPECT_EQ(JsonMapper::ToJson(nullptr, TypeOf<std::optional<std::string>>()), "null");
}

TEST(JsonMapperWriteTest, RecordsWriteEveryMemberInDeclarationOrder) {
  Credential credential;
  credential.account_id = 7;
  // A token that was not set is written as null and not left out.
  EXPECT_EQ(JsonMapper::ToJson(credential), "{\"account_id\":7,\"token\":null}");
  Derived derived;
  derived.base_id = 1;
  derived.extra = "x";
  EXPECT_EQ(JsonMapper::ToJson(derived), "{\"base_id\":1,\"extra\":\"x\"}");
}

TEST(JsonMapperWriteTest, TheDeclaredTypeDecidesNotTheValue) {
  Holder holder;
  holder.value = std::string("a string");
  holder.name = "n";
  // The field is declared as std::any, which is written as a record without members, so the string
  // it holds does not appear. Once reset, it is null.
  EXPECT_EQ(JsonMapper::ToJson(holder), "{\"value\":{},\"name\":\"n\"}");
  holder.value.reset();
  EXPECT_EQ(JsonMapper::ToJson(holder), "{\"value\":null,\"name\":\"n\"}");
}

TEST(JsonMapperWriteTest, RequestRecords) {
  KeyDataLoadRequest request{"s", "tag", "now_day"};
  // Writing works for this record although reading it yields null.
  EXPECT_EQ(JsonMapper::ToJson(request), "{\"session_token\":\"s\",\"app_tag\":\"tag\",\"key\":\"now_day\"}");
}

}  // namespace
}  // namespace jsontest

namespace jsontest {
namespace {

TEST(JsonMapperWriteTest, Collections) {
  EXPECT_EQ(JsonMapper::ToJson(std::vector<std::string>{"a", "b"}), "[\"a\",\"b\"]");
  EXPECT_EQ(JsonMapper::ToJson(std::vector<std::string>{}), "[]");
  EXPECT_EQ(JsonMapper::ToJson(std::set<int>{3, 1}), "[1,3]");
  EXPECT_EQ(JsonMapper::ToJson(std::array<int, 2>{4, 5}), "[4,5]");
  OrderedMap<std::string, std::string> map;
  // Added in reverse alphabetical order, to show that OrderedMap keeps the order of insertion;
  // `ab` holds the same pairs the other way round.
  map.Add("b", "y");
  map.Add("a", "x");
  EXPECT_EQ(JsonMapper::ToJson(map), "{\"b\":\"y\",\"a\":\"x\"}");
  OrderedMap<std::string, std::string> ab;
  ab.Add("a", "x");
  ab.Add("b", "y");
  EXPECT_EQ(JsonMapper::ToJson(ab), "{\"a\":\"x\",\"b\":\"y\"}");
  EXPECT_EQ(JsonMapper::ToJson(OrderedMap<int, std::string>{{1, "a"}}), "[[1,\"a\"]]");
  // The pairs come out as 1, 2 because std::map has sorted them before the writer sees them.
  EXPECT_EQ(JsonMapper::ToJson(std::map<int, std::string>{{2, "b"}, {1, "a"}}), "[[1,\"a\"],[2,\"b\"]]");
  EXPECT_EQ(JsonMapper::ToJson(std::pair<std::string, int>{"k", 1}), "[\"k\",1]");
  EXPECT_EQ(JsonMapper::ToJson(Tuple<int, std::string, bool>{1, "a", false}), "[1,\"a\",false]");
}

TEST(JsonMapperWriteTest, ByteSequences) {
  // Bytes that form valid UTF-8 are written as "!" and the text, others as Base64. 0xFF cannot
  // occur in UTF-8, so the next line takes the second form.
  EXPECT_EQ(JsonMapper::ToJson(Bytes{'a', 'b', 'c'}), "\"!abc\"");
  EXPECT_EQ(JsonMapper::ToJson(Bytes{0xFF, 0x00}), "\"/wA=\"");
  EXPECT_EQ(JsonMapper::ToJson(Bytes{}), "\"!\"");
  // Chinese UTF-8 is text: "!" then the escaped characters.
  EXPECT_EQ(JsonMapper::ToJson(Bytes{0xE4, 0xB8, 0xAD}), "\"!\\u4E2D\"");
  // An encoded surrogate is not UTF-8: Base64.
  EXPECT_EQ(JsonMapper::ToJson(Bytes{0xED, 0xA0, 0x80}), "\"7aCA\"");
  // The sequence that itself starts with "!" shows that reading removes just the marker. 0x80
  // alone is a continuation byte without a start, so it is not UTF-8.
  for (const Bytes& bytes : {Bytes{'a'}, Bytes{0, 1, 2, 3, 254, 255}, Bytes{'!', 'x'}, Bytes{0x80}})
    EXPECT_EQ(JsonMapper::ToObject<Bytes>(JsonMapper::ToJson(bytes)), bytes);
}

TEST(JsonMapperWriteTest, JsonDataRoundTrips) {
  const std::vector<std::string> texts = {"{\"a\":1.5,\"b\":[true,null]}", "[]", "{}", "null", "\"\\u4E2D\"",
                                          "[1,-9223372036854775808,{\"z\":{\"y\":[\"\"]}}]"};
  // The texts are already in the writer's own form, without blanks and with escapes, so output can
  // be compared with input directly.
  for (const auto& text : texts) EXPECT_EQ(JsonMapper::ToJson(JsonMapper::ToObject<JsonData>(text)), text);
  JsonData string_without_value;
  // The type is set by hand while no string is stored, and such a node counts as null.
  string_without_value.type = JsonData::Type::String;
  EXPECT_EQ(JsonMapper::ToJson(string_without_value), "null");
}

TEST(JsonMapperWriteTest, FailuresLeaveWithoutPartialText) {
  // NaN has no form in JSON. It follows a valid element, so the failure comes once writing has
  // begun, and the caller gets an exception instead of an unfinished list.
  std::vector<double> values = {1.0, std::nan("")};
  EXPECT_THROW(JsonMapper::ToJson(values), JsonException);
}

}  // namespace
}  // namespace jsontest
