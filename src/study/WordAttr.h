#pragma once
// One word of the catalog: what the card shows and says, its theme, and the folder of its files.

#include <boost/describe.hpp>
#include <string>

namespace RootScene {

struct WordAttr {
  std::string zh;          // Chinese meaning, shown and spoken
  std::string en;          // English word or phrase
  int level = 0;           // difficulty; carried, not used by any behaviour
  int group_id = 0;        // theme (unit) id: a theme's screens show exactly its words
  std::string group_name;  // theme name; carried, not used by any behaviour
  // Folder of the word's files relative to "words/", ending in "/"; its first segment names the
  // package that carries them ("003/apple/").
  std::string path;
};
BOOST_DESCRIBE_STRUCT(WordAttr, (), (zh, en, level, group_id, group_name, path))

}  // namespace RootScene
