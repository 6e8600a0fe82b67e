/*
 * Parses the body once in the constructor, which lets nothing but a JSON object through; the
 * getters then look members up in it. The member getters forward to the static ones, so nested
 * objects get the same checks and messages.
 */
#include "service/RequestBody.h"

namespace service {

RequestBody::RequestBody(const std::string& text) {
  // With exceptions off, a syntax error yields a discarded value, which becomes a BadRequest
  // below.
  doc_ = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc_.is_discarded()) throw BadRequest("body is not JSON");
  if (!doc_.is_object()) throw BadRequest("body is not a JSON object");
}

// Also true for a member whose value is null.
bool RequestBody::Has(const char* name) const { return doc_.contains(name); }

std::string RequestBody::String(const char* name) const { return String(doc_, name); }
std::string RequestBody::OptionalString(const char* name) const { return OptionalString(doc_, name); }
int64_t RequestBody::Int(const char* name) const { return Int(doc_, name); }

// find on a value that is not an object returns end(), so a nested non-object reads as a missing
// member.
std::string RequestBody::String(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) throw BadRequest(std::string("missing ") + name);
  if (!it->is_string()) throw BadRequest(std::string(name) + " is not a string");
  return it->get<std::string>();
}

std::string RequestBody::OptionalString(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) throw BadRequest(std::string(name) + " is not a string");
  return it->get<std::string>();
}

int64_t RequestBody::Int(const nlohmann::json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) throw BadRequest(std::string("missing ") + name);
  // Unsigned first: nlohmann counts unsigned numbers as integers too, and one above INT64_MAX
  // would wrap.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    return it->get<int64_t>();
  }
  // Reached by integers above INT64_MAX too, and by 1.0, which nlohmann stores as a float.
  throw BadRequest(std::string(name) + " is not an integer");
}

}  // namespace service
