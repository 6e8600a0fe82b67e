#pragma once
// A node of a JSON tree, for service responses read without a record and for values passed
// through untouched. Members of an object are read through ObjectValue directly; at() on a
// missing member throws std::out_of_range.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/OrderedMap.h"

namespace JsonMapper_1_0 {

class JsonData {
 public:
  enum class Type { Null = 0, Bool = 1, Integer = 2, Floating = 3, String = 4, Array = 5, Object = 6 };

  // Defined where JsonData is complete, since the members hold JsonData themselves. Making,
  // moving and freeing are inline (trees do them for every node); the assignments stay out of
  // line, where GCC does not mistake the moved optional text for an uninitialised one.
  JsonData();
  JsonData(const JsonData& other);
  JsonData(JsonData&& other) noexcept;
  JsonData& operator=(const JsonData& other);
  JsonData& operator=(JsonData&& other) noexcept;
  ~JsonData();

  Type type = Type::Null;
  bool BoolValue = false;
  std::int64_t IntegerValue = 0;
  double FloatingValue = 0;
  std::optional<std::string> StringValue;
  std::vector<JsonData> ArrayValue;
  OrderedMap<std::string, JsonData> ObjectValue;

  bool IsNull() const { return type == Type::Null; }
  bool IsBool() const { return type == Type::Bool; }
  bool IsInteger() const { return type == Type::Integer; }
  bool IsFloating() const { return type == Type::Floating; }
  bool IsString() const { return type == Type::String; }
  bool IsArray() const { return type == Type::Array; }
  bool IsObject() const { return type == Type::Object; }
  bool IsNumber() const { return type == Type::Integer || type == Type::Floating; }
  // IntegerValue as a double for Integer nodes, FloatingValue (0 for non-numbers) otherwise.
  double GetNumber() const;
};

inline JsonData::JsonData() = default;
inline JsonData::JsonData(const JsonData& other) = default;
inline JsonData::JsonData(JsonData&& other) noexcept = default;
inline JsonData::~JsonData() = default;

}  // namespace JsonMapper_1_0
