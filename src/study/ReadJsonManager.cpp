/*
 * Turns the catalog's JSON text into a map keyed by integer word id. The text is fetched by
 * resource lookup, mapped to records under their member names, and each name is then parsed
 * strictly while its record moves across in the same order.
 */
#include "study/ReadJsonManager.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "json/JsonMapper.h"
#include "utilities/ResourceLookup.h"

namespace RootScene {

int ReadJsonManager::ParseWordId(std::string_view name) {
  std::string_view digits = name;
  // from_chars accepts a minus but not a plus, so one plus is dropped here; the check below then
  // refuses "+-5", which would otherwise read as -5.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int value = 0;
  const char* begin = digits.data();
  const char* end = digits.data() + digits.size();
  auto [stop, ec] = std::from_chars(begin, end, value);
  if (digits.empty() || ec != std::errc() || stop != end || (digits.front() == '-' && name.front() == '+'))
    throw std::invalid_argument("word id \"" + std::string(name) + "\" is not a 32-bit integer");
  return value;
}

WordCatalog ReadJsonManager::ReadJsonWordAll() {
  auto text = Orrery::Tools::LoadResourceByPath<Orrery::Tools::TextAsset>("words/contents/contents.json");
  if (!text) throw std::runtime_error("ReadJsonWordAll: words/contents/contents.json not found");
  return ReadWordCatalog(text->text);
}

WordCatalog ReadJsonManager::ReadWordCatalog(std::string_view json) {
  using JsonMapper_1_0::JsonMapper;
  using JsonMapper_1_0::OrderedMap;
  auto by_name = JsonMapper::ToObject<OrderedMap<std::string, WordAttr>>(json);
  WordCatalog catalog;
  for (auto& [name, word] : by_name) catalog.Set(ParseWordId(name), std::move(word));
  return catalog;
}

}  // namespace RootScene
