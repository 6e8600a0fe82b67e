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
  // The address to listen on; empty picks loopback for a loopback host and all addresses otherwise.
  std::string bind;
  std::optional<std::string> latest_version;
  std::string notice_text;
  // Fault switches for exercising the client's retries and resumption.
  double fault_rate = 0.0;
  int latency_ms = 0;
  int64_t cut_after = -1;

  // Parses "--name value" pairs; throws std::invalid_argument with a usage message.
  static ServiceOptions Parse(const std::vector<std::string>& args);
  std::string BindAddress() const;
};

}  // namespace service
