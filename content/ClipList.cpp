/*
 * Turns a two-column table into clips and a list of errors. Load reads the file and hands its text
 * to Parse, which checks each row; problems are collected rather than thrown, so one run can
 * report several.
 */
#include "ClipList.h"

#include <map>
#include <regex>

#include "FileUtil.h"
#include "TextCheck.h"
#include "TsvTable.h"

namespace content {

ClipList ClipList::Load(const std::filesystem::path& file) {
  std::string text;
  try {
    text = FileUtil::Read(file);
  } catch (const std::exception&) {
    ClipList list;
    list.errors.push_back(file.string() + ": cannot read the file");
    return list;
  }
  return Parse(file.string(), text);
}

ClipList ClipList::Parse(const std::string& file_name, const std::string& text) {
  TsvTable table = TsvTable::Parse(file_name, text, {"name", "zh"});
  ClipList list;
  static const std::regex kName("[a-z0-9_]+");
  std::map<std::string, int> name_lines;
  for (const TsvRow& row : table.rows) {
    Clip clip{row.line, row.Get("name"), row.Get("zh")};
    // Skipped before the name is recorded, so a half-filled row cannot make a later one a
    // duplicate.
    if (clip.name.empty() || clip.zh.empty()) continue;
    if (!std::regex_match(clip.name, kName)) {
      table.Error(row.line, "name '" + clip.name + "' may hold only a-z, 0-9 and _");
    } else if (auto [it, fresh] = name_lines.emplace(clip.name, row.line); !fresh) {
      table.Error(row.line, "duplicate name '" + clip.name + "' (also on line " +
                                std::to_string(it->second) + ")");
    }
    if (!TextCheck::IsCleanUtf8(clip.zh)) table.Error(row.line, "zh is not clean UTF-8 text");
    // Rows that failed a check are added too, so callers must look at errors before using clips.
    list.clips.push_back(std::move(clip));
  }
  list.errors = std::move(table.errors);
  return list;
}

}  // namespace content
