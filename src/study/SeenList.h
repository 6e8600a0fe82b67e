#pragma once
// SeenList: the stored text of the seen cards and the counts the reading screen shows. The text
// is "[" + ids joined by "," + "]", one key for today's cards and the themes alike.
#include <string>
#include <string_view>
#include <vector>

namespace RootScene {

class SeenList {
 public:
  static constexpr const char* kStoreKey = "card_old_list";

  // "[12,5,40]"; an empty list gives "[" alone (never stored, only handed to the grid).
  static std::string Format(const std::vector<int>& ids);
  // Texts shorter than 2 characters are an empty list. Otherwise the last character goes, every
  // leading "[" goes and the rest is split at ","; a piece that is not a decimal integer is
  // skipped (and logged) rather than failing the whole list.
  static std::vector<int> Parse(std::string_view text);
  // How many distinct ids the two lists have in common.
  static int CountCommon(const std::vector<int>& seen, const std::vector<int>& cards);
};

}  // namespace RootScene
