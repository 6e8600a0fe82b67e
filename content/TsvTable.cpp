/*
 * Turns tab-separated text into rows keyed by column name, collecting problems in errors instead
 * of throwing. Load reads the file and hands its text to Parse, which takes the first line that is
 * neither blank nor a comment as the header and checks later lines against it. Rows with errors
 * are kept too, so callers must look at errors before relying on them.
 */
#include "TsvTable.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace content {
namespace {

// Keeps empty fields, so "a\t\tb" gives "a", "" and "b", and a line without tabs gives one part.
std::vector<std::string> SplitTabs(std::string_view line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    parts.emplace_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Removes the "\r" of Windows line ends along with spaces. Tabs stay, so a line of nothing but
// tabs is not blank and becomes a row with missing fields.
std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \r");
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

const std::string& TsvRow::Get(std::string_view column) const {
  // Static because the function returns a reference, which must outlive the call.
  static const std::string kEmpty;
  const auto it = fields.find(column);
  return it == fields.end() ? kEmpty : it->second;
}

void TsvTable::Error(int line, const std::string& message) {
  errors.push_back(file + ":" + std::to_string(line) + ": " + message);
}

TsvTable TsvTable::Parse(std::string file, std::string_view text, const std::vector<std::string>& columns,
                         const std::vector<std::string>& optional) {
  TsvTable table;
  table.file = std::move(file);
  // A UTF-8 byte order mark from an editor is not part of the first column name.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

  std::vector<std::string> header;
  int line_number = 0;
  size_t pos = 0;
  // The <= lets empty text run through once; a final newline likewise yields one last empty line,
  // which is skipped.
  while (pos <= text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++line_number;
    const std::string trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') {
      if (end == text.size()) break;
      continue;
    }
    std::vector<std::string> parts = SplitTabs(line);
    for (auto& p : parts) p = Trim(p);

    if (header.empty()) {
      header = parts;
      std::set<std::string> wanted(columns.begin(), columns.end());
      wanted.insert(optional.begin(), optional.end());
      std::set<std::string> seen;
      for (const auto& name : header) {
        if (!wanted.count(name)) {
          table.Error(line_number, "unknown column '" + name + "'");
        } else if (!seen.insert(name).second) {
          table.Error(line_number, "column '" + name + "' appears twice");
        }
      }
      for (const auto& name : columns) {
        if (!seen.count(name)) table.Error(line_number, "header lacks column '" + name + "'");
      }
      // Rows cannot be matched to a faulty header, so parsing stops here and reports only the
      // header's errors.
      if (!table.errors.empty()) return table;
      if (end == text.size()) break;
      continue;
    }

    TsvRow row;
    row.line = line_number;
    if (parts.size() > header.size()) {
      table.Error(line_number, "expected " + std::to_string(header.size()) + " fields, found " +
                                   std::to_string(parts.size()));
    }
    for (size_t i = 0; i < header.size(); ++i) {
      if (i < parts.size() && !parts[i].empty()) {
        // Empty fields are left out of the map, so an empty field and one off the end of the row
        // look the same to the check below and to Get.
        row.fields.emplace(header[i], parts[i]);
      }
    }
    for (const auto& name : columns) {
      if (!row.fields.count(name)) table.Error(line_number, "missing field '" + name + "'");
    }
    table.rows.push_back(std::move(row));
    if (end == text.size()) break;
  }
  // Reached for text that is empty or holds only blank and comment lines.
  if (header.empty()) table.Error(1, "no header line");
  return table;
}

TsvTable TsvTable::Load(const std::filesystem::path& path, const std::vector<std::string>& columns,
                        const std::vector<std::string>& optional) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    TsvTable table;
    table.file = path.string();
    table.errors.push_back(path.string() + ": cannot read the file");
    return table;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(path.string(), text.str(), columns, optional);
}

}  // namespace content
