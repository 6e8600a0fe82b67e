#pragma once
// The service's own certificate authority and server certificate, made on first start under
// DATA/tls/. Clients trust DATA/tls/ca.pem; the server certificate names localhost, 127.0.0.1
// and the configured host, and is issued again when the host changes or it nears its end.
#include <string>
#include <vector>

namespace service {

class TlsFiles {
 public:
  explicit TlsFiles(std::string dir) : dir_(std::move(dir)) {}

  // Makes whatever is missing or stale; throws on failure.
  void Ensure(const std::vector<std::string>& names);

  std::string CaCertPath() const { return dir_ + "/ca.pem"; }
  std::string CertPath() const { return dir_ + "/server.pem"; }
  std::string KeyPath() const { return dir_ + "/server-key.pem"; }

 private:
  std::string CaKeyPath() const { return dir_ + "/ca-key.pem"; }
  std::string dir_;
};

}  // namespace service
