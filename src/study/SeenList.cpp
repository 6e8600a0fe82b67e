#include "study/SeenList.h"

#include <charconv>

#include "platform/Log.h"

namespace RootScene {

std::string SeenList::Format(const std::vector<int>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(ids[i]);
  }
  if (!ids.empty()) out += "]";
  return out;
}

std::vector<int> SeenList::Parse(std::string_view text) {
  std::vector<int> ids;
  if (text.size() < 2) return ids;
  text.remove_suffix(1);
  while (!text.empty() && text.front() == '[') text.remove_prefix(1);
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    int value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec == std::errc() && end == piece.data() + piece.size() && !piece.empty()) ids.push_back(value);
    else if (!(piece.empty() && text.empty())) platform::Log::Warning("SeenList: skipped \"" + std::string(piece) + "\"");
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ids;
}

}  // namespace RootScene
