#pragma once
// The events of one HTTP exchange (see NetworkHelper). ResponseEvent is their common base; a
// receiver tells them apart with dynamic_cast or the helpers of NetworkHelper. The progress
// events are reused within one exchange, so read their fields when they arrive.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ResponseEvent {
 public:
  virtual ~ResponseEvent() = default;
};

// Bytes of the request body sent so far; `total` is the body length (0 without a body).
class UploadEvent : public ResponseEvent {
 public:
  bool is_done = false;
  int total = 0;
  int sent = 0;
};

// One received chunk of a body that is not buffered.
class DataEvent : public ResponseEvent {
 public:
  explicit DataEvent(std::vector<std::uint8_t> bytes) : data(std::move(bytes)) {}
  std::vector<std::uint8_t> data;
};

// The response: status, the "Content-Type" header (none when absent) and the buffered body.
class ResponseData : public ResponseEvent {
 public:
  int status_code = 0;
  std::optional<std::string> content_type;
  std::vector<std::uint8_t> data;

  std::string Text() const { return std::string(data.begin(), data.end()); }
};

using ResponseEventPtr = std::shared_ptr<ResponseEvent>;
