/*
 * Reads JSON text into booleans, numbers, strings, containers, records and trees, and checks what
 * is accepted as well as what is refused. Most tests hand a table of ReadCase rows to CheckReads,
 * which parses the text as T and then either compares what ToJson writes back or looks for a
 * fragment in the JsonException message. Where text is not enough, as for an error kind, an
 * offset, log lines or the shape of a tree, a test calls ToObject itself and inspects the result.
 * Accepted rows pass through ToJson, so a change in the writer's output can fail rows here too.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestRecords.h"
#include "platform/Log.h"

namespace jsontest {
namespace {

using ::testing::HasSubstr;

// One reading case: the text, then either the value written back (the writer has its own tests)
// or a fragment of the expected error.
struct ReadCase {
  std::string json;
  std::string written;
  // Empty means the text must be accepted. A row that expects a failure has to give a fragment,
  // and its `written` is then not looked at.
  std::string error = {};
};

// Failures are recorded with EXPECT_ and ADD_FAILURE rather than ASSERT_, so one bad row does not
// hide the results of the rows after it.
template <class T>
void CheckReads(const std::vector<ReadCase>& cases) {
  for (const auto& c : cases) {
    // The rows share the assertions below, so without this trace a failure would not say which
    // type and text it belongs to.
    SCOPED_TRACE(TypeOf<T>().name + " <- " + c.json);
    if (c.error.empty()) {
      try {
        T value = JsonMapper::ToObject<T>(c.json);
        // Comparing text spares T an equality operator and a printer. For int, the text `1, 2`
        // yields 1, which is written as "1".
        EXPECT_EQ(JsonMapper::ToJson(value), c.written);
      } catch (const std::exception& e) {
        // Any standard exception counts against this row alone and the loop goes on.
        ADD_FAILURE() << "failed: " << e.what();
      }
    } else {
      try {
        JsonMapper::ToObject<T>(c.json);
        ADD_FAILURE() << "accepted";
      } catch (const JsonException& e) {
        // Just JsonException is caught: an exception of another type leaves the helper and fails
        // the whole test.
        EXPECT_THAT(e.what(), HasSubstr(c.error));
      }
    }
  }
}

TEST(JsonMapperReadTest, Bool) {
  CheckReads<bool>({
      {"true", "true"},
      {"false", "false"},
      {"null", "", "failed to parse bool"},
      {"1", "", "failed to parse bool"},
      {"\"true\"", "", "failed to parse bool"},
  });
  // The null refused above is accepted once the declared type can hold it.
  CheckReads<std::optional<bool>>({{"null", "null"}, {"true", "true"}});
}

TEST(JsonMapperReadTest, Integers) {
  // 4294967296 is 2^32, a well-formed integer beyond the int32 maximum of 2147483647, so it gets a
  // range message instead of a parse message. 1.0 is refused although its value is whole.
  CheckReads<int>({
      {"5", "5"},
      {"-2147483648", "-2147483648"},
      {"1, 2", "1"},  // only the first value is read
      {"null", "", "failed to parse int32"},
      {"1.0", "", "failed to parse int32"},
      {"\"1\"", "", "failed to parse int32"},
      {"4294967296", "", "value 4294967296 is out of range for int32"},
      {"", "", "failed to parse int32"},
  });
  // The value int32 refused fits here, and so does the lowest int64, -2^63.
  CheckReads<std::int64_t>({{"4294967296", "4294967296"}, {"-9223372036854775808", "-9223372036854775808"}});
  // -32768 is the lowest int16; 32768 is one above the highest, 32767.
  CheckReads<std::int16_t>({{"-32768", "-32768"}, {"32768", "", "out of range for int16"}});
  CheckReads<std::optional<int>>({{"null", "null"}, {"7", "7"}});
}

TEST(JsonMapperReadTest, ConversionErrorsHaveTheirOwnKind) {
  try {
    JsonMapper::ToObject<int>("4294967296");
    FAIL();
  } catch (const JsonException& e) {
    // A number that is well formed but does not fit is kept apart from malformed text, which is
    // reported as Syntax.
    EXPECT_EQ(e.kind(), JsonErrorKind::Conversion);
  }
}

TEST(JsonMapperReadTest, Enums) {
  // An enum is read by its exact name, so a capital Z is enough to refuse it, and a number is not
  // taken as the underlying value.
  CheckReads<CardType>({
      {"\"zhuti\"", "\"zhuti\""},
      {"\"today\"", "\"today\""},
      {"\"Zhuti\"", "", "failed to parse jsontest::CardType"},
      {"1", "", "failed to parse jsontest::CardType"},
      {"null", "", "failed to parse jsontest::CardType"},
  });
}

TEST(JsonMapperReadTest, Floating) {
  // Integer text is accepted for a floating type and gains ".0" when written back; an exponent is
  // resolved, so -2.5e3 becomes -2500.0.
  CheckReads<double>({
      {"1", "1.0"},
      {"1.5", "1.5"},
      {"4294967296", "4294967296.0"},
      {"-2.5e3", "-2500.0"},
      {"null", "", "failed to parse double"},
      {"\"1\"", "", "failed to parse double"},
  });
  // Both values are exact in binary, so rounding to float cannot disturb the expected text.
  CheckReads<float>({{"0.5", "0.5"}, {"3", "3.0"}});
}

TEST(JsonMapperReadTest, Strings) {
  // Single quotes and comments are accepted on input but do not come back: the writer uses double
  // quotes. A line comment may also end with the input instead of a line break.
  CheckReads<std::optional<std::string>>({
      {"\"abc\"", "\"abc\""},
      {"null", "null"},
      {"'single'", "\"single\""},
      {"// a comment first\n\"x\"", "\"x\""},
      {"\"x\" // a comment after, no line break", "\"x\""},
      {"1", "", "failed to parse string"},
      {"[]", "", "failed to parse string"},
  });
  // A declared type that cannot hold null refuses it.
  CheckReads<std::string>({{"null", "", "failed to parse string"}, {"\"\"", "\"\""}});
}

TEST(JsonMapperReadTest, ByteSequences) {
  // A leading "!" marks the rest of the string as plain text; without it the string is read as
  // Base64. Both of these texts give the same three bytes.
  EXPECT_EQ(JsonMapper::ToObject<Bytes>("\"!abc\""), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(JsonMapper::ToObject<Bytes>("\"YWJj\""), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(JsonMapper::ToObject<Bytes>("\"/wA=\""), (Bytes{0xFF, 0x00}));
  EXPECT_EQ(JsonMapper::ToObject<Bytes>("\"!\""), Bytes{});
  EXPECT_EQ(JsonMapper::ToObject<Bytes>("\"\""), Bytes{});
  EXPECT_FALSE(JsonMapper::ToObject<std::optional<Bytes>>("null").has_value());
  // An array of numbers is refused as well: a byte sequence is read from a string, not element by
  // element like other vectors.
  CheckReads<Bytes>({
      {"\"YWJ\"", "", "failed to parse bytes"},    // not a multiple of four
      {"\"YW=j\"", "", "failed to parse bytes"},   // padding inside
      {"\"YW*j\"", "", "failed to parse bytes"},   // outside the alphabet
      {"null", "", "failed to parse bytes"},
      {"[1]", "", "failed to parse bytes"},
  });
}

TEST(JsonMapperReadTest, JsonDataTrees) {
  JsonData tree = JsonMapper::ToObject<JsonData>("{\"a\":[1,{\"b\":null}]}");
  // Asserted rather than expected, because at() below throws when the member is not there.
  ASSERT_TRUE(tree.IsObject());
  const JsonData& a = tree.ObjectValue.at("a");
  ASSERT_TRUE(a.IsArray());
  ASSERT_EQ(a.ArrayValue.size(), 2u);
  EXPECT_TRUE(a.ArrayValue[0].IsInteger());
  EXPECT_EQ(a.ArrayValue[0].IntegerValue, 1);
  ASSERT_TRUE(a.ArrayValue[1].IsObject());
  EXPECT_TRUE(a.ArrayValue[1].ObjectValue.at("b").IsNull());
  // Looking up an absent name throws and does not add a member.
  EXPECT_THROW(tree.ObjectValue.at("missing"), std::out_of_range);

  // null is a node of type Null, also when the declared type could hold a null reference.
  EXPECT_TRUE(JsonMapper::ToObject<JsonData>("null").IsNull());
  auto shared = JsonMapper::ToObject<std::shared_ptr<JsonData>>("null");
  ASSERT_TRUE(shared);
  EXPECT_TRUE(shared->IsNull());

  // A repeated member name is an error of the map, as for any map with string keys.
  CheckReads<JsonData>({{"{\"a\":1,\"a\":2}", "", "duplicate key \"a\""}, {"", "", "failed to parse JsonMapper_1_0::JsonData"}});
}

// {"k0":0,"k1":1,...} with `count` members, then `extra` as it stands.
std::string NumberedObject(int count, const std::string& extra = "") {
  std::string json = "{";
  // The comma goes in front of every member but the first, so a count of 2 gives {"k0":0,"k1":1}.
  for (int i = 0; i < count; ++i) json += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  // No comma is added before `extra`, so after at least one member it must bring its own, as in
  // `,"k3":0`.
  return json + extra + "}";
}

// Large objects find repeated names through a table of their own; nested objects stack theirs.
TEST(JsonMapperReadTest, JsonDataRefusesRepeatedNamesInObjectsOfEverySize) {
  // The sizes fall on both sides of 8, 16 and 64, so a lookup that changes its method with the
  // size of the object is tried before and after the change.
  for (int count : {1, 7, 8, 9, 16, 17, 33, 64, 65, 200}) {
    SCOPED_TRACE(count);
    JsonData tree = JsonMapper::ToObject<JsonData>(NumberedObject(count));
    ASSERT_EQ(tree.ObjectValue.size(), static_cast<std::size_t>(count));
    int i = 0;
    for (const auto& [key, value] : tree.ObjectValue) {
      EXPECT_EQ(key, "k" + std::to_string(i));
      // The increment sits in the second check so that key and value are compared with the same
      // index. Together they show that members keep the order of the text.
      EXPECT_EQ(value.IntegerValue, i++);
    }
    // Finding the last member by name checks the lookup, which walking through the members does
    // not.
    EXPECT_EQ(tree.ObjectValue.at("k" + std::to_string(count - 1)).IntegerValue, count - 1);
    // Repeats the first, a middle and the last name: k0, k100 and k199 for 200 members, and k0
    // three times for a single one.
    for (int repeat : {0, count / 2, count - 1}) {
      std::string name = "k" + std::to_string(repeat);
      CheckReads<JsonData>({{NumberedObject(count, ",\"" + name + "\":true"), "", "duplicate key \"" + name + "\""}});
    }
  }
  // An inner object may reuse the outer names; the outer one still knows its own after the inner
  // one closed.
  std::string inner = NumberedObject(40);
  // The inner object reuses k0 to k19 and goes on to k39, once as a direct member and once inside
  // an array. The text is already in the writer's compact form, so it can be compared unchanged.
  std::string nested = NumberedObject(20, ",\"in\":" + inner + ",\"k99\":[" + inner + "]");
  EXPECT_EQ(JsonMapper::ToJson(JsonMapper::ToObject<JsonData>(nested)), nested);
  // In the first row k3 is repeated after the inner object has closed, so the outer names must
  // have outlived it. In the second, k39 occurs twice inside while the outer object is still open.
  CheckReads<JsonData>({
      {NumberedObject(20, ",\"in\":" + inner + ",\"k3\":0"), "", "duplicate key \"k3\""},
      {NumberedObject(20, ",\"in\":" + NumberedObject(40, ",\"k39\":1")), "", "duplicate key \"k39\""},
  });
}

struct NodeCase {
  std::string json;
  JsonData::Type type;
  bool is_number;
  // Expected from GetNumber. For a node that is not a number this is 0, and it is checked there
  // too.
  double number;
};

TEST(JsonMapperReadTest, JsonDataKindsAndNumbers) {
  const std::vector<NodeCase> cases = {
      {"null", JsonData::Type::Null, false, 0},
      {"true", JsonData::Type::Bool, false, 0},
      {"3", JsonData::Type::Integer, true, 3},
      {"4294967296", JsonData::Type::Integer, true, 4294967296.0},
      {"2.5", JsonData::Type::Floating, true, 2.5},
      {"\"s\"", JsonData::Type::String, false, 0},
      {"[]", JsonData::Type::Array, false, 0},
      {"{}", JsonData::Type::Object, false, 0},
  };
  for (const auto& c : cases) {
    JsonData node = JsonMapper::ToObject<JsonData>(c.json);
    EXPECT_EQ(node.type, c.type) << c.json;
    EXPECT_EQ(node.IsNumber(), c.is_number) << c.json;
    // Exact comparison works because 3, 2^32 and 2.5 have exact double values.
    EXPECT_EQ(node.GetNumber(), c.number) << c.json;
  }
}

TEST(JsonMapperReadTest, MapsWithStringKeysKeepMemberOrder) {
  // The keys are in neither text nor number order, so a map that sorted them would give 2, 5, 9
  // and fail.
  auto map = JsonMapper::ToObject<OrderedMap<std::string, int>>("{\"5\":1,\"2\":2,\"9\":3}");
  std::vector<std::string> keys;
  for (const auto& [k, v] : map) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"5", "2", "9"}));

  // Unlike a record, where the later of two equal members wins, a map refuses a repeated key.
  CheckReads<std::optional<OrderedMap<std::string, int>>>({
      {"{}", "{}"},
      {"null", "null"},
      {"{'a':1}", "{\"a\":1}"},
      {"{\"a\":1,\"a\":2}", "", "duplicate key \"a\""},
      {"[]", "", "failed to parse"},
      {"{\"a\":\"x\"}", "", "failed to parse int32"},
  });
  // std::map sorts, so b before a in the text comes back as a before b. A repeated key is still an
  // error and does not overwrite the first.
  CheckReads<std::map<std::string, std::string>>({{"{\"b\":\"y\",\"a\":\"x\"}", "{\"a\":\"x\",\"b\":\"y\"}"},
                                                  {"{\"a\":\"x\",\"a\":\"y\"}", "", "duplicate key"}});
}

TEST(JsonMapperReadTest, MapsWithOtherKeysAreArraysOfPairs) {
  // With a key that is not a string, the map is a list of [key,value] arrays. The object form is
  // refused even though "1" could be turned into an int.
  CheckReads<OrderedMap<int, std::string>>({
      {"[[1,\"a\"],[2,\"b\"]]", "[[1,\"a\"],[2,\"b\"]]"},
      {"[[1,\"a\"],[1,\"b\"]]", "", "duplicate key"},
      {"{\"1\":\"a\"}", "", "failed to parse"},
  });
}

TEST(JsonMapperReadTest, Collections) {
  // A bad element is reported under the element's own type, here int32, while a wrong outer token
  // is reported for the container.
  CheckReads<std::optional<std::vector<int>>>({
      {"[1,2,3]", "[1,2,3]"},
      {"[]", "[]"},
      {"null", "null"},
      {"{}", "", "failed to parse"},
      {"[1,\"2\"]", "", "failed to parse int32"},
  });
  CheckReads<std::vector<int>>({{"null", "", "failed to parse std::vector<int32>"}});
  // A set sorts its elements and quietly merges equal ones, where a map would report a duplicate.
  CheckReads<std::set<int>>({{"[3,1,2]", "[1,2,3]"}, {"[1,1]", "[1]"}});
  CheckReads<std::list<std::string>>({{"[\"a\",\"b\"]", "[\"a\",\"b\"]"}});
  // The length must match exactly: two or four elements both fail, and the message names the whole
  // array type.
  CheckReads<std::array<int, 3>>({
      {"[1,2,3]", "[1,2,3]"},
      {"[1,2]", "", "failed to parse int32[3]"},
      {"[1,2,3,4]", "", "failed to parse int32[3]"},
  });
  CheckReads<std::vector<std::vector<int>>>({{"[[1],[],[2,3]]", "[[1],[],[2,3]]"}});
}

TEST(JsonMapperReadTest, KeyValuePairs) {
  // With too few elements the second one is looked for at the closing bracket, so the error names
  // string. With too many, the error names the pair.
  CheckReads<std::pair<int, std::string>>({
      {"[1,\"a\"]", "[1,\"a\"]"},
      {"null", "", "failed to parse pair<int32,string>"},
      {"[1]", "", "failed to parse string"},
      {"[1,\"a\",2]", "", "failed to parse pair<int32,string>"},
  });
  // null fails even where the declared type could hold it.
  CheckReads<std::optional<std::pair<int, int>>>({{"null", "", "failed to parse"}});
}

TEST(JsonMapperReadTest, Tuples) {
  // As with pairs, a missing element is reported as its own type, bool, and a surplus one as the
  // whole tuple.
  CheckReads<std::optional<Tuple<int, std::string, bool>>>({
      {"[1,\"a\",true]", "[1,\"a\",true]"},
      {"null", "null"},
      {"[1,\"a\"]", "", "failed to parse bool"},
      {"[1,\"a\",true,4]", "", "failed to parse JsonMapper_1_0::Tuple<int32,string,bool>"},
  });
  CheckReads<Tuple<int, int, int, int, int, int>>({{"[1,2,3,4,5,6]", "[1,2,3,4,5,6]"}});
}

TEST(JsonMapperReadTest, Records) {
  // An absent member leaves the field at its starting value, which is why {} gives 0. `A` counts
  // as unknown and is skipped, so it gives the same result.
  CheckReads<std::optional<WithA>>({
      {"{\"a\":1,\"a\":2}", "{\"a\":2}"},  // a repeated member: the later value wins
      {"null", "null"},
      {"{}", "{\"a\":0}"},
      {"", "", "failed to parse jsontest::WithA"},
      {"[]", "", "failed to parse jsontest::WithA"},
      {"{\"A\":1}", "{\"a\":0}"},  // names match exactly
      {"{\"a\":\"1\"}", "", "failed to parse int32"},
  });
  CheckReads<WithA>({{"null", "", "failed to parse jsontest::WithA"}});
  // Defaults set by the record's constructor survive members that are absent.
  CheckReads<Credential>({{"{}", "{\"account_id\":-1,\"token\":null}"},
                          {"{\"token\":\"t\"}", "{\"account_id\":-1,\"token\":\"t\"}"}});
  // The members arrive in the opposite order; writing puts the base member first again.
  CheckReads<Derived>({{"{\"extra\":\"e\",\"base_id\":3}", "{\"base_id\":3,\"extra\":\"e\"}"}});
  // A null element becomes an empty pointer and keeps its place in the list.
  CheckReads<std::vector<std::shared_ptr<OnlyX>>>({{"[{\"x\":1},null]", "[{\"x\":1},null]"}});
}

TEST(JsonMapperReadTest, UnknownMembersAreSkippedWithOneWarningEach) {
  // Has to exist before the read, since the warnings are logged while the text is being parsed.
  platform::ScopedLogCapture log;
  auto value = JsonMapper::ToObject<OnlyX>("{\"x\":1,\"y\":\"z\",\"deep\":{\"q\":[1,{}]},\"x2\":null}");
  EXPECT_EQ(value.x, 1);
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (line.level == platform::LogLevel::Warning) warnings.push_back(line.text);
  // Warnings follow the order of the text. The unknown value is skipped whole, so `q` inside
  // `deep` adds none, while a null value such as `x2` still gets one.
  EXPECT_EQ(warnings, (std::vector<std::string>{"field \"y\" not found", "field \"deep\" not found",
                                                "field \"x2\" not found"}));
}

TEST(JsonMapperReadTest, SingleQuotesAndCommentsReadLikeStandardJson) {
  const char* plain = "{\"x\":1}";
  const std::vector<std::string> variants = {"// comment line\n{\"x\":1}", "{'x':1}", "{/*c*/'x' : 1 /*d*/}",
                                             "{\"x\":1}// trailing"};
  // The expectation comes from reading the plain text, so the test states that the variants read
  // alike, whatever the result is.
  std::string expected = JsonMapper::ToJson(JsonMapper::ToObject<OnlyX>(plain));
  for (const auto& text : variants) EXPECT_EQ(JsonMapper::ToJson(JsonMapper::ToObject<OnlyX>(text)), expected) << text;
}

TEST(JsonMapperReadTest, RequestRecordsAreNeverRead) {
  // Reading yields null and consumes nothing; a nullable declared type ends up empty.
  auto request = JsonMapper::ToObject<std::optional<KeyDataLoadRequest>>("{\"key\":\"k\"}");
  // `key` is a member of this record and the text is well formed, so the empty result is due to
  // the type.
  EXPECT_FALSE(request.has_value());
}

TEST(JsonMapperReadTest, MalformedTextFailsWithTheTokenizersErrorAndOffsetInTheCallersText) {
  try {
    JsonMapper::ToObject<JsonData>("{\"a\":[1,]}");
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_EQ(e.kind(), JsonErrorKind::Syntax);
    // Counted from zero: the comma is at 7 and the bracket that stands where an element is due is
    // at 8.
    EXPECT_EQ(e.offset(), 8u);
  }
  // Input that ends inside an object, a name, an array, a string or a comment.
  const std::vector<std::string> truncated = {"{", "{\"a\"", "{\"a\":", "[1,", "\"abc", "[{\"x\":1}", "/*"};
  for (const auto& text : truncated) {
    EXPECT_THROW(JsonMapper::ToObject<JsonData>(text), JsonException) << text;
    // The same texts go through the list and record readers. Some, such as "{", do not even begin
    // a list, so the test asks for a JsonException without fixing its kind.
    EXPECT_THROW(JsonMapper::ToObject<std::optional<std::vector<OnlyX>>>(text), JsonException) << text;
  }
}

TEST(JsonMapperReadTest, DeepNestingIsRefusedNotOverflowed) {
  // One call per level would use up the stack here, and a stack overflow cannot be caught, so the
  // refusal has to come as an exception before that.
  std::string deep(200000, '[');
  EXPECT_THROW(JsonMapper::ToObject<JsonData>(deep), JsonException);
  std::string nested;
  // Nests objects instead of arrays, so that both ways of going deeper are tried.
  for (int i = 0; i < 600; ++i) nested += "{\"a\":";
  EXPECT_THROW(JsonMapper::ToObject<JsonData>(nested), JsonException);
}

TEST(JsonMapperReadTest, EveryCategoryInsideOneRecord) {
  const std::string json =
      "{\"flag\":true,\"small\":-3,\"big\":4294967296,\"ratio\":0.5,\"exact\":2,\"card\":\"zhuti\","
      "\"text\":\"\\u4E2D\",\"blob\":\"!hi\",\"tree\":{\"k\":[1,2.5,\"s\",null,false]},"
      "\"pair_tuple\":[1,\"one\"],\"counts\":{\"a\":1},\"items\":[{\"a\":1},{\"a\":2}],"
      "\"kv\":[5,\"five\"],\"child\":{\"x\":9}}";
  auto value = JsonMapper::ToObject<Everything>(json);
  EXPECT_TRUE(value.flag);
  EXPECT_EQ(value.small, -3);
  EXPECT_EQ(value.big, 4294967296LL);
  EXPECT_EQ(value.card, CardType::zhuti);
  EXPECT_EQ(value.text, "\xE4\xB8\xAD");
  // Stops the test before the pointer is followed.
  ASSERT_TRUE(value.child);
  EXPECT_EQ(value.child->x, 9);
  // Written back member by member in declaration order, it is the same text but for number forms.
  EXPECT_EQ(JsonMapper::ToJson(value),
            "{\"flag\":true,\"small\":-3,\"big\":4294967296,\"ratio\":0.5,\"exact\":2.0,\"card\":\"zhuti\","
            "\"text\":\"\\u4E2D\",\"blob\":\"!hi\",\"tree\":{\"k\":[1,2.5,\"s\",null,false]},"
            "\"pair_tuple\":[1,\"one\"],\"counts\":{\"a\":1},\"items\":[{\"a\":1},{\"a\":2}],"
            "\"kv\":[5,\"five\"],\"child\":{\"x\":9}}");
}

TEST(JsonMapperReadTest, UntypedReadGivesABoxOfTheType) {
  // The type is passed as a TypeInfo at run time, so the result comes in a box that remembers it.
  BoxedValue box = JsonMapper::ToObject("{\"x\":4}", TypeOf<OnlyX>());
  EXPECT_EQ(box.As<OnlyX>().x, 4);
  // Asking for another type throws instead of reinterpreting the stored object.
  EXPECT_THROW(box.As<WithA>(), std::bad_cast);
  BoxedValue null_box = JsonMapper::ToObject("null", TypeOf<std::optional<OnlyX>>());
  EXPECT_TRUE(null_box.IsNull());
}

}  // namespace
}  // namespace jsontest
