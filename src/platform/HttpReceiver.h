#pragma once
// HttpReceiver: the streaming receiver of a response body. The client calls it on the main
// thread (on the worker draining the request, for one delivered to a worker) as the transfer
// advances: the announced content length (only when the server sends
// one), each received chunk — answering false stops the transfer — and the end of the content.

#include <cstddef>
#include <cstdint>

namespace platform {

class HttpReceiver {
 public:
  virtual ~HttpReceiver() = default;
  virtual void ReceiveContentLengthHeader(std::uint64_t content_length) = 0;
  virtual bool ReceiveData(const std::uint8_t* data, std::size_t length) = 0;
  virtual void CompleteContent() = 0;
};

}  // namespace platform
