/*
 * Defines the node's assignments out of line and reads either number form as a double.
 */
#include "json/JsonData.h"

namespace JsonMapper_1_0 {

JsonData& JsonData::operator=(const JsonData& other) = default;
JsonData& JsonData::operator=(JsonData&& other) noexcept = default;

double JsonData::GetNumber() const {
  // Integers beyond 2^53 may round.
  return type == Type::Integer ? static_cast<double>(IntegerValue) : FloatingValue;
}

}  // namespace JsonMapper_1_0
