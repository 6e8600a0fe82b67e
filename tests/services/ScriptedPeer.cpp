/*
 * Serves a test's routes over TLS from a background thread: construction loads the certificate,
 * Start binds a port and returns once the listener runs, and destruction stops and joins it.
 */
#include "services/ScriptedPeer.h"

#include <chrono>
#include <stdexcept>

namespace services_test {

ScriptedPeer::ScriptedPeer(const std::string& tls_dir)
    : server_(std::make_unique<httplib::SSLServer>((tls_dir + "/server.pem").c_str(),
                                                   (tls_dir + "/server-key.pem").c_str())) {
  if (!server_->is_valid()) throw std::runtime_error("scripted peer: cannot load the service certificate");
  // One request per connection, so stopping never waits for an idle keep-alive connection.
  server_->set_keep_alive_max_count(1);
}

ScriptedPeer::~ScriptedPeer() {
  server_->stop();
  // A peer that was not started has no thread, and joining that would throw.
  if (thread_.joinable()) thread_.join();
}

int ScriptedPeer::Start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("scripted peer: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return port_;
}

}  // namespace services_test
