#pragma once
// Reads one HTTP/1.1 request from the bytes of a connection, a piece at a time, holding every
// limit while it reads: the head's size and header count, and the body's size whatever its
// framing (Content-Length or chunked), and the service-wide budget for bodies in memory. A limit
// is reported the moment it is passed, so a large body is never taken in whole. Pure logic, no I/O: the front feeds it what the socket gave.
#include <cstddef>
#include <cstdint>
#include <string>

#include "service/BodyBudget.h"
#include "service/HttpMessage.h"

namespace service {

struct RequestLimits {
  size_t max_head = 16 * 1024;
  size_t max_headers = 64;
  size_t max_body = 8u << 20;
  // Shared by all connections; a body that does not fit is refused with 503. None: no bound
  // beyond max_body.
  BodyBudget* budget = nullptr;
};

class RequestReader {
 public:
  enum class State { Head, Body, Done, Error };

  explicit RequestReader(RequestLimits limits) : limits_(limits) {}

  // Takes what it can from the front of `input` (erasing it); bytes of a following request stay.
  State Consume(std::string& input);

  State state() const { return state_; }
  // Set once the head has been read.
  bool HeadDone() const { return state_ == State::Body || state_ == State::Done; }
  // The client waits for "100 Continue" before it sends the body.
  bool ExpectsContinue() const { return expects_continue_; }
  bool KeepAlive() const { return keep_alive_; }
  // For State::Error: the status to answer with and a short reason.
  int ErrorStatus() const { return error_status_; }
  const std::string& ErrorText() const { return error_text_; }

  HttpRequest& request() { return request_; }
  // Ready for the next request on the same connection.
  void Reset();

  static std::string PercentDecode(const std::string& text);

 private:
  enum class Framing { None, Length, Chunked };
  enum class ChunkStep { Size, Data, DataEnd, Trailer };

  State Fail(int status, std::string text);
  State ParseHead(const std::string& head);
  State ConsumeChunked(std::string& input);
  // Takes `bytes` more of the body budget for this request; false when the budget is spent.
  bool Hold(uint64_t bytes);

  RequestLimits limits_;
  State state_ = State::Head;
  HttpRequest request_;
  size_t scanned_ = 0;
  Framing framing_ = Framing::None;
  uint64_t remaining_ = 0;  // of a Content-Length body or the current chunk
  ChunkStep chunk_step_ = ChunkStep::Size;
  size_t trailer_bytes_ = 0;
  bool expects_continue_ = false;
  bool keep_alive_ = true;
  int error_status_ = 0;
  std::string error_text_;
};

}  // namespace service
