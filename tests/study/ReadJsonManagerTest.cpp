/*
 * Checks how a JSON object whose member names are word ids becomes an ordered catalog. The tests
 * cover the order and replacement of entries, the filling of each word's fields, and the faults
 * that make a read throw. JSON is passed in as text, so no word files are needed.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "json/JsonException.h"
#include "platform/Log.h"
#include "study/ReadJsonManager.h"

namespace RootScene {
namespace {

// Collects ids by walking the catalog, so comparisons check its order as well as its contents.
std::vector<int> Ids(const WordCatalog& c) {
  std::vector<int> ids;
  for (auto& [id, w] : c) ids.push_back(id);
  return ids;
}

TEST(ReadJsonManagerTest, CatalogKeepsFileOrderAndLaterDuplicatesReplaceInPlace) {
  struct Case {
    const char* name;
    const char* json;
    std::vector<int> ids;
    std::vector<std::string> en;
  };
  // "7" and "07" are different names but the same id. The later entry replaces the value in the
  // first one's place, giving ids 7, 3 with "second" ahead of "x".
  const Case cases[] = {
      {"empty object", "{}", {}, {}},
      {"member order", R"({"5":{"en":"five"},"2":{"en":"two"},"9":{"en":"nine"}})", {5, 2, 9},
       {"five", "two", "nine"}},
      {"7 then 07", R"({"7":{"en":"first"},"3":{"en":"x"},"07":{"en":"second"}})", {7, 3},
       {"second", "x"}},
      {"signs", R"({"-4":{"en":"neg"},"+6":{"en":"pos"}})", {-4, 6}, {"neg", "pos"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto catalog = ReadJsonManager::ReadWordCatalog(c.json);
    EXPECT_EQ(Ids(catalog), c.ids);
    std::vector<std::string> en;
    for (auto& [id, w] : catalog) en.push_back(w.en);
    EXPECT_EQ(en, c.en);
  }
}

TEST(ReadJsonManagerTest, ReadsEveryFieldSkipsUnknownMembersAndDefaultsMissingOnes) {
  // Must exist before the read, or the warning checked below would not be captured.
  platform::ScopedLogCapture log;
  auto catalog = ReadJsonManager::ReadWordCatalog(R"({
    "12": {"zh": "苹果", "en": "apple", "level": 1, "group_id": 3, "group_name": "水果",
           "path": "003/apple/", "emoji": "1f34e"},
    "13": {"en": "pear"}
  })");
  ASSERT_EQ(catalog.size(), 2u);
  const WordAttr& apple = catalog.at(12);
  EXPECT_EQ(apple.zh, "苹果");
  EXPECT_EQ(apple.en, "apple");
  EXPECT_EQ(apple.level, 1);
  EXPECT_EQ(apple.group_id, 3);
  EXPECT_EQ(apple.group_name, "水果");
  EXPECT_EQ(apple.path, "003/apple/");
  EXPECT_TRUE(log.Contains("emoji"));  // the skipped member is named in a warning
  EXPECT_EQ(catalog.at(13).level, 0);
  EXPECT_EQ(catalog.at(13).zh, "");
}

TEST(ReadJsonManagerTest, AnyFaultFailsTheWholeRead) {
  // Most rows start with a good entry, so the throw shows that one bad member costs the whole
  // catalog. 2147483648 is one above the largest signed 32-bit value. Unlike "7" and "07", an
  // exactly repeated name is refused.
  const char* bad[] = {
      R"({"5":{"en":"five"},"apple":{"en":"apple"}})",  // a name that is not an id
      R"({"5":{"en":"five"},"2147483648":{}})",          // beyond 32 bits
      R"({"5":{"en":"five"},"":{}})",                    // empty name
      R"({"5":{"en":"five"},"5 ":{}})",                  // trailing space
      R"({"5":{"level":"one"}})",                        // wrong type
      R"({"5":{"en":"five"})",                           // truncated
      R"({"5":{},"5":{}})",                              // a repeated name
  };
  for (const char* json : bad) {
    SCOPED_TRACE(json);
    EXPECT_ANY_THROW(ReadJsonManager::ReadWordCatalog(json));
  }
  // The loop accepts any exception; this pins the type thrown for a name that is not a number.
  EXPECT_THROW(ReadJsonManager::ReadWordCatalog(R"({"x":{}})"), std::invalid_argument);
}

}  // namespace
}  // namespace RootScene
