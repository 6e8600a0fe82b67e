// Arbitrary bytes as a request body, read the way the handlers read them: every outcome must be
// a value or a BadRequest (answered 400), never a crash or another exception. The same bytes
// also go through the request reader as a connection's stream, in two pieces; whatever it
// takes in must stay within its limits.
#include <cstdint>
#include <string>

#include "service/RequestBody.h"
#include "service/RequestReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    service::RequestLimits limits;
    limits.max_head = 512;
    limits.max_headers = 8;
    limits.max_body = 256;
    service::RequestReader reader(limits);
    std::string input = text.substr(0, size / 2);
    std::string rest = text.substr(size / 2);
    for (int round = 0; round < 4; ++round) {
      auto state = reader.Consume(input);
      if (reader.request().body.size() > limits.max_body || reader.request().headers.size() > limits.max_headers) {
        __builtin_trap();
      }
      if (state == service::RequestReader::State::Error) break;
      if (state == service::RequestReader::State::Done) reader.Reset();
      input += rest;
      rest.clear();
    }
  }
  try {
    service::HttpRequest req;
    req.body = text;
    service::RequestBody body(req);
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
  } catch (const service::BodyRefused&) {  // more values than a request may have
  }
  return 0;
}
