/*
 * Gives a trace parameter its two outward forms: plain text for the Android map and a JSON value
 * for the uploaded record.
 */
#include "telemetry/TraceValue.h"

#include <cstdio>

std::string TraceValue::Text() const {
  if (const auto* i = std::get_if<int>(&value)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&value)) {
    char buf[40];
    // 2.5 becomes "2.5" and 3.0 becomes "3", without a decimal point.
    std::snprintf(buf, sizeof buf, "%.15g", *d);
    return buf;
  }
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return {};
}

void TraceValue::Write(JsonMapper_1_0::JsonWriter& writer) const {
  if (const auto* i = std::get_if<int>(&value)) writer.WriteInteger(*i);
  else if (const auto* d = std::get_if<double>(&value)) writer.WriteFloating(*d);
  else if (const auto* s = std::get_if<std::string>(&value)) writer.WriteString(*s);
  else writer.WriteNull();
}
