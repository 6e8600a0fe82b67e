#pragma once
// HttpClient: runs every HttpRequest of the process on one libcurl multi handle, driven by a
// transfer thread of its own, so bytes keep arriving while the main thread draws or waits for
// the display. What the thread receives — header blocks, body bytes, the end of a transfer —
// waits in the client until the main thread polls: once per frame from a frame hook of the
// running App (input phase), which exists only while transfers are running. Requests, their
// receivers and completion flags are therefore touched only on the main thread.
//
// A request delivered to a worker (HttpDelivery::Worker) skips the main thread: the worker that
// sent it calls Drain, which hands it everything on that thread as soon as it arrives, so a
// download can be written and checked however slowly frames come. Any thread may Stop it.
//
// The bytes waiting for the main thread are bounded (pendingLimit): a transfer that would
// exceed the bound waits in libcurl until the main thread has taken what it has. A worker's
// transfer has a bound of the same size of its own.

#include <cstddef>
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
  // Hands everything received so far to the requests; the frame hook calls it, tools without
  // frames may too. Main thread only.
  void Poll();
  // Main-thread transfers still running.
  int activeCount() const;

  // For a request delivered to a worker, on that worker: hands the request its status, headers,
  // body and end as they come, until it is done (finished, failed or stopped).
  void Drain(const std::shared_ptr<HttpRequest>& request);
  // For a request delivered to a worker, from any thread: drops the transfer; Drain then ends
  // with the network error "aborted".
  void Stop(const HttpRequest& request);

  // Received bytes, summed over all transfers, that may wait for the main thread. It also bounds
  // what one poll hands over, and so the work a frame does with it when the main thread cannot
  // keep up (a receiver that writes and hashes 8 MB takes about one frame of a desktop's); at 60
  // frames a second it still lets through several hundred MB/s, far more than a TV box's link.
  // Tests make it small to exercise the waiting.
  static constexpr std::size_t kDefaultPendingLimit = 8u << 20;
  void SetPendingLimit(std::size_t bytes);
  std::size_t pendingLimit() const;

  // Whom a transfer trusts: with a CA file in the settings, that file's CAs and nothing else;
  // without one, the system's roots (libcurl's built-in CA bundle and CA folder). The folder,
  // empty when libcurl has none.
  static std::string BuiltInCaFolder();

 private:
  HttpClient();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
