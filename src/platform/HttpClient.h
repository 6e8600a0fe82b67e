#pragma once
// HttpClient: runs every HttpRequest of the process on one libcurl multi handle. It advances the
// transfers once per frame from a frame hook of the running App (input phase), so receivers
// and completion flags change only on the main thread, between frames' work. The hook exists
// only while transfers are running.

#include <memory>
#include <string>

namespace platform {

class HttpRequest;

class HttpClient {
 public:
  static HttpClient& Instance();
  ~HttpClient();

  void Start(const std::shared_ptr<HttpRequest>& request);
  void Abort(HttpRequest* request);
  // One step of every transfer; the frame hook calls it, tools without frames may too.
  void Poll();
  int activeCount() const;

 private:
  HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
