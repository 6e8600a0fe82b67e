/*
 * Checks the parsers for the tab-separated word and clip lists, the study order built from the
 * words, and the UTF-8 check. Most tests build a small list as a string, pass it to Parse, and
 * look at the returned object, which carries the parsed entries and the error texts together.
 * Table-driven cases pin the exact wording of messages and the line numbers in them. One test
 * instead loads the shipped words.tsv, so editing that content can fail it without any change to
 * the code.
 */
#include "WordList.h"

#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "ClipList.h"
#include "ContentTestSupport.h"
#include "TextCheck.h"

namespace {

using content::ClipList;
using content::WordList;
using content_test::ArtDir;

const std::string kHeader = "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\n";

// Joins the eight fields in kHeader's order and ends the line. Nothing is escaped, so a tab inside
// an argument starts another field: passing "1f350\t" as the last one yields an empty ninth field.
std::string Row(const std::string& id, const std::string& en, const std::string& zh,
                const std::string& level, const std::string& group, const std::string& name,
                const std::string& folder, const std::string& cp) {
  return id + "\t" + en + "\t" + zh + "\t" + level + "\t" + group + "\t" + name + "\t" + folder +
         "\t" + cp + "\n";
}

// kCat uses group 0 and kApple group 1, so a list with both has no gap in its group ids. Changing
// an id, folder or group name here also changes what the duplicate and rename cases collide with.
const std::string kCat = Row("1", "cat", "猫", "1", "0", "动物", "cat", "1f408");
const std::string kApple = Row("2", "apple", "苹果", "1", "1", "水果", "apple", "1f34e");

TEST(WordListTest, ReadsAGoodList) {
  const auto list = WordList::Parse(
      "w.tsv", kHeader + "# a comment\n" + kCat + "\n" + kApple +
                   Row("3", "teacher", "老师", "2", "1", "水果", "teacher", "1f9d1-200d-1f3eb"),
      ArtDir());
  // The streamed message is evaluated only when the assertion fails, and then errors is not empty,
  // so front() has an element to read.
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  ASSERT_EQ(list.words.size(), 3u);
  // Comments and blank lines yield no word but still count as lines, so a reported number matches
  // what an editor shows.
  EXPECT_EQ(list.words[0].line, 3);
  EXPECT_EQ(list.words[1].line, 5);
  EXPECT_EQ(list.words[1].zh, "苹果");
  // The group id is padded to three digits: group 1 and folder apple give 001/apple/.
  EXPECT_EQ(list.words[1].Path(), "001/apple/");
  EXPECT_EQ(list.words[2].twemoji, "1f9d1-200d-1f3eb");
  EXPECT_EQ(list.GroupCount(), 2);
}

TEST(WordListTest, BackdropIsOptionalAndMayBeLeftOff) {
  const std::string header = "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\tbackdrop\n";
  // Covers three ways to fill the optional column. The cat row stops after eight fields, the apple
  // row loses its newline so that a ninth field can be appended, and the pear row ends in a tab,
  // which makes the ninth field present but empty.
  const auto list = WordList::Parse("w.tsv", header + kCat + kApple.substr(0, kApple.size() - 1) + "\t#4fa3e0\n" +
                                                 Row("3", "pear", "梨", "1", "1", "水果", "pear", "1f350\t"),
                                    ArtDir());
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  ASSERT_EQ(list.words.size(), 3u);
  EXPECT_EQ(list.words[0].backdrop, "");
  EXPECT_EQ(list.words[1].backdrop, "#4fa3e0");
  EXPECT_EQ(list.words[2].backdrop, "");
}

// Every fault names the file and line it is on; nothing else is reported for a single fault.
TEST(WordListTest, FaultsNameTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // the whole first error
  };
  const Case cases[] = {
      {"duplicate id", kHeader + kCat + Row("1", "dog", "狗", "1", "0", "动物", "dog", "1f415"),
       "w.tsv:3: duplicate id 1 (also on line 2)"},
      {"duplicate folder", kHeader + kCat + Row("5", "kitten", "小猫", "2", "0", "动物", "cat", "1f431"),
       "w.tsv:3: duplicate folder 'cat' (also on line 2)"},
      {"empty field", kHeader + kCat + Row("5", "dog", "", "1", "0", "动物", "dog", "1f415"),
       "w.tsv:3: missing field 'zh'"},
      {"short row", kHeader + kCat + "5\tdog\t狗\t1\t0\t动物\tdog\n",
       "w.tsv:3: missing field 'twemoji'"},
      {"unknown code point", kHeader + kCat + Row("5", "dog", "狗", "1", "0", "动物", "dog", "1f9fff"),
       "w.tsv:3: unknown Twemoji code point '1f9fff'"},
      {"code point not hex", kHeader + Row("5", "dog", "狗", "1", "0", "动物", "dog", "U+1F415"),
       "w.tsv:2: twemoji 'U+1F415' is not lowercase hex code points joined by -"},
      {"code point as a path", kHeader + Row("5", "dog", "狗", "1", "0", "动物", "dog", "../1f415"),
       "w.tsv:2: twemoji '../1f415' is not lowercase hex code points joined by -"},
      {"folder as a path", kHeader + Row("5", "dog", "狗", "1", "0", "动物", "../dog", "1f415"),
       "w.tsv:2: folder '../dog' may hold only a-z, 0-9 and _"},
      {"id not a number", kHeader + Row("x5", "dog", "狗", "1", "0", "动物", "dog", "1f415"),
       "w.tsv:2: id 'x5' is not a non-negative integer"},
      {"level out of range", kHeader + Row("5", "dog", "狗", "0", "0", "动物", "dog", "1f415"),
       "w.tsv:2: level '0' is not 1..9"},
      {"group past the table", kHeader + Row("5", "dog", "狗", "1", "1000", "动物", "dog", "1f415"),
       "w.tsv:2: group_id '1000' is not 0..999"},
      {"group renamed", kHeader + kCat + Row("5", "dog", "狗", "1", "0", "宠物", "dog", "1f415"),
       "w.tsv:3: group 0 is named '动物' on line 2, not '宠物'"},
      {"English starting with a dash", kHeader + Row("5", "-dog", "狗", "1", "0", "动物", "dog", "1f415"),
       "w.tsv:2: en '-dog' may hold only letters, digits, spaces and - ' ."},
      {"broken UTF-8", kHeader + Row("5", "dog", "\xE7\x8B", "1", "0", "动物", "dog", "1f415"),
       "w.tsv:2: zh is not clean UTF-8 text"},
      {"too many fields", kHeader + "5\tdog\t狗\t1\t0\t动物\tdog\t1f415\textra\n",
       "w.tsv:2: expected 8 fields, found 9"},
      {"unknown column", "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\temoji\n" + kCat,
       "w.tsv:1: unknown column 'emoji'"},
      {"group gap", kHeader + kCat + Row("5", "apple", "苹果", "1", "2", "水果", "apple", "1f34e"),
       "w.tsv: group ids must run 0..1 without gaps; 1 has no words"},
      {"no words", kHeader, "w.tsv: no words"},
      // The colour is written into an SVG drawing: only a plain colour may reach it.
      {"backdrop by name", "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\tbackdrop\n" +
                               kCat.substr(0, kCat.size() - 1) + "\tred\n",
       "w.tsv:2: backdrop 'red' is not a colour written as #rrggbb"},
      {"backdrop with markup", "id\ten\tzh\tlevel\tgroup_id\tgroup_name\tfolder\ttwemoji\tbackdrop\n" +
                                   kCat.substr(0, kCat.size() - 1) + "\t#fff\"/><image href=\"x\n",
       "w.tsv:2: backdrop '#fff\"/><image href=\"x' is not a colour written as #rrggbb"},
  };
  for (const auto& c : cases) {
    const auto list = WordList::Parse("w.tsv", c.text, ArtDir());
    ASSERT_FALSE(list.errors.empty()) << c.name;
    // Compares just the first c.error.size() characters, so a message may go on after the expected
    // wording.
    EXPECT_EQ(list.errors.front().substr(0, c.error.size()), c.error) << c.name;
    // That header both adds 'emoji' and lacks 'twemoji', so more than one error is accepted there.
    // For the other cases a second error would mean that one fault set off a follow-up report.
    if (std::string(c.name) != "unknown column") {
      EXPECT_EQ(list.errors.size(), 1u) << c.name << ": " << list.errors.back();
    }
  }
}

TEST(WordListTest, StudyOrderPutsEasyWordsFirstAndMixesThemes) {
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int, int>> words;  // id, level, group, in file order
    std::vector<int> order;
  };
  // In "per level", ids 1 and 3 have level 1 and ids 2 and 4 have level 2. Each level mixes its
  // own two themes, giving 1, 3 and then 2, 4. Within one theme and level, file order holds, so
  // ids 7, 3, 9 are not sorted.
  const Case cases[] = {
      {"one theme keeps file order", {{7, 1, 0}, {3, 1, 0}, {9, 1, 0}}, {7, 3, 9}},
      {"levels first", {{1, 2, 0}, {2, 1, 0}, {3, 3, 0}, {4, 1, 0}}, {2, 4, 1, 3}},
      {"equal themes alternate", {{1, 1, 0}, {2, 1, 0}, {3, 1, 1}, {4, 1, 1}}, {1, 3, 2, 4}},
      // Theme 1 has one word for theme 0's three: it lands in the middle, not at the front.
      {"small theme spread", {{1, 1, 0}, {2, 1, 0}, {3, 1, 0}, {4, 1, 1}}, {1, 2, 4, 3}},
      {"per level", {{1, 1, 0}, {2, 2, 0}, {3, 1, 1}, {4, 2, 1}}, {1, 3, 2, 4}},
  };
  for (const auto& c : cases) {
    // Fills the list directly instead of through Parse, so the words need no valid text, folder or
    // art. The expected order rests on level, group and position alone.
    WordList list;
    for (const auto& [id, level, group] : c.words) {
      content::Word w;
      w.id = id;
      w.level = level;
      w.group_id = group;
      list.words.push_back(w);
    }
    EXPECT_EQ(list.StudyOrder(), c.order) << c.name;
  }
}

TEST(WordListTest, ShippedListIsValidAndLargeEnough) {
  const auto list = WordList::Load(std::filesystem::path(TAVI_SOURCE_DIR) / "content" / "words.tsv", ArtDir());
  ASSERT_TRUE(list.errors.empty()) << list.errors.front();
  // Lower bounds, so the list can grow without a change here.
  EXPECT_GE(list.words.size(), 400u);
  EXPECT_GE(list.GroupCount(), 16);
  // Each day of the schedule introduces 7 to 9 words; no day should be mostly one theme.
  const auto order = list.StudyOrder();
  // Also guards the loop below, which indexes order.
  ASSERT_EQ(order.size(), list.words.size());
  // StudyOrder returns ids, not positions, so the group of each id has to be looked up.
  std::map<int, int> group_of;
  for (const auto& w : list.words) group_of[w.id] = w.group_id;
  // Steps through separate blocks of seven. A remainder shorter than seven is not checked: 400
  // words make 57 blocks and leave one word over. Adding to start, rather than subtracting from
  // the unsigned size, avoids wrap-around on a short list.
  for (size_t start = 0; start + 7 <= order.size(); start += 7) {
    std::map<int, int> count;
    for (size_t i = start; i < start + 7; ++i) ++count[group_of[order[i]]];
    // With at most two words from one group, seven words need at least four different groups.
    for (const auto& [group, n] : count) EXPECT_LE(n, 2) << "words " << start << ".." << start + 6;
  }
}

TEST(ClipListTest, FaultsNameTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"good", "name\tzh\nbye\t再见！\n# comment\nlogin\t请登录。\n", ""},
      {"duplicate name", "name\tzh\nbye\t再见！\nbye\t拜拜！\n", "c.tsv:3: duplicate name 'bye' (also on line 2)"},
      {"missing sentence", "name\tzh\nbye\n", "c.tsv:2: missing field 'zh'"},
      {"name as a path", "name\tzh\n../bye\t再见！\n", "c.tsv:2: name '../bye' may hold only a-z, 0-9 and _"},
  };
  for (const auto& c : cases) {
    const auto list = ClipList::Parse("c.tsv", c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(list.errors.empty()) << c.name;
      EXPECT_EQ(list.clips.size(), 2u) << c.name;
    } else {
      // Exactly one error is required, and the next check compares its full text, not just a
      // prefix.
      ASSERT_EQ(list.errors.size(), 1u) << c.name;
      EXPECT_EQ(list.errors.front(), c.error) << c.name;
    }
  }
}

TEST(TextCheckTest, Utf8) {
  struct Case {
    const char* text;
    bool clean;
  };
  // Clean is stricter than valid: "a\tb" is well-formed UTF-8 but is refused for its control
  // character. "\xE8\x8B" is a three-byte character cut short.
  const Case cases[] = {
      {"苹果", true},         {"T恤衫", true},        {"abc", true},
      {"\xE8\x8B", false},    {"a\tb", false},        {"\xC0\xAF", false},  // overlong "/"
      {"\xED\xA0\x80", false},  // surrogate
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF0\x9F\x8D\x8E", true},   // U+1F34E
  };
  for (const auto& c : cases) EXPECT_EQ(content::TextCheck::IsCleanUtf8(c.text), c.clean) << c.text;
}

}  // namespace
