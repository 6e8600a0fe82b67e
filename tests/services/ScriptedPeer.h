#pragma once
// A scripted HTTPS peer on a loopback port, for answers the reference service does not give on
// demand (an account id of 0, a failing poll, chunks spaced in time, a 202 with a body). It
// presents the reference service's own server certificate, so the client verifies it against
// the same CA exactly as it verifies the service.
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace services_test {

class ScriptedPeer {
 public:
  // `tls_dir` holds server.pem and server-key.pem of a started tavi-service.
  explicit ScriptedPeer(const std::string& tls_dir);
  ~ScriptedPeer();
  httplib::Server& server() { return *server_; }
  // Starts serving the routes set so far; returns the port.
  int Start();
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace services_test
