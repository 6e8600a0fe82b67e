#pragma once
// HttpClient: runs every HttpRequest of the process on one libcurl multi handle, driven by a
// transfer thread of its own, so transfers go as fast as the network and the peer allow
// whatever the frame rate. The thread only records what arrives (header lines, body chunks, the
// end); once per frame a hook of the running App (input phase) hands that on, so receivers and
// completion flags change only on the main thread, between frames' work. Bytes not yet handed
// on are bounded: past 16 MiB the transfer pauses until the main thread has caught up. The
// hook exists only while transfers are running.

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
  // Hands on what the transfers received since the last call; the frame hook calls it, tools
  // without frames may too.
  void Poll();
  int activeCount() const;

 private:
  friend struct HttpCurlCallbacks;
  HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
