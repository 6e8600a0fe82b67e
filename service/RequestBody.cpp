/*
 * Turns a request body into a JSON object in two passes. The first walks the text with a counter
 * that builds nothing, so the value limit and the memory budget are settled before the second pass
 * builds the document. The accessors then read members from that document, and the instance
 * versions hand it to the static ones, so nested objects get the same checks.
 */
#include "service/RequestBody.h"

#include "service/BodyBudget.h"

namespace service {

namespace {

// Counts values without building them, and stops past `max`.
struct ValueCounter {
  using json = nlohmann::json;
  size_t max = 0;
  size_t count = 0;
  // Returning false stops the parse. With max 2, the text [1,2] counts the array as 1, then its
  // numbers as 2 and 3, and stops at 3.
  bool Value() { return ++count <= max; }
  bool null() { return Value(); }
  bool boolean(bool) { return Value(); }
  bool number_integer(json::number_integer_t) { return Value(); }
  bool number_unsigned(json::number_unsigned_t) { return Value(); }
  bool number_float(json::number_float_t, const json::string_t&) { return Value(); }
  bool string(json::string_t&) { return Value(); }
  bool binary(json::binary_t&) { return Value(); }
  bool start_object(size_t) { return Value(); }
  // Member names are not counted, as each one's value is.
  bool key(json::string_t&) { return true; }
  bool end_object() { return true; }
  bool start_array(size_t) { return Value(); }
  bool end_array() { return true; }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
};

}  // namespace

RequestBody::RequestBody(const HttpRequest& req, size_t max_values) {
  const std::string& text = req.body;
  ValueCounter counter{max_values};
  bool well_formed = nlohmann::json::sax_parse(text, &counter);
  // Tested before well_formed, because stopping at the limit makes sax_parse return false as well
  // and would otherwise be answered as 400.
  if (counter.count > max_values) throw BodyRefused(413, "more JSON values than this request may have");
  if (!well_formed) throw BadRequest("body is not JSON");
  // The share is null when no budget is set. 4096 values take 4096 * 128 = 524288 bytes here.
  if (req.body_share && !req.body_share->Grow(static_cast<int64_t>(counter.count) * kBytesPerValue)) {
    throw BodyRefused(503, "busy, try again shortly");
  }
  doc_ = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc_.is_discarded()) throw BadRequest("body is not JSON");
  if (!doc_.is_object()) throw BadRequest("body is not a JSON object");
}

// True for a member that is present but null.
bool RequestBody::Has(const char* name) const { return doc_.contains(name); }

std::string RequestBody::String(const char* name) const { return String(doc_, name); }
std::string RequestBody::OptionalString(const char* name) const { return OptionalString(doc_, name); }
int64_t RequestBody::Int(const char* name) const { return Int(doc_, name); }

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
    // A larger value falls through to the throw below, as do 5.0 and "5".
    if (it->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(it->get<uint64_t>());
  } else if (it->is_number_integer()) {
    return it->get<int64_t>();
  }
  throw BadRequest(std::string(name) + " is not an integer");
}

}  // namespace service
