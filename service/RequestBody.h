#pragma once
// A JSON request body with checked member access. Every shape error — not JSON, not an object,
// a missing member, a member of the wrong type — becomes a BadRequest with a short message that
// the handler answers with 400.
//
// Parsed, a body takes far more memory than its bytes ("{}," is three bytes, an object is tens),
// so its values are counted before anything is built: more than the request may have is a
// BodyRefused with 413, and the parsed values take their estimated memory from the service's
// body budget along with the body itself (a BodyRefused with 503 when it is spent).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "service/HttpMessage.h"

namespace service {

class BadRequest : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A body refused for its size in memory; answered with `status`.
class BodyRefused : public std::runtime_error {
 public:
  BodyRefused(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

class RequestBody {
 public:
  // Values of a request that names a few members.
  static constexpr size_t kMaxValues = 4096;
  // What one parsed value holds, with its member name and the containers' spare room.
  static constexpr int64_t kBytesPerValue = 128;

  explicit RequestBody(const HttpRequest& req, size_t max_values = kMaxValues);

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
