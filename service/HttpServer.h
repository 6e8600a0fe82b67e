#pragma once
// The service's HTTPS front: event-driven, so a connection costs a little memory and no thread
// while it is idle, in its TLS handshake or trickling its request in. Event loops (epoll,
// non-blocking OpenSSL) accept, hand-shake, read each request whole under its limits and write
// the answers; only complete requests reach the worker threads that run the handler, so slow or
// silent clients never hold the workers that serve the others.
//
// Each phase has its own time limit (handshake, request head, request body, idle between
// requests, write progress). Connections are capped per client address and in total; beyond a
// cap a new connection is closed at once. A request that breaks a limit is answered (413, 431,
// 408 …) and its connection closed; so is one whose body does not fit in the service-wide
// budget for bodies in memory (503 with Retry-After, before the body is read).
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/HttpMessage.h"
#include "service/RequestReader.h"

namespace service {

struct ServerLimits {
  RequestLimits request;
  std::chrono::milliseconds handshake_timeout{10000};
  std::chrono::milliseconds head_timeout{10000};
  std::chrono::milliseconds body_timeout{30000};
  std::chrono::milliseconds idle_timeout{60000};
  std::chrono::milliseconds write_timeout{30000};
  // Bytes of request bodies held at once, all connections together (see BodyBudget).
  int64_t body_budget = 64LL << 20;
  int max_connections = 4096;
  int max_connections_per_address = 64;
  // A kept-alive connection is closed after this many answers, so that clients spread over the
  // instances behind a balancer again (after a restart, say) without anyone noticing.
  int requests_per_connection = 1000;
  int workers = 16;
  int event_loops = 4;
};

class HttpServer {
 public:
  // Runs on a worker thread for every complete request.
  using Handler = std::function<void(HttpRequest&, HttpResponse&)>;
  // Called once per answered request, on the thread that answered it, with the time from the
  // complete request to its answer.
  using Logger = std::function<void(const HttpRequest&, const HttpResponse&, double ms)>;

  HttpServer(const std::string& cert_path, const std::string& key_path, ServerLimits limits, Handler handler,
             Logger logger);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds `address`:`port` (0 picks a free port) and returns the port; throws on failure.
  int Bind(const std::string& address, int port);
  // Serves until Stop(), or until a Drain() has finished.
  void Run();
  // Ends at once: connections are dropped, answers still being made go nowhere.
  void Stop();
  // Ends gracefully: accepts nothing new, answers every request already received, closes each
  // kept-alive connection at a request boundary (its last answer says Connection: close), then
  // lets Run() return. After `grace`, whatever is still open is dropped as by Stop(). Returns
  // once no new connection can arrive.
  void Drain(std::chrono::milliseconds grace);

 private:
  class Loop;
  class Workers;
  struct Shared;

  std::unique_ptr<Shared> shared_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::unique_ptr<Workers> workers_;
};

}  // namespace service
