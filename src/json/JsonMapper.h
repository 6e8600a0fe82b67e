#pragma once
// JsonMapper: JSON text to typed values and back, by declared type, through a registry of custom
// mappers. This is the entry point the rest of the system uses:
//
//   auto catalog = JsonMapper::ToObject<OrderedMap<std::string, WordAttr>>(text);
//   auto order   = JsonMapper::ToObject<std::vector<int>>(text);
//   JsonData tree = JsonMapper::ToObject<JsonData>(response_body);
//   std::string body = JsonMapper::ToJson(request);   // compact, escaped, fixed form
//
// Types are described by TypeOf<T>() (see TypeOf.h: records and enums need one Boost.Describe
// line). Every failure throws JsonException: malformed text (Syntax, with the offset), a value
// that does not fit its declared type ("failed to parse " + type name), an integer out of range
// (Conversion), a repeated member name read into a map (DuplicateKey). Nothing partial is returned.
// A JSON member that matches no record member is skipped with the warning `field "name" not found`.
//
// The built-in custom mappers (ids 0 to 12, tuples at priority 1, the rest at 0, the record mapper
// last and accepting every type) are registered by the constructor; RegisterCustomMapper adds more
// (ids from 13; priority above 1 overrides every built-in mapper for the types it accepts).
// Any thread may read or write: each whole call (and each registration) holds the mapper's lock,
// since the per-type caches grow on first sight of a type. Calls are short next to their I/O.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/BoxedValue.h"
#include "json/CustomMapper.h"
#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "json/TypeOf.h"

namespace JsonMapper_1_0 {

class JsonMapper {
 public:
  // Makes a default instance of a type in raw storage.
  using Creator = std::function<void(void* storage)>;
  // Sets a pair's key and value, moving from the given key and value.
  using KeyValueCreator = std::function<void(void* pair, void* key, void* value)>;

  JsonMapper();
  JsonMapper(const JsonMapper&) = delete;
  JsonMapper& operator=(const JsonMapper&) = delete;

  // The process-wide mapper, created on first use; SetInstance replaces the whole registry.
  static JsonMapper& Instance();
  static void SetInstance(std::unique_ptr<JsonMapper> mapper);

  template <class T>
  static T ToObject(std::string_view json) {
    T value{};
    ToObject(json, TypeOf<T>(), &value);
    return value;
  }
  static BoxedValue ToObject(std::string_view json, const TypeInfo& type);
  // Reads into storage holding a default instance of the type.
  static void ToObject(std::string_view json, const TypeInfo& type, void* out);

  template <class T>
  static std::string ToJson(const T& obj) {
    return ToJson(&obj, TypeOf<T>());
  }
  // obj points to storage of the type, or is null for a null value.
  static std::string ToJson(const void* obj, const TypeInfo& type);

  static int RegisterCustomMapper(TypeJudge judge, int priority, CustomTypeToJson to_json,
                                  CustomTypeToObject to_object);
  static bool UnregisterCustomMapper(int id);

  // The dispatch: one value of the declared type at the reader's position / into the writer.
  void _ToObject(JsonReader& reader, const TypeInfo& type, void* out);
  void _ToJson(JsonWriter& writer, const void* obj, const TypeInfo& type);

  CustomMapper* GetCustomMapper(const TypeInfo& type);
  const Creator& GetCreator(const TypeInfo& type);
  KeyValueCreator GetKeyValueCreator(const TypeInfo& type);

  int _RegisterCustomMapper(TypeJudge judge, int priority, CustomTypeToJson to_json, CustomTypeToObject to_object);
  bool _UnregisterCustomMapper(int id);

 private:
  void RegisterBasicTypes();
  void RegisterJsonData();
  void RegisterTuples();
  void RegisterBasicCollections();
  void RegisterBasicStructures();
  void RegisterAnonymousTypes();
  void RegisterGeneralObject();

  // Ids the constructor gives the built-in readers of JsonData, of maps with string keys and of
  // collections.
  static constexpr int kJsonDataMapperId = 6;
  static constexpr int kStringKeyMapMapperId = 8;
  static constexpr int kCollectionMapperId = 9;
  // True when JsonData, its list and its member map are read by the built-in readers, so that a
  // tree can be built without dispatching each node.
  bool TreeReadersAreBuiltIn();

  void RememberElementType(const TypeInfo& type, const TypeInfo& element);
  const TypeInfo& ElementType(const TypeInfo& type) const;

  static std::unique_ptr<JsonMapper> _instance;
  // Recursive: a custom mapper may itself call ToObject or ToJson.
  static std::recursive_mutex& Lock();

  int _mapper_id = 0;
  bool _mappers_dirty = false;
  std::vector<std::unique_ptr<CustomMapper>> _mappers;
  // Per-type caches, indexed by TypeInfo::id; a null entry means "not known yet".
  std::vector<CustomMapper*> _mapper_cache;
  std::vector<std::unique_ptr<Creator>> _creator_cache;
  std::vector<const TypeInfo*> _elem_type_cache;
};

inline void ToObjectCont::operator()(JsonReader& reader, const TypeInfo& type, void* out) const {
  mapper_->_ToObject(reader, type, out);
}

inline void ToJsonCont::operator()(JsonWriter& writer, const void* obj, const TypeInfo& type) const {
  mapper_->_ToJson(writer, obj, type);
}

}  // namespace JsonMapper_1_0
