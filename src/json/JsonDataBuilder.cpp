/*
 * Builds a JsonData tree by recursive descent over the reader's tokens. ReadValue fills a leaf
 * directly and sends arrays and objects to ReadArray and ReadObject, which call it again for each
 * child. Open containers share values_ and members_, each owning the stretch from its base to the
 * end, so the innermost must close first. ReadObject has CheckRepeat test each name before the
 * value is read, and cuts the object's hash table off tables_ when the object closes.
 */
#include "json/JsonDataBuilder.h"

#include <cstring>
#include <iterator>

#include "json/JsonException.h"
#include "json/TypeOf.h"

namespace JsonMapper_1_0 {

namespace {

// Objects up to this many members are searched for a repeated name one by one.
constexpr std::size_t kLinearMembers = 8;
// Zero is a real table position, the one the outermost table gets, so the absence of a table needs
// another value.
constexpr std::size_t kNoTable = static_cast<std::size_t>(-1);

[[noreturn]] void FailParse(const TypeInfo& type) {
  throw JsonException(JsonErrorKind::Mapping, "failed to parse " + type.name);
}

void Advance(JsonReader& reader, const TypeInfo& type) {
  if (!reader.Read()) FailParse(type);
}

// Copying through memcpy allows a read at any alignment, which a pointer cast would not.
template <class W>
W Load(const char* p) {
  W w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Eight bytes at a time with a multiply-xorshift mix: every byte counts, so names that share a
// long prefix (profile_image_url, profile_image_url_https) still spread.
std::uint64_t HashKey(const std::string& key) {
  const char* p = key.data();
  const std::size_t n = key.size();
  const char* end = p + n;
  // Mixing in the length tells apart names whose tail loads would otherwise be equal, such as "a"
  // and "aa".
  std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ n;
  auto mix = [&h](std::uint64_t w) {
    h = (h ^ w) * 0xFF51AFD7ED558CCDULL;
    h ^= h >> 32;
  };
  // Stops with one to eight bytes left, or none for an empty name, so the tail code below sees at
  // most eight.
  for (; end - p > 8; p += 8) mix(Load<std::uint64_t>(p));
  // The last up to eight bytes in fixed-size loads (they may overlap bytes already mixed; the
  // length is mixed in, and equal hashes are compared in full anyway).
  std::size_t rest = static_cast<std::size_t>(end - p);
  // Five left bytes are read as bytes 0 to 3 and 1 to 4; three or fewer as the first, middle and
  // last byte.
  if (rest == 8)
    mix(Load<std::uint64_t>(p));
  else if (rest >= 4)
    mix(Load<std::uint32_t>(p) | static_cast<std::uint64_t>(Load<std::uint32_t>(end - 4)) << 32);
  else if (rest > 0)
    mix(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[rest / 2]) << 8 |
        static_cast<unsigned char>(end[-1]) << 16);
  h ^= h >> 29;
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 32);
}

// The upper 32 bits choose the slot and are kept in it; the lower 32 are replaced by the member
// index plus one.
constexpr std::uint64_t kHashPart = 0xFFFFFFFF00000000ULL;

}  // namespace

JsonDataBuilder::JsonDataBuilder()
    : node_type_(TypeOf<JsonData>()),
      list_type_(TypeOf<std::vector<JsonData>>()),
      map_type_(TypeOf<OrderedMap<std::string, JsonData>>()) {}

void JsonDataBuilder::Read(JsonReader& reader, const TypeInfo& type, JsonData& out) {
  if (reader.Token() == JsonToken::Null) {
    // Clears whatever the caller's node held. ReadValue can pass over a null because its nested
    // nodes are newly made.
    out = JsonData{};
    Advance(reader, type);
    return;
  }
  ReadValue(reader, type, [&out]() -> JsonData& { return out; });
}

// `slot` finds the node to fill each time it is asked: reading a nested container can move the
// scratch stacks that hold it.
template <class Slot>
void JsonDataBuilder::ReadValue(JsonReader& reader, const TypeInfo& type, Slot slot) {
  switch (reader.Token()) {
    case JsonToken::Null:
      break;
    case JsonToken::Boolean: {
      JsonData& node = slot();
      node.type = JsonData::Type::Bool;
      node.BoolValue = reader.BoolValue();
      break;
    }
    case JsonToken::Int:
    case JsonToken::Long: {
      JsonData& node = slot();
      node.type = JsonData::Type::Integer;
      node.IntegerValue = reader.LongValue();
      break;
    }
    case JsonToken::Double: {
      JsonData& node = slot();
      node.type = JsonData::Type::Floating;
      node.FloatingValue = reader.DoubleValue();
      break;
    }
    case JsonToken::String: {
      JsonData& node = slot();
      node.type = JsonData::Type::String;
      node.StringValue = reader.StringValue();
      break;
    }
    case JsonToken::ArrayStart: {
      std::vector<JsonData> items = ReadArray(reader);
      JsonData& node = slot();
      node.type = JsonData::Type::Array;
      node.ArrayValue = std::move(items);
      // ReadArray has already stepped past the closing bracket; the Advance at the end would lose
      // a token.
      return;
    }
    case JsonToken::ObjectStart: {
      OrderedMap<std::string, JsonData> members = ReadObject(reader);
      JsonData& node = slot();
      node.type = JsonData::Type::Object;
      node.ObjectValue = std::move(members);
      return;
    }
    default:
      // A property name or a closing token stands where a value must begin.
      FailParse(type);
  }
  Advance(reader, type);
}

std::vector<JsonData> JsonDataBuilder::ReadArray(JsonReader& reader) {
  Advance(reader, list_type_);
  // For [1,[2,3]] the outer base is 0 and the inner array's node sits at 1, so the inner base is
  // 2. When the inner array closes, the stack shrinks back to 2 and its items move into node 1.
  const std::size_t base = values_.size();
  while (reader.Token() != JsonToken::ArrayEnd) {
    const std::size_t i = values_.size();
    values_.emplace_back();
    ReadValue(reader, node_type_, [this, i]() -> JsonData& { return values_[i]; });
  }
  Advance(reader, list_type_);
  auto first = values_.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<JsonData> items(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
  values_.erase(first, values_.end());
  return items;
}

OrderedMap<std::string, JsonData> JsonDataBuilder::ReadObject(JsonReader& reader) {
  Advance(reader, map_type_);
  const std::size_t base = members_.size();
  std::size_t table = kNoTable, mask = 0;
  for (;;) {
    JsonToken token = reader.Token();
    if (token == JsonToken::ObjectEnd) break;
    if (token != JsonToken::PropertyName) FailParse(map_type_);
    const std::size_t i = members_.size();
    // The name is stored before the reader moves on, since the next token may replace its text.
    members_.emplace_back().first = reader.StringValue();
    Advance(reader, map_type_);
    // The reader already stands on the value, so a fault in the text there is reported ahead of a
    // repeated name.
    CheckRepeat(base, i - base, table, mask);
    ReadValue(reader, node_type_, [this, i]() -> JsonData& { return members_[i].second; });
  }
  Advance(reader, map_type_);
  // Gives back this object's table so that an enclosing object finds its own on top again.
  if (table != kNoTable) tables_.resize(table);
  auto first = members_.begin() + static_cast<std::ptrdiff_t>(base);
  std::vector<Member> entries(std::make_move_iterator(first), std::make_move_iterator(members_.end()));
  members_.erase(first, members_.end());
  // CheckRepeat has refused every repeat, which is what makes the entries distinct.
  return OrderedMap<std::string, JsonData>::FromDistinctEntries(std::move(entries));
}

void JsonDataBuilder::Place(std::size_t table, std::size_t mask, std::uint64_t entry) {
  // The mask is the table size minus one, a power of two less one, so masking wraps around. The
  // probe ends because CheckRepeat keeps at least half the slots empty.
  std::size_t at = static_cast<std::size_t>(entry >> 32) & mask;
  while (tables_[table + at] != 0) at = (at + 1) & mask;
  tables_[table + at] = entry;
}

// Looks for the name and, when it is absent, enters it in the same call, so a second call for the
// same member would find itself.
bool JsonDataBuilder::SameKeyInTable(std::size_t table, std::size_t mask, std::size_t base, std::uint64_t hash,
                                     std::size_t index) {
  const std::string& key = members_[base + index].first;
  std::size_t at = static_cast<std::size_t>(hash >> 32) & mask;
  for (std::uint64_t entry; (entry = tables_[table + at]) != 0; at = (at + 1) & mask) {
    // The stored hash half is compared first, which spares most string comparisons; the full name
    // then decides.
    if ((entry & kHashPart) == (hash & kHashPart) && members_[base + (entry & ~kHashPart) - 1].first == key)
      return true;
  }
  Place(table, mask, (hash & kHashPart) | static_cast<std::uint64_t>(index + 1));
  return false;
}

// The caller keeps table and mask per object, and both change here when the table is made or
// grown.
void JsonDataBuilder::CheckRepeat(std::size_t base, std::size_t count, std::size_t& table, std::size_t& mask) {
  const std::string& key = members_[base + count].first;
  bool repeated = false;
  // The first eight members are compared directly; the ninth, with count 8, builds a table of 64
  // slots from the eight before it.
  if (count < kLinearMembers) {
    for (std::size_t k = base; k < base + count && !repeated; ++k) repeated = members_[k].first == key;
  } else {
    if (table == kNoTable) {
      // This object's table goes on top: objects nested in it close before it takes its next member.
      table = tables_.size();
      mask = 8 * kLinearMembers - 1;
      tables_.resize(table + mask + 1, 0);
      for (std::size_t k = 0; k < count; ++k)
        Place(table, mask, (HashKey(members_[base + k].first) & kHashPart) | static_cast<std::uint64_t>(k + 1));
    } else if (2 * (count + 1) > mask + 1) {
      // At count 32, 2 * 33 exceeds 64, so the table doubles to 128 slots. Entries carry their
      // hash half, so no name is hashed again.
      std::vector<std::uint64_t> old(tables_.begin() + static_cast<std::ptrdiff_t>(table), tables_.end());
      mask = 2 * (mask + 1) - 1;
      tables_.resize(table);  // the outer objects' tables below stay
      tables_.resize(table + mask + 1, 0);
      for (std::uint64_t entry : old)
        if (entry != 0) Place(table, mask, entry);
    }
    repeated = SameKeyInTable(table, mask, base, HashKey(key), count);
  }
  if (repeated)
    throw JsonException(JsonErrorKind::DuplicateKey, "duplicate key \"" + key + "\" for " + map_type_.name);
}

}  // namespace JsonMapper_1_0
