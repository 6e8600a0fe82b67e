#pragma once
// One entry of the mapper's registry: a judge that says whether it handles a type, a priority and
// the reading and writing functions for the types it accepts. Nested values are read and written
// through `cont`, the dispatch of the mapper that called the function.
//
// Reading functions get the reader on the first token of the value and storage of the declared
// type holding a default instance; they fill it (or set it to null where the type can hold null)
// and leave the reader on the first token after the value. Writing functions get the storage of
// the declared type (or null) and write exactly one value.

#include <functional>

#include "json/JsonReader.h"
#include "json/JsonWriter.h"
#include "json/TypeInfo.h"

namespace JsonMapper_1_0 {

class JsonMapper;

class ToObjectCont {
 public:
  explicit ToObjectCont(JsonMapper& mapper) : mapper_(&mapper) {}
  void operator()(JsonReader& reader, const TypeInfo& type, void* out) const;

 private:
  JsonMapper* mapper_;
};

class ToJsonCont {
 public:
  explicit ToJsonCont(JsonMapper& mapper) : mapper_(&mapper) {}
  void operator()(JsonWriter& writer, const void* obj, const TypeInfo& type) const;

 private:
  JsonMapper* mapper_;
};

using TypeJudge = std::function<bool(const TypeInfo& type)>;
using CustomTypeToObject =
    std::function<void(JsonReader& reader, const TypeInfo& type, void* out, const ToObjectCont& cont)>;
using CustomTypeToJson =
    std::function<void(JsonWriter& writer, const void* obj, const TypeInfo& type, const ToJsonCont& cont)>;

struct CustomMapper {
  int _id;
  TypeJudge _type_judge;
  int _priority;
  CustomTypeToJson _to_json;
  CustomTypeToObject _to_object;
};

}  // namespace JsonMapper_1_0
