#include "json/JsonData.h"

namespace JsonMapper_1_0 {

double JsonData::GetNumber() const {
  return type == Type::Integer ? static_cast<double>(IntegerValue) : FloatingValue;
}

}  // namespace JsonMapper_1_0
