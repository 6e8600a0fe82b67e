#pragma once
// HttpRequest: one HTTP(S) exchange on the platform's client. Fill in the method, URL, time
// limit, headers, body and receiver, then Send(). The transfer runs on the client's thread; the
// receiver is called, and the fields below change, only on the main thread when the client
// polls, once per frame (see HttpClient) — unless the request is delivered to a worker: then
// one worker thread sends it, drains it with HttpClient::Drain and alone touches it.
//
// TLS is always verified: the peer's certificate against the CA file of the run-time settings
// (the system's trust store when none is set) and the host name against it.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/HttpReceiver.h"

namespace platform {

// Who is handed what a transfer receives.
enum class HttpDelivery {
  MainThread,  // the frame hook's polls
  Worker,      // the thread that sent the request, inside HttpClient::Drain
};

struct HttpTransferState;

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
 public:
  HttpRequest(std::string url, std::string method) : url_(std::move(url)), method_(std::move(method)) {}
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  const std::string& url() const { return url_; }
  const std::string& method() const { return method_; }
  // Seconds for the whole exchange, from Send() to the last byte; 0: no limit.
  double timeout = 0;

  void SetRequestHeader(const std::string& name, const std::string& value);
  const std::vector<std::pair<std::string, std::string>>& requestHeaders() const { return request_headers_; }

  // A raw body; without one the request is sent with no body at all (no Content-Length).
  void SetRawBody(std::vector<std::uint8_t> body, std::optional<std::string> content_type = std::nullopt);
  bool hasBody() const { return body_.has_value(); }
  const std::vector<std::uint8_t>* body() const { return body_ ? &*body_ : nullptr; }
  std::uint64_t uploadedBytes() const { return uploaded_; }

  std::shared_ptr<HttpReceiver> receiver;
  HttpDelivery delivery = HttpDelivery::MainThread;

  // Starts the transfer (once). A request that cannot start is done at once with a network error.
  void Send();
  // Stops a running transfer: it ends as a network error "aborted".
  void Abort();

  bool isSent() const { return sent_; }
  bool isDone() const { return done_; }
  bool isNetworkError() const { return network_error_; }
  const std::string& error() const { return error_; }
  long responseCode() const { return status_; }
  // Header names compare case-insensitively; the last value of a repeated header wins.
  std::optional<std::string> GetResponseHeader(const std::string& name) const;
  const std::map<std::string, std::string>& responseHeaders() const { return response_headers_; }

 private:
  friend class HttpClient;
  void Finish(bool network_error, std::string error);

  std::string url_;
  std::string method_;
  std::vector<std::pair<std::string, std::string>> request_headers_;
  std::optional<std::vector<std::uint8_t>> body_;
  std::optional<std::string> content_type_;
  std::uint64_t uploaded_ = 0;
  bool sent_ = false;
  bool done_ = false;
  bool network_error_ = false;
  std::string error_;
  long status_ = 0;
  std::map<std::string, std::string> response_headers_;  // lower-case names
  std::shared_ptr<HttpTransferState> transfer_;  // what the client's thread shares with us
};

}  // namespace platform
