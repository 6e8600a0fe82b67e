#pragma once
// The word list authors edit (words.tsv): one word a line with its id, English text, Chinese
// meaning, level, theme and picture. Loading checks everything the packages depend on and
// names the offending line; the study order is derived from it.

#include <filesystem>
#include <string>
#include <vector>

namespace content {

struct Word {
  int line = 0;
  int id = 0;
  std::string en;
  std::string zh;
  int level = 0;
  int group_id = 0;
  std::string group_name;
  std::string folder;
  std::string twemoji;  // the art file's name without ".svg", e.g. "1f34e" or "1f9d1-200d-1f373"
  // "#rrggbb" to draw the picture on a tile of that colour, for art that is mostly white and
  // would vanish on the white card; empty for none.
  std::string backdrop;

  // The theme's package folder, three digits: "007".
  std::string GroupFolder() const;
  // The word's folder inside the words tree: "007/apple/".
  std::string Path() const;
};

struct WordList {
  std::vector<Word> words;  // file order, which is also the catalog's member order
  std::vector<std::string> errors;

  static const std::vector<std::string>& Columns();
  static const std::vector<std::string>& OptionalColumns();

  // `art_dir` holds the Twemoji SVG files; a code point without a file there is an error.
  static WordList Load(const std::filesystem::path& file, const std::filesystem::path& art_dir);
  static WordList Parse(const std::string& file_name, const std::string& text,
                        const std::filesystem::path& art_dir);

  int GroupCount() const;

  // Word ids in teaching order. Easier levels come first; within a level each theme's words
  // keep their file order (most frequent first) and are spread evenly over the level's span,
  // so a day's seven to nine new words come from different themes.
  std::vector<int> StudyOrder() const;
};

}  // namespace content
