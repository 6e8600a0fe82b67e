#pragma once
// A JSON request body with checked member access. Every shape error — not JSON, not an object,
// a missing member, a member of the wrong type — becomes a BadRequest with a short message that
// the handler answers with 400.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace service {

class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RequestBody {
 public:
  explicit RequestBody(const std::string& text);

  bool Has(const char* name) const;
  std::string String(const char* name) const;
  // Absent or null reads as empty; any other non-string is a BadRequest.
  std::string OptionalString(const char* name) const;
  int64_t Int(const char* name) const;
  const nlohmann::json& Json() const { return doc_; }

  // The same checks on a member of a nested object.
  static std::string String(const nlohmann::json& obj, const char* name);
  static std::string OptionalString(const nlohmann::json& obj, const char* name);
  static int64_t Int(const nlohmann::json& obj, const char* name);

 private:
  nlohmann::json doc_;
};

}  // namespace service
