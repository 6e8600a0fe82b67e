#pragma once
// Reads the word catalog: a JSON object whose member names are word ids and whose values are
// WordAttr records, into a map that keeps the file's member order (the theme card lists follow
// it). Nothing is caught: a syntax error, a member of the wrong type or a member name that is
// not an integer fails the whole read, and no partial catalog is returned.

#include <string_view>

#include "json/OrderedMap.h"
#include "study/WordAttr.h"

namespace RootScene {

using WordCatalog = JsonMapper_1_0::OrderedMap<int, WordAttr>;

class ReadJsonManager {
 public:
  // The catalog "words/contents/contents.json" through resource lookup. Throws when the file
  // cannot be found or read.
  static WordCatalog ReadJsonWordAll();

  // The catalog from its JSON text. Names that parse to the same id ("7", "07"): the later
  // record replaces the earlier one, which keeps its place.
  static WordCatalog ReadWordCatalog(std::string_view json);

  // A member name as a decimal 32-bit integer, as the catalog's writers mean it: optional sign,
  // digits, nothing else. Throws std::invalid_argument otherwise.
  static int ParseWordId(std::string_view name);
};

}  // namespace RootScene
