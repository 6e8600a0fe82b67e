/*
 * Holds the caller's side of one exchange: headers and body are collected here, Send and Abort
 * hand the request to the shared client, and Finish records the outcome. Send ignores a second
 * call, so one object serves one transfer.
 */
#include "platform/HttpRequest.h"

#include <algorithm>
#include <cctype>

#include "platform/HttpClient.h"

namespace platform {

HttpRequest::~HttpRequest() = default;

void HttpRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  // A header value with a line break would start a header of the caller's choosing.
  auto clean = [](std::string s) {
    std::erase_if(s, [](char c) { return c == '\r' || c == '\n'; });
    return s;
  };
  request_headers_.emplace_back(clean(name), clean(value));
}

void HttpRequest::SetRawBody(std::vector<std::uint8_t> body, std::optional<std::string> content_type) {
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

void HttpRequest::Send() {
  if (sent_) return;
  sent_ = true;
  // shared_from_this needs the request to be owned by a shared_ptr already; one on the stack makes
  // it throw std::bad_weak_ptr.
  HttpClient::Instance().Start(shared_from_this());
}

void HttpRequest::Abort() {
  if (!sent_ || done_) return;
  if (delivery == HttpDelivery::Worker) {
    HttpClient::Instance().Stop(*this);
    Finish(true, "aborted");
    return;
  }
  HttpClient::Instance().Abort(this);
}

std::optional<std::string> HttpRequest::GetResponseHeader(const std::string& name) const {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  auto it = response_headers_.find(lower);
  if (it == response_headers_.end()) return std::nullopt;
  return it->second;
}

void HttpRequest::Finish(bool network_error, std::string error) {
  // The first outcome stands: an end reported after Abort finished a worker's request cannot
  // overwrite "aborted".
  if (done_) return;
  done_ = true;
  network_error_ = network_error;
  error_ = std::move(error);
}

}  // namespace platform
