#include "json/JsonData.h"

namespace JsonMapper_1_0 {

JsonData::JsonData() = default;
JsonData::JsonData(const JsonData& other) = default;
JsonData::JsonData(JsonData&& other) noexcept = default;
JsonData& JsonData::operator=(const JsonData& other) = default;
JsonData& JsonData::operator=(JsonData&& other) noexcept = default;
JsonData::~JsonData() = default;

double JsonData::GetNumber() const {
  return type == Type::Integer ? static_cast<double>(IntegerValue) : FloatingValue;
}

}  // namespace JsonMapper_1_0
