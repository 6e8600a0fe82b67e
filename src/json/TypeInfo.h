#pragma once
// Run-time description of a mapped type: what the judges of the custom mappers test and what the
// reading and writing functions use to reach into a value they only know as a pointer. One
// description exists per C++ type (see TypeOf.h); its id indexes the mapper's per-type caches.
//
// Values are passed as pointers to storage of the declared type. When the declared type can hold
// null (std::optional, std::shared_ptr, std::unique_ptr, std::any), `nullable` tells how to test,
// clear or fill it, and every other description applies to the value inside; ValueOf() and
// Emplace() reach that value either way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace JsonMapper_1_0 {

struct TypeInfo;
using TypeGetter = const TypeInfo& (*)();

enum class TypeKind {
  Bool,
  Int16,
  Int32,
  Int64,
  Float,
  Double,
  String,
  Bytes,
  Enum,
  JsonData,
  Tuple,
  KeyValuePair,
  Collection,  // lists, sets, fixed arrays and maps (a map is a collection of key-value pairs)
  Record,      // described structs, request records and the most general object type (std::any)
};

// Hands a reading function a fresh element inside a container to fill in place.
using FillFunction = void (*)(void* context, void* element);
using VisitFunction = void (*)(void* context, const void* element);
using VisitEntryFunction = void (*)(void* context, const std::string& key, const void* value);

struct NullableDescription {
  bool (*is_null)(const void* obj);
  void (*set_null)(void* obj);
  void* (*emplace)(void* obj);            // makes a default value inside, returns it
  const void* (*value)(const void* obj);  // the value inside, or null
};

struct EnumDescription {
  struct Value {
    std::string_view name;
    std::int64_t value;
  };
  std::vector<Value> values;
  std::int64_t (*get)(const void* obj);
  void (*set)(void* obj, std::int64_t value);
};

struct CollectionDescription {
  TypeGetter element_type;
  bool is_fixed_array;
  std::size_t fixed_length;
  // Growable collections: add one element at the end, filled by `fill`.
  void (*add)(void* collection, FillFunction fill, void* context);
  // Fixed arrays: the element at i.
  void* (*at)(void* collection, std::size_t i);
  std::size_t (*count)(const void* collection);
  void (*for_each)(const void* collection, VisitFunction visit, void* context);
};

struct MapDescription {
  TypeGetter key_type;
  TypeGetter value_type;
  bool string_keys;
  // String keys only: adds an entry filled by `fill`; returns false when the key is already there.
  bool (*add_string_key)(void* map, const std::string& key, FillFunction fill, void* context);
  void (*for_each_string_key)(const void* map, VisitEntryFunction visit, void* context);
};

struct PairDescription {
  TypeGetter first_type;
  TypeGetter second_type;
  void* (*first)(void* pair);
  void* (*second)(void* pair);
  const void* (*first_const)(const void* pair);
  const void* (*second_const)(const void* pair);
  void (*assign)(void* pair, void* key, void* value);  // moves key and value into the pair
};

struct TupleDescription {
  std::vector<TypeGetter> element_types;
  void* (*field)(void* tuple, std::size_t i);
  const void* (*field_const)(const void* tuple, std::size_t i);
};

struct MemberDescription {
  std::string name;
  TypeGetter type;
  bool read_only;                                // const member: written, never read
  void* (*get)(void* record);                    // null when read_only
  const void* (*get_const)(const void* record);
};

struct RecordDescription {
  std::vector<MemberDescription> members;  // declaration order, base members first
  // Every member read-only: a record that exists to be written as a request body.
  bool request_record;
};

struct TypeInfo {
  std::uint32_t id;
  std::string name;
  TypeKind kind;
  std::size_t size;
  std::size_t align;
  bool default_constructible;
  void (*construct)(void* storage);  // default instance into raw storage (null if impossible)
  void (*destroy)(void* obj);
  const NullableDescription* nullable = nullptr;
  const EnumDescription* enumeration = nullptr;
  const CollectionDescription* collection = nullptr;
  const MapDescription* map = nullptr;
  const PairDescription* pair = nullptr;
  const TupleDescription* tuple = nullptr;
  const RecordDescription* record = nullptr;

  bool CanHoldNull() const { return nullable != nullptr; }
  bool IsNull(const void* obj) const { return obj == nullptr || (nullable && nullable->is_null(obj)); }
  // The value inside obj, or null when obj holds null.
  const void* ValueOf(const void* obj) const {
    if (obj == nullptr) return nullptr;
    return nullable ? nullable->value(obj) : obj;
  }
  // The value inside obj, made default first when obj holds null.
  void* Emplace(void* obj) const { return nullable ? nullable->emplace(obj) : obj; }
  void SetNull(void* obj) const { nullable->set_null(obj); }

  static std::uint32_t NextId();
};

}  // namespace JsonMapper_1_0
