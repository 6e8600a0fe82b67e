#pragma once
// TraceValue: one parameter of a trace event — null, an int, a double or a text. Events carry
// their parameters as an ordered map of these, written into the record in insertion order.

#include <string>
#include <variant>

#include "json/JsonWriter.h"
#include "json/OrderedMap.h"

class TraceValue {
 public:
  TraceValue() = default;
  TraceValue(std::nullptr_t) {}
  TraceValue(int v) : value(v) {}
  TraceValue(double v) : value(v) {}
  TraceValue(std::string v) : value(std::move(v)) {}
  TraceValue(const char* v) : value(std::string(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value); }
  // The ordinary text form: ints in decimal, doubles in general format with up to 15
  // significant digits, texts unchanged, null as "".
  std::string Text() const;
  // ints as integers, doubles always with a decimal point or an exponent, texts as strings.
  void Write(JsonMapper_1_0::JsonWriter& writer) const;

  std::variant<std::monostate, int, double, std::string> value;
};

using TraceParams = JsonMapper_1_0::OrderedMap<std::string, TraceValue>;
