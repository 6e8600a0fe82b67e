#pragma once
// DownloadHandlerCustom: the streaming receiver NetworkHelper attaches to a request. It only
// forwards the platform's receiver calls to the three callbacks of one exchange.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/HttpReceiver.h"

class DownloadHandlerCustom : public platform::HttpReceiver {
 public:
  using LengthCallback = std::function<void(std::uint64_t)>;
  // Answers false to stop the transfer.
  using DataCallback = std::function<bool(const std::uint8_t*, std::size_t)>;
  using DoneCallback = std::function<void()>;

  DownloadHandlerCustom(LengthCallback cb_len, DataCallback cb_data, DoneCallback cb_done)
      : _cb_len(std::move(cb_len)), _cb_data(std::move(cb_data)), _cb_done(std::move(cb_done)) {}

  void ReceiveContentLengthHeader(std::uint64_t content_length) override {
    if (_cb_len) _cb_len(content_length);
  }
  bool ReceiveData(const std::uint8_t* data, std::size_t length) override {
    return _cb_data ? _cb_data(data, length) : true;
  }
  void CompleteContent() override {
    if (_cb_done) _cb_done();
  }

  LengthCallback _cb_len;
  DataCallback _cb_data;
  DoneCallback _cb_done;
};
