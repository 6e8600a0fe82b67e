#pragma once
// Settings for a test App that must never reach a service: data and cache folders in a fresh
// temporary folder, and as the service host a loopback port nobody listens on, so uploads the
// test sets off (a flushed trace queue) fail fast instead of reaching a service some other
// process runs on the default port. The previous settings come back and the folder goes at the
// end of the scope.

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/Settings.h"

namespace test_kit {

inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class OfflineSettings {
 public:
  explicit OfflineSettings(const std::string& name) : saved_(platform::Settings::Current()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("no temporary folder for " + name);
    dir_ = tmpl;
    platform::Settings s;
    s.service_host = "127.0.0.1:" + std::to_string(ClosedPort());
    s.data_dir = dir_;
    s.cache_dir = dir_ + "/cache";
    platform::Settings::SetCurrent(s);
  }
  ~OfflineSettings() {
    platform::Settings::SetCurrent(saved_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OfflineSettings(const OfflineSettings&) = delete;
  OfflineSettings& operator=(const OfflineSettings&) = delete;
  const std::string& dir() const { return dir_; }

 private:
  platform::Settings saved_;
  std::string dir_;
};

}  // namespace test_kit
