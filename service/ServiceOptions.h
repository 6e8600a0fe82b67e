#pragma once
// Command-line settings of `tavi-service` when it serves.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace service {

struct ServiceOptions {
  int port = 4430;
  std::string data_dir;
  std::string content_dir;
  // The name clients and phones use to reach the service; it goes into issued URLs and the
  // server certificate.
  std::string host = "127.0.0.1";
  // The URL families reach the service at (a load balancer's, say): "https://HOST[:PORT]". Every
  // URL the service hands out or checks starts with it; empty means this instance's own host and
  // port.
  std::string public_url;
  // How long a stop (SIGTERM) waits for requests in flight before it closes what is left.
  int stop_timeout_ms = 10000;
  // The address to listen on; empty picks loopback for a loopback host and all addresses otherwise.
  std::string bind;
  std::optional<std::string> latest_version;
  std::string notice_text;
  // "sqlite:PATH" (default: the data directory's tavi-service.db) or "postgresql://…".
  std::string database;
  // Connections: beyond these caps a new connection is closed at once.
  int max_connections = 4096;
  int max_connections_per_address = 64;
  // Answers on one kept-alive connection before it is closed (clients then reconnect, through
  // a balancer to any instance).
  int requests_per_connection = 1000;
  // Time limits per phase of a connection, in milliseconds: the TLS handshake, a request's head,
  // its body, and the wait for the next request on a kept-alive connection.
  int handshake_timeout_ms = 10000;
  int head_timeout_ms = 10000;
  int body_timeout_ms = 30000;
  int idle_timeout_ms = 60000;
  // Request bodies held in memory at once, all connections together; a body that does not fit
  // is answered 503 with Retry-After before it is read.
  int64_t body_budget = 64LL << 20;
  // A QR login whose TV has not polled for this long (several of its one-second polls) has been
  // left on the TV; the phone can no longer confirm it.
  int login_poll_timeout_ms = 15000;
  // Load balancers whose X-Forwarded-For names the client (for quotas and the log); from any
  // other peer the header is ignored, since a client could write anything in it.
  std::vector<std::string> trusted_proxies;
  // Threads running requests (each with its own database connection).
  int workers = 16;
  // Quotas per client address (and per device for traces); a request over one gets 429.
  int64_t account_quota = 20;        // accounts made per address per hour
  int64_t login_quota = 60;          // QR logins started per address per 10 minutes
  int64_t trace_quota = 300;         // trace batches per device per 10 minutes; ten times that per address
  int64_t trace_bytes_quota = 64LL << 20;  // trace bytes per address per hour
  // The trace store is kept below this size by dropping its oldest batches.
  int64_t trace_store_max_bytes = 1LL << 30;
  // The families' clock for the parent's report, minutes east of UTC: a study day is a day there.
  int report_utc_offset_minutes = 480;
  // Fault switches for exercising the client's retries and resumption.
  double fault_rate = 0.0;
  int latency_ms = 0;
  int64_t cut_after = -1;

  // Parses "--name value" pairs; throws std::invalid_argument with a usage message.
  static ServiceOptions Parse(const std::vector<std::string>& args);
  std::string BindAddress() const;
  // The host part of public_url (without brackets), empty when none is set.
  std::string PublicHost() const;
  // Checks a public URL and returns it without a trailing "/"; throws std::invalid_argument.
  static std::string CheckPublicUrl(const std::string& url);
};

}  // namespace service
