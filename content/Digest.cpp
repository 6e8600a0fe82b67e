/*
 * Both public digests hand their OpenSSL algorithm to one helper, which hashes the whole input in
 * a single call and spells the result in hex.
 */
#include "Digest.h"

#include <stdexcept>

#include <openssl/evp.h>

namespace content {
namespace {

std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High four bits first, so byte 0x0a becomes "0a": each byte gives two characters, leading
    // zeros included.
    hex.push_back(kHex[out[i] >> 4]);
    hex.push_back(kHex[out[i] & 15]);
  }
  return hex;
}

}  // namespace

std::string Digest::Md5Hex(std::string_view data) { return HexDigest(EVP_md5(), data); }

std::string Digest::Sha256Hex(std::string_view data) { return HexDigest(EVP_sha256(), data); }

}  // namespace content
