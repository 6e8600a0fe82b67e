#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestRecords.h"

namespace jsontest {
namespace {

using ::testing::HasSubstr;

// Each test gets a fresh process-wide mapper so registrations do not leak between tests.
class JsonMapperRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { JsonMapper::SetInstance(std::make_unique<JsonMapper>()); }
  void TearDown() override { JsonMapper::SetInstance(nullptr); }

  // Gives -1 when no mapper accepts the type. Built-in ids start at 0, so the two cannot be
  // confused.
  static int MapperIdFor(const TypeInfo& type) {
    CustomMapper* mapper = JsonMapper::Instance().GetCustomMapper(type);
    return mapper ? mapper->_id : -1;
  }
};

struct JudgeCase {
  // Held by reference, so the TypeInfo must outlive the row; the ones TypeOf returns do.
  const TypeInfo& type;
  int id;
};

TEST_F(JsonMapperRegistryTest, BuiltInMappersTakeTheirTypes) {
  // The ids show where similar types part: bytes go to 5 but other vectors to 9, and maps go to 8
  // with string keys but to 9, as lists of pairs, with others. Optionals and shared pointers are
  // judged by what they hold. std::any is claimed by nothing earlier and ends at the record
  // mapper, 12.
  const std::vector<JudgeCase> cases = {
      {TypeOf<bool>(), 0},
      {TypeOf<std::int16_t>(), 1},
      {TypeOf<int>(), 1},
      {TypeOf<std::int64_t>(), 1},
      {TypeOf<std::optional<int>>(), 1},
      {TypeOf<CardType>(), 2},
      {TypeOf<float>(), 3},
      {TypeOf<double>(), 3},
      {TypeOf<std::string>(), 4},
      {TypeOf<std::optional<std::string>>(), 4},
      {TypeOf<Bytes>(), 5},
      {TypeOf<JsonData>(), 6},
      {TypeOf<Tuple<int, int>>(), 7},
      {TypeOf<Tuple<int, int, int, int, int, int>>(), 7},
      {TypeOf<OrderedMap<std::string, int>>(), 8},
      {TypeOf<std::map<std::string, int>>(), 8},
      {TypeOf<OrderedMap<int, int>>(), 9},
      {TypeOf<std::vector<int>>(), 9},
      {TypeOf<std::set<std::string>>(), 9},
      {TypeOf<std::array<int, 2>>(), 9},
      {TypeOf<std::pair<int, int>>(), 10},
      {TypeOf<KeyDataLoadRequest>(), 11},
      {TypeOf<Credential>(), 12},
      {TypeOf<std::shared_ptr<Credential>>(), 12},
      {TypeOf<std::any>(), 12},
  };
  for (const auto& c : cases) EXPECT_EQ(MapperIdFor(c.type), c.id) << c.type.name;
}

TEST_F(JsonMapperRegistryTest, RegisteredMappersGetIdsAfterTheBuiltInOnes) {
  // Accepts no type, so the null writer and reader registered with it are not called.
  auto never = [](const TypeInfo&) { return false; };
  // The built-in mappers hold 0 to 12, so the first free id is 13.
  EXPECT_EQ(JsonMapper::RegisterCustomMapper(never, 5, nullptr, nullptr), 13);
  EXPECT_EQ(JsonMapper::RegisterCustomMapper(never, 5, nullptr, nullptr), 14);
  EXPECT_TRUE(JsonMapper::UnregisterCustomMapper(13));
  EXPECT_FALSE(JsonMapper::UnregisterCustomMapper(13));
  EXPECT_FALSE(JsonMapper::UnregisterCustomMapper(99));
  // An id is not handed out again: 13 was removed, yet the next one is 15. An old id therefore
  // cannot remove a newer mapper by mistake.
  EXPECT_EQ(JsonMapper::RegisterCustomMapper(never, 5, nullptr, nullptr), 15);
}

// A mapper for int that writes and reads the number as a string.
int RegisterIntAsString(int priority) {
  return JsonMapper::RegisterCustomMapper(
      [](const TypeInfo& t) { return t.kind == TypeKind::Int32; }, priority,
      [](JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont&) {
        // `obj` is untyped; the cast to int holds because the predicate accepts Int32 and nothing
        // else.
        writer.WriteString(std::to_string(*static_cast<const int*>(type.ValueOf(obj))));
      },
      [](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont&) {
        // A reader is called with its value's first token already current, so it can check the
        // kind before taking the string.
        if (reader.Token() != JsonToken::String) throw JsonException(JsonErrorKind::Mapping, "want a string");
        *static_cast<int*>(type.Emplace(out)) = std::stoi(reader.StringValue());
        // Leaves the reader on the token after the value. Without this the enclosing record would
        // meet the same string again.
        reader.Read();
      });
}

struct PriorityCase {
  int priority;
  std::string written;  // ToJson of the record {x: 5}
};

TEST_F(JsonMapperRegistryTest, PriorityDecidesWhoHandlesAType) {
  const std::vector<PriorityCase> cases = {
      {2, "{\"x\":\"5\"}"},   // above every built-in mapper
      {1, "{\"x\":\"5\"}"},   // after the tuple mapper, before the integer mapper
      {0, "{\"x\":5}"},       // after the record mapper, which accepts everything
      {-3, "{\"x\":5}"},
  };
  for (const auto& c : cases) {
    OnlyX value{5};
    EXPECT_EQ(JsonMapper::ToJson(value), "{\"x\":5}");  // fills the lookup cache first
    int id = RegisterIntAsString(c.priority);
    EXPECT_EQ(JsonMapper::ToJson(value), c.written) << c.priority;  // registering cleared the cache
    // Removing the mapper lets the next priority start from the built-in ones. The check that
    // follows shows that unregistering clears the cached choice as well.
    EXPECT_TRUE(JsonMapper::UnregisterCustomMapper(id));
    EXPECT_EQ(JsonMapper::ToJson(value), "{\"x\":5}");
  }
  RegisterIntAsString(2);
  EXPECT_EQ(JsonMapper::ToObject<OnlyX>("{\"x\":\"12\"}").x, 12);
  // Nested values dispatch again, so the custom mapper applies inside lists too.
  EXPECT_EQ(JsonMapper::ToJson(std::vector<int>{1, 2}), "[\"1\",\"2\"]");
}

// Trees are built without a dispatch per node only while the built-in readers handle JsonData,
// its list and its member map; a mapper that takes one of them over is used inside trees too.
TEST_F(JsonMapperRegistryTest, AMapperForTheListsOfATreeIsUsedInsideTrees) {
  const std::string json = "{\"a\":[1,{\"b\":[2]}],\"c\":[]}";
  EXPECT_EQ(JsonMapper::ToJson(JsonMapper::ToObject<JsonData>(json)), json);
  // Comparing addresses picks out exactly std::vector<JsonData>, the list type inside a tree. The
  // writer is null, and ToJson is not called until this mapper is gone.
  int id = JsonMapper::RegisterCustomMapper(
      [](const TypeInfo& t) { return &t == &TypeOf<std::vector<JsonData>>(); }, 2, nullptr,
      [](JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont) {
        // Keeps every second element, so that its use shows in the result.
        auto& list = *static_cast<std::vector<JsonData>*>(type.Emplace(out));
        // Steps over the opening bracket.
        reader.Read();
        for (bool keep = true; reader.Token() != JsonToken::ArrayEnd; keep = !keep) {
          JsonData element;
          // Reads the element through the mapper and moves past it. An element that is dropped
          // must be read too, or the loop would not get to the closing bracket.
          cont(reader, TypeOf<JsonData>(), &element);
          if (keep) list.push_back(std::move(element));
        }
        // Steps over the closing bracket, so the enclosing object finds its next member or its
        // end.
        reader.Read();
      });
  JsonData tree = JsonMapper::ToObject<JsonData>(json);
  // "a" holds 1 and an object; the first is kept and the second dropped, which leaves one.
  ASSERT_EQ(tree.ObjectValue.at("a").ArrayValue.size(), 1u);
  EXPECT_EQ(tree.ObjectValue.at("a").ArrayValue[0].IntegerValue, 1);
  // For an empty list the loop body does not run, but the value still becomes an array and not a
  // null node.
  EXPECT_TRUE(tree.ObjectValue.at("c").IsArray());
  JsonMapper::UnregisterCustomMapper(id);
  EXPECT_EQ(JsonMapper::ToJson(JsonMapper::ToObject<JsonData>(json)), json);
}

TEST_F(JsonMapperRegistryTest, AMapperThatOutranksTheTupleMapper) {
  int id = JsonMapper::RegisterCustomMapper(
      [](const TypeInfo& t) { return t.kind == TypeKind::Tuple; }, 1,
      [](JsonWriter& writer, const void*, const TypeInfo&, const ToJsonCont&) { writer.WriteString("mine"); },
      nullptr);
  // Equal priority: the tuple mapper's lower id comes first.
  EXPECT_EQ(JsonMapper::ToJson(Tuple<int, int>{1, 2}), "[1,2]");
  JsonMapper::UnregisterCustomMapper(id);
  // One step higher, the same predicate is asked before the tuple mapper and wins.
  JsonMapper::RegisterCustomMapper([](const TypeInfo& t) { return t.kind == TypeKind::Tuple; }, 2,
                                   [](JsonWriter& writer, const void*, const TypeInfo&, const ToJsonCont&) {
                                     writer.WriteString("mine");
                                   },
                                   nullptr);
  EXPECT_EQ(JsonMapper::ToJson(Tuple<int, int>{1, 2}), "\"mine\"");
}

TEST_F(JsonMapperRegistryTest, WithoutAMapperForATypeOnlyNullPasses) {
  // Both have to go: with the integer mapper alone removed, int would fall to the record mapper,
  // which accepts everything.
  EXPECT_TRUE(JsonMapper::UnregisterCustomMapper(12));
  EXPECT_TRUE(JsonMapper::UnregisterCustomMapper(1));
  EXPECT_EQ(MapperIdFor(TypeOf<int>()), -1);

  try {
    JsonMapper::ToObject<int>("5");
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_STREQ(e.what(), "ToObject: unsupported type int32");
  }
  // Null needs no mapper if the type can hold it. Plain int cannot, so the next line still expects
  // an error.
  EXPECT_FALSE(JsonMapper::ToObject<std::optional<int>>("null").has_value());
  EXPECT_THAT([] { JsonMapper::ToObject<int>("null"); }, ::testing::Throws<JsonException>());

  try {
    JsonMapper::ToJson(5);
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_STREQ(e.what(), "ToJson: unsupported type int32");
  }
  EXPECT_EQ(JsonMapper::ToJson(std::optional<int>()), "null");
  // The list mapper is still registered and writes the brackets; the null inside needs no mapper
  // of its own.
  EXPECT_EQ(JsonMapper::ToJson(std::vector<std::optional<int>>{std::nullopt}), "[null]");

  // A null that is the last token of the input.
  JsonReader reader("null");
  // _ToObject starts from the current token, so the reader must first be moved onto the null.
  reader.Read();
  int out = 0;
  try {
    JsonMapper::Instance()._ToObject(reader, TypeOf<int>(), &out);
    FAIL();
  } catch (const JsonException& e) {
    EXPECT_STREQ(e.what(), "fail to parse null");
  }
}

TEST_F(JsonMapperRegistryTest, ReplacingTheInstanceReplacesTheRegistry) {
  RegisterIntAsString(2);
  EXPECT_EQ(JsonMapper::ToJson(3), "\"3\"");
  // Neither the registration nor a cached choice for int may carry over from the old instance.
  JsonMapper::SetInstance(std::make_unique<JsonMapper>());
  EXPECT_EQ(JsonMapper::ToJson(3), "3");
}

// Downloads read their answers on a worker while the main thread reads scenes: the caches that
// grow on a type's first sight must not be grown by two threads at once. A fresh mapper each
// round so that every thread meets every type for the first time together (ASan sees the race).
TEST_F(JsonMapperRegistryTest, ThreadsReadingTypesForTheFirstTimeTogether) {
  for (int round = 0; round < 20; ++round) {
    JsonMapper::SetInstance(std::make_unique<JsonMapper>());
    std::vector<std::thread> threads;
    std::vector<int> good(8, 0);
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([t, &good] {
        for (int i = 0; i < 6; ++i) {
          switch ((i + t) % 6) {
            case 0: good[t] += JsonMapper::ToObject<std::vector<int>>("[1,2]").size() == 2; break;
            case 1: good[t] += JsonMapper::ToObject<std::map<std::string, int>>("{\"a\":1}").at("a") == 1; break;
            case 2: good[t] += JsonMapper::ToObject<std::optional<std::string>>("\"x\"") == "x"; break;
            case 3: good[t] += JsonMapper::ToObject<Credential>(R"({"account_id":7})").account_id == 7; break;
            case 4: good[t] += JsonMapper::ToJson(std::vector<std::vector<int>>{{1}, {}}) == "[[1],[]]"; break;
            case 5: good[t] += JsonMapper::ToObject<std::vector<std::optional<double>>>("[null,1.5]").size() == 2; break;
          }
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(good, std::vector<int>(8, 6)) << "round " << round;
  }
}

TEST_F(JsonMapperRegistryTest, CreatorsAndKeyValueCreators) {
  auto& mapper = JsonMapper::Instance();
  const auto& creator = mapper.GetCreator(TypeOf<Credential>());
  // Equal addresses show that the second call returns the stored creator and does not build
  // another.
  EXPECT_EQ(&creator, &mapper.GetCreator(TypeOf<Credential>()));  // cached
  // Raw memory with the size and alignment of the record, because the creator constructs the
  // object in place and does not allocate.
  alignas(Credential) unsigned char storage[sizeof(Credential)];
  creator(storage);
  auto* made = reinterpret_cast<Credential*>(storage);
  // -1 is set by the record's constructor, so it shows that the creator ran it and did not just
  // zero the memory.
  EXPECT_EQ(made->account_id, -1);
  // An object built in raw storage is not destroyed by leaving the scope, so its destructor is
  // called by hand.
  made->~Credential();

  std::pair<std::string, int> pair;
  std::string key = "k";
  int value = 3;
  // The three pointers are target, key and value in that order, and what they point to must match
  // the pair type given to TypeOf.
  mapper.GetKeyValueCreator(TypeOf<std::pair<std::string, int>>())(&pair, &key, &value);
  EXPECT_EQ(pair.first, "k");
  EXPECT_EQ(pair.second, 3);
}

}  // namespace
}  // namespace jsontest
