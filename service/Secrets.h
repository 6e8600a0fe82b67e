#pragma once
// Random tokens and their one-way form. Every secret the service hands out (credential tokens,
// session tokens, login sessions, phone cookies, authorisation codes) is kept only as its SHA-256
// digest, so a copy of the database grants nobody a login.
#include <string>
#include <string_view>

namespace service {

class Secrets {
 public:
  // `bytes` random bytes from the OpenSSL generator, written as unpadded base64url.
  static std::string RandomToken(size_t bytes);
  // Raw 32-byte SHA-256 digest.
  static std::string Sha256(std::string_view text);
  static std::string Hex(std::string_view bytes);
  // Comparison whose time does not depend on where the inputs first differ.
  static bool ConstantTimeEqual(std::string_view a, std::string_view b);
};

}  // namespace service
