/*
 * Converts the seen list between its stored text and a vector of ids, and counts how many of a set
 * of cards have been seen. Order and repeats survive a round trip.
 */
#include "study/SeenList.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "platform/Log.h"

namespace RootScene {

std::string SeenList::Format(const std::vector<int>& ids) {
  std::string text = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) text += ",";
    text += std::to_string(ids[i]);
  }
  if (!ids.empty()) text += "]";
  return text;
}

std::vector<int> SeenList::Parse(std::string_view text) {
  std::vector<int> ids;
  if (text.size() < 2) return ids;
  text.remove_suffix(1);
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  // "[]" ends here, so it gives an empty list without a warning about an empty piece.
  if (text.empty()) return ids;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be consumed: "12a" stops after 12 and is skipped, as is the empty piece
    // in "3,,4".
    if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) {
      ids.push_back(value);
    } else {
      platform::Log::Warning("SeenList: \"" + std::string(piece) + "\" is not a card id; skipped");
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

int SeenList::CountCommon(const std::vector<int>& seen, const std::vector<int>& cards) {
  std::set<int> in_cards(cards.begin(), cards.end());
  // A set, so a repeated id counts once: seen 5,5,7 against cards 5,7,9 gives 2.
  std::set<int> common;
  for (int id : seen)
    if (in_cards.count(id)) common.insert(id);
  return static_cast<int>(common.size());
}

}  // namespace RootScene
