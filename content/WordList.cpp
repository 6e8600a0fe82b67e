/*
 * Reads the word table, validates it and derives the order in which words are studied. Load
 * fetches the text and passes it to Parse, which lets TsvTable split it and then checks each
 * complete row, adding its findings to the table's own error list. That list moves into the result
 * at the end, so one pass reports problems from both stages. Words from faulty rows may be in the
 * result, so GroupCount and StudyOrder are meaningful only when errors is empty.
 */
#include "WordList.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <regex>
#include <tuple>

#include "FileUtil.h"
#include "TsvTable.h"
#include "TextCheck.h"

namespace content {
namespace {

constexpr int kMaxGroups = 1000;  // the package table has three-digit group folders
constexpr int kMaxLevel = 9;

// Accepts plain decimal digits only. The test of the first character rules out "-5", which
// from_chars would take; the pointer comparison rules out "12a", and ec catches numbers too big
// for an int. value may have been changed even when the result is false.
bool ParseInt(const std::string& text, int& value) {
  if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])))) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && ptr == text.data() + text.size();
}

}  // namespace

std::string Word::GroupFolder() const {
  // Pads to three digits, so group 7 becomes "007". Ids below kMaxGroups keep that width.
  char digits[8];
  std::snprintf(digits, sizeof digits, "%03d", group_id);
  return digits;
}

std::string Word::Path() const { return GroupFolder() + "/" + folder + "/"; }

const std::vector<std::string>& WordList::Columns() {
  static const std::vector<std::string> columns = {"id",         "en",     "zh",     "level",
                                                   "group_id",   "group_name", "folder", "twemoji"};
  return columns;
}

const std::vector<std::string>& WordList::OptionalColumns() {
  static const std::vector<std::string> columns = {"backdrop"};
  return columns;
}

WordList WordList::Load(const std::filesystem::path& file, const std::filesystem::path& art_dir) {
  std::string text;
  try {
    // A read that throws becomes an entry in errors, so callers handle an unreadable file like any
    // other bad input.
    text = FileUtil::Read(file);
  } catch (const std::exception& e) {
    WordList list;
    list.errors.push_back(file.string() + ": cannot read the file");
    return list;
  }
  return Parse(file.string(), text, art_dir);
}

WordList WordList::Parse(const std::string& file_name, const std::string& text,
                         const std::filesystem::path& art_dir) {
  TsvTable table = TsvTable::Parse(file_name, text, Columns(), OptionalColumns());
  WordList list;
  static const std::regex kFolder("[a-z0-9_]+");
  static const std::regex kCodePoint("[0-9a-f]{2,6}(-[0-9a-f]{2,6})*");
  static const std::regex kColour("#[0-9a-f]{6}");

  // These maps remember the line on which each value first appeared. emplace leaves an existing
  // entry alone, so a third duplicate still points to the first line.
  std::map<int, int> id_lines;
  std::map<std::string, int> folder_lines;
  std::map<int, std::pair<std::string, int>> group_names;  // group id -> name, first line

  for (const TsvRow& row : table.rows) {
    Word word;
    word.line = row.line;
    bool complete = true;
    for (const auto& column : Columns()) complete = complete && !row.Get(column).empty();
    if (!complete) continue;  // the missing fields are already reported

    // Only an id that parsed is entered in id_lines; a malformed one gets its own message and
    // cannot also count as a duplicate.
    if (!ParseInt(row.Get("id"), word.id)) {
      table.Error(row.line, "id '" + row.Get("id") + "' is not a non-negative integer");
    } else if (auto [it, fresh] = id_lines.emplace(word.id, row.line); !fresh) {
      table.Error(row.line, "duplicate id " + row.Get("id") + " (also on line " +
                                std::to_string(it->second) + ")");
    }

    word.en = row.Get("en");
    if (!TextCheck::IsEnglishText(word.en)) {
      table.Error(row.line, "en '" + word.en + "' may hold only letters, digits, spaces and - ' .");
    }
    word.zh = row.Get("zh");
    if (!TextCheck::IsCleanUtf8(word.zh)) {
      table.Error(row.line, "zh is not clean UTF-8 text");
    }

    if (!ParseInt(row.Get("level"), word.level) || word.level < 1 || word.level > kMaxLevel) {
      table.Error(row.line, "level '" + row.Get("level") + "' is not 1.." + std::to_string(kMaxLevel));
    }

    word.group_name = row.Get("group_name");
    if (!TextCheck::IsCleanUtf8(word.group_name)) {
      table.Error(row.line, "group_name is not clean UTF-8 text");
    }
    // ParseInt already excludes negative numbers, so only the upper bound is tested. The first row
    // using a group id settles the group's name, and later rows must repeat it exactly.
    if (!ParseInt(row.Get("group_id"), word.group_id) || word.group_id >= kMaxGroups) {
      table.Error(row.line, "group_id '" + row.Get("group_id") + "' is not 0.." +
                                std::to_string(kMaxGroups - 1));
    } else if (auto [it, fresh] = group_names.emplace(word.group_id,
                                                      std::pair(word.group_name, row.line));
               !fresh && it->second.first != word.group_name) {
      table.Error(row.line, "group " + std::to_string(word.group_id) + " is named '" +
                                it->second.first + "' on line " + std::to_string(it->second.second) +
                                ", not '" + word.group_name + "'");
    }

    // The folder becomes a path inside the packages and the output tree: keep it to a plain name.
    word.folder = row.Get("folder");
    if (!std::regex_match(word.folder, kFolder)) {
      table.Error(row.line, "folder '" + word.folder + "' may hold only a-z, 0-9 and _");
    } else if (auto [it, fresh] = folder_lines.emplace(word.folder, row.line); !fresh) {
      table.Error(row.line, "duplicate folder '" + word.folder + "' (also on line " +
                                std::to_string(it->second) + ")");
    }

    word.twemoji = row.Get("twemoji");
    // The pattern is tested before the file lookup, so only hex digits and hyphens are ever joined
    // to art_dir. "1f1e8-1f1f3" passes, while "1F1E8" fails for its capitals.
    if (!std::regex_match(word.twemoji, kCodePoint)) {
      table.Error(row.line, "twemoji '" + word.twemoji +
                                "' is not lowercase hex code points joined by -");
    } else if (!std::filesystem::is_regular_file(art_dir / (word.twemoji + ".svg"))) {
      table.Error(row.line, "unknown Twemoji code point '" + word.twemoji + "' (no " +
                                (art_dir / (word.twemoji + ".svg")).string() + ")");
    }
    // The colour is written into the picture's drawing: nothing but a colour may get there.
    word.backdrop = row.Get("backdrop");
    // An empty backdrop is allowed because the column is optional.
    if (!word.backdrop.empty() && !std::regex_match(word.backdrop, kColour)) {
      table.Error(row.line, "backdrop '" + word.backdrop + "' is not a colour written as #rrggbb");
    }
    // Added even if a check above failed; only rows lacking a required field are skipped. Nothing
    // may use word after the move.
    list.words.push_back(std::move(word));
  }

  // Theme units are numbered from 0 without gaps; a gap would show an empty unit.
  if (table.errors.empty()) {
    // Runs only without earlier errors, since a rejected row could look like a gap. With n
    // distinct ids, none negative, finding all of 0 to n - 1 proves there is no gap. For ids 0, 1
    // and 3, n is 3 and the search stops at 2.
    for (int g = 0; g < static_cast<int>(group_names.size()); ++g) {
      if (!group_names.count(g)) {
        table.errors.push_back(file_name + ": group ids must run 0.." +
                               std::to_string(group_names.size() - 1) + " without gaps; " +
                               std::to_string(g) + " has no words");
        break;
      }
    }
  }
  if (table.errors.empty() && list.words.empty()) {
    table.errors.push_back(file_name + ": no words");
  }
  list.errors = std::move(table.errors);
  return list;
}

// Highest group id plus one, which equals the number of groups because Parse insists on ids
// without gaps. An empty list gives 0.
int WordList::GroupCount() const {
  int count = 0;
  for (const auto& w : words) count = std::max(count, w.group_id + 1);
  return count;
}

// Returns word ids, lower levels first, with the themes inside a level mixed evenly instead of one
// after another. Within a theme, words keep their order in the file.
std::vector<int> WordList::StudyOrder() const {
  // Ordered maps make the walk below go by ascending level and group. The pointers refer to
  // elements of words, which stays unchanged during this call.
  std::map<int, std::map<int, std::vector<const Word*>>> by_level;  // level -> group -> words
  for (const auto& w : words) by_level[w.level][w.group_id].push_back(&w);

  std::vector<int> order;
  order.reserve(words.size());
  for (const auto& [level, groups] : by_level) {
    // Place word i of a theme with n words at (2i + 1) / 2n of the level's span; ties go by
    // theme id. Compared as fractions to stay exact.
    struct Slot {
      long numerator;
      long denominator;
      int group;
      int id;
    };
    std::vector<Slot> slots;
    for (const auto& [group, list] : groups) {
      const long n = static_cast<long>(list.size());
      // Two words in theme 0 land at 1/4 and 3/4, three in theme 1 at 1/6, 3/6 and 5/6, so the
      // themes come out as 1, 0, 1, 0, 1.
      for (long i = 0; i < n; ++i) slots.push_back({2 * i + 1, 2 * n, group, list[i]->id});
    }
    std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) {
      // Cross-multiplying compares the fractions without division: for 1/4 against 1/6, left is 6
      // and right is 4, so 1/6 comes first. Denominators are positive, so the direction holds.
      const long left = a.numerator * b.denominator;
      const long right = b.numerator * a.denominator;
      return std::tie(left, a.group) < std::tie(right, b.group);
    });
    for (const auto& s : slots) order.push_back(s.id);
  }
  return order;
}

}  // namespace content
