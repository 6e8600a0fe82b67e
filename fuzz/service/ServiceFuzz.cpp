// Arbitrary bytes as a request body, read the way the handlers read them: every outcome must be
// a value or a BadRequest (answered 400), never a crash or another exception.
#include <cstdint>
#include <string>

#include "service/RequestBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    service::RequestBody body(text);
    for (const char* member : {"session", "session_token", "account_id", "token", "key", "data", "url",
                               "app_version", "path", "weixin_code", "app_tag"}) {
      try {
        if (body.Has(member)) {
          (void)body.OptionalString(member);
          (void)body.String(member);
        }
      } catch (const service::BadRequest&) {
      }
      try {
        (void)body.Int(member);
      } catch (const service::BadRequest&) {
      }
    }
    if (body.Has("traces") && body.Json()["traces"].is_array())
      for (const auto& record : body.Json()["traces"]) {
        try {
          (void)service::RequestBody::String(record, "tags");
          (void)service::RequestBody::Int(record, "time");
        } catch (const service::BadRequest&) {
        }
      }
  } catch (const service::BadRequest&) {
  }
  return 0;
}
