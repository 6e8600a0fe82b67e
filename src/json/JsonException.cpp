/*
 * Builds the mapper's exceptions, with or without a text position; test has_offset() first,
 * because offset() is 0 without one.
 */
#include "json/JsonException.h"

namespace JsonMapper_1_0 {

JsonException::JsonException(JsonErrorKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

JsonException::JsonException(JsonErrorKind kind, const std::string& message, std::size_t offset)
    : std::runtime_error(message), kind_(kind), has_offset_(true), offset_(offset) {}

}  // namespace JsonMapper_1_0
