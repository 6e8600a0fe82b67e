#pragma once
// SeenList: the text form of the seen list, "[" + ids joined by "," + "]"; an empty list is
// written as "[" alone.

#include <string>
#include <string_view>
#include <vector>

namespace RootScene {

class SeenList {
 public:
  static std::string Format(const std::vector<int>& ids);
  // Fewer than 2 characters is the empty list; otherwise the last character goes, the leading
  // "[" characters go and the rest is split at ",". Pieces that are not numbers (an empty list
  // written as "[]", a damaged store value) are skipped and logged rather than failing the read.
  static std::vector<int> Parse(std::string_view text);
};

}  // namespace RootScene
