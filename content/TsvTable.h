#pragma once
// A tab-separated source file with a header line, as content authors edit it. Blank lines and
// lines starting with "#" are skipped; every other line keeps its number for error messages.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace content {

struct TsvRow {
  int line = 0;
  std::map<std::string, std::string, std::less<>> fields;  // by column name; absent = missing

  // The field, or empty when the row lacks it.
  const std::string& Get(std::string_view column) const;
};

struct TsvTable {
  std::string file;  // as named in messages
  std::vector<TsvRow> rows;
  std::vector<std::string> errors;  // "file:line: message"

  // `columns` are required, in any order, and only `optional` ones may join them. A row with
  // too few fields or an empty field gets one "missing field" error per absent required column;
  // an optional field may be left empty or off the end of the row.
  static TsvTable Parse(std::string file, std::string_view text, const std::vector<std::string>& columns,
                        const std::vector<std::string>& optional = {});
  static TsvTable Load(const std::filesystem::path& path, const std::vector<std::string>& columns,
                       const std::vector<std::string>& optional = {});

  void Error(int line, const std::string& message);
};

}  // namespace content
