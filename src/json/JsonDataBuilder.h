#pragma once
// Reads a JsonData tree straight from the tokenizer, for the mapper's JsonData reader when the
// registry sends JsonData, its list and its member map to the built-in readers (the usual case):
// the same tree, the same errors, without a dispatch per node.
//
// The children of an open array or object collect on scratch stacks and move into a container of
// exactly their count when it closes, so each container is allocated once. Repeated member names
// are refused as the member map would refuse them; objects past a handful of members find
// repeats through a small hash table that lives on a stack of its own, not in the tree, so the
// finished maps carry no index until somebody looks a member up.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/JsonData.h"
#include "json/JsonReader.h"
#include "json/TypeInfo.h"

namespace JsonMapper_1_0 {

class JsonDataBuilder {
 public:
  JsonDataBuilder();

  // `type` names the declared JsonData type in messages. The reader stands on the first token of
  // the value and is left on the first token after it, as every reading function leaves it.
  void Read(JsonReader& reader, const TypeInfo& type, JsonData& out);

 private:
  using Member = std::pair<std::string, JsonData>;

  template <class Slot>
  void ReadValue(JsonReader& reader, const TypeInfo& type, Slot slot);
  std::vector<JsonData> ReadArray(JsonReader& reader);
  OrderedMap<std::string, JsonData> ReadObject(JsonReader& reader);
  // Throws the member map's duplicate-key error when `count` members from `base` already hold
  // the name of the member at base + count.
  void CheckRepeat(std::size_t base, std::size_t count, std::size_t& table, std::size_t& mask);
  bool SameKeyInTable(std::size_t table, std::size_t mask, std::size_t base, std::uint64_t hash, std::size_t index);
  void Place(std::size_t table, std::size_t mask, std::uint64_t entry);

  // Named in messages, looked up once.
  const TypeInfo& node_type_;
  const TypeInfo& list_type_;
  const TypeInfo& map_type_;
  std::vector<JsonData> values_;
  std::vector<Member> members_;
  // Open-addressing tables of the open objects, innermost last: hash in the high half, member
  // index + 1 in the low half, 0 for an empty slot.
  std::vector<std::uint64_t> tables_;
};

}  // namespace JsonMapper_1_0
