#pragma once
// Crypto: the standard algorithms the system needs (digests, Base64, random bytes, key derivation
// and authenticated encryption), over OpenSSL's libcrypto so that nothing above the platform
// includes OpenSSL headers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

using ByteVector = std::vector<std::uint8_t>;

class Crypto {
 public:
  static std::string Sha256Hex(std::string_view bytes);
  static std::string Md5Hex(std::string_view bytes);
  static std::string Base64Encode(std::string_view bytes);
  // nullopt when the text is not Base64.
  static std::optional<std::string> Base64Decode(std::string_view text);
  static std::string RandomBytes(std::size_t count);
  // HKDF-SHA256: `length` bytes of key material from a secret, a salt and a purpose label.
  static std::string DeriveKey(std::string_view secret, std::string_view salt, std::string_view info,
                               std::size_t length);
  // AES-256-GCM with a fresh 12-byte nonce: nonce | ciphertext | 16-byte tag.
  static std::string Seal(std::string_view key, std::string_view plain);
  // nullopt when the box was not sealed with this key or was altered.
  static std::optional<std::string> Open(std::string_view key, std::string_view box);
};

// MD5 over data that arrives in pieces (downloads are checked as they are written).
class Md5Stream {
 public:
  Md5Stream();
  ~Md5Stream();
  Md5Stream(const Md5Stream&) = delete;
  Md5Stream& operator=(const Md5Stream&) = delete;
  void Update(const void* data, std::size_t size);
  std::string FinalHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
