/*
 * Wraps OpenSSL's EVP calls in functions that take and return byte strings. The one-shot digests
 * share one helper that ends in lower-case hex, and Md5Stream reaches the same form from data fed
 * in pieces. Seal and Open are bound by one byte layout, so a change to the nonce or tag size must
 * reach both and leaves boxes sealed earlier unreadable. One-shot digests, random bytes, key
 * derivation and sealing throw on failure, while Base64Decode and Open, which judge their input,
 * return nullopt.
 */
#include "platform/Crypto.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace platform {
namespace {

// High nibble first: byte 0x3f becomes "3f", and n bytes give 2n characters.
std::string Hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (unsigned i = 0; i < n; ++i) {
    out += k[d[i] >> 4];
    out += k[d[i] & 15];
  }
  return out;
}

std::string Digest(std::string_view bytes, const EVP_MD* md) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // The buffer fits the largest digest; n comes back as the real length, so SHA-256 gives 32 bytes
  // (64 hex characters) and MD5 16 (32 characters).
  if (EVP_Digest(bytes.data(), bytes.size(), d, &n, md, nullptr) != 1) throw std::runtime_error("digest failed");
  return Hex(d, n);
}

constexpr int kNonceBytes = 12;
constexpr int kTagBytes = 16;

struct CipherCtx {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Runs on each way out of Seal and Open, the throw included. OpenSSL accepts null here, so a
  // failed allocation needs no special case.
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string Crypto::Sha256Hex(std::string_view bytes) { return Digest(bytes, EVP_sha256()); }
std::string Crypto::Md5Hex(std::string_view bytes) { return Digest(bytes, EVP_md5()); }

std::string Crypto::Base64Encode(std::string_view bytes) {
  // Each started group of 3 bytes takes 4 characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a closing NUL, which falls on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n);
  return out;
}

std::optional<std::string> Crypto::Base64Decode(std::string_view text) {
  // Only padded text is accepted; a length that is not a multiple of 4 is refused before decoding.
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as output bytes.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') ++pad;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++pad;
  // "TQ==" decodes to n = 3 with pad = 2, which leaves the single byte "M".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string Crypto::RandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // A failure throws, so a caller never receives the zero-filled buffer as if it were random.
  if (count && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1)
    throw std::runtime_error("no random bytes");
  return out;
}

std::string Crypto::DeriveKey(std::string_view secret, std::string_view salt, std::string_view info,
                              std::size_t length) {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
  std::string out(length, '\0');
  size_t out_len = length;
  // The chain stops at the first failing step; init has to come before the parameters, and derive
  // last. HKDF over SHA-256 yields at most 255 * 32 = 8160 bytes, so a longer request ends in the
  // throw below.
  bool ok = pctx && EVP_PKEY_derive_init(pctx) == 1 && EVP_PKEY_CTX_set_hkdf_md(pctx, EVP_sha256()) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_salt(pctx, reinterpret_cast<const unsigned char*>(salt.data()),
                                        static_cast<int>(salt.size())) == 1 &&
            EVP_PKEY_CTX_set1_hkdf_key(pctx, reinterpret_cast<const unsigned char*>(secret.data()),
                                       static_cast<int>(secret.size())) == 1 &&
            EVP_PKEY_CTX_add1_hkdf_info(pctx, reinterpret_cast<const unsigned char*>(info.data()),
                                        static_cast<int>(info.size())) == 1 &&
            EVP_PKEY_derive(pctx, reinterpret_cast<unsigned char*>(out.data()), &out_len) == 1;
  // Freed before the check, so the throwing path releases it too.
  EVP_PKEY_CTX_free(pctx);
  if (!ok || out_len != length) throw std::runtime_error("key derivation failed");
  return out;
}

std::string Crypto::Seal(std::string_view key, std::string_view plain) {
  if (key.size() != 32) throw std::invalid_argument("AES-256 wants a 32-byte key");
  // A new nonce for each call: repeating one under the same key breaks GCM's secrecy and its tag.
  // It is stored in the clear at the front because Open needs it.
  std::string nonce = RandomBytes(kNonceBytes);
  std::string out = nonce;
  // 5 bytes of plain text make a box of 12 + 5 + 16 = 33 bytes.
  out.resize(kNonceBytes + plain.size() + kTagBytes);
  auto* dst = reinterpret_cast<unsigned char*>(out.data()) + kNonceBytes;
  CipherCtx c;
  int len = 0, total = 0;
  // The order matters: choose the cipher, set the nonce length, and only then pass key and nonce.
  bool ok = c.ctx && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(c.ctx, dst, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1;
  total = len;
  // GCM adds no padding, so this writes no further bytes, but it completes the tag, which can be
  // read only afterwards. The total then equals the plain size and the tag fills the last 16
  // bytes.
  ok = ok && EVP_EncryptFinal_ex(c.ctx, dst + total, &len) == 1;
  total += len;
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, dst + total) == 1;
  if (!ok) throw std::runtime_error("encryption failed");
  return out;
}

std::optional<std::string> Crypto::Open(std::string_view key, std::string_view box) {
  // The minimum of 28 bytes keeps cipher_len from going negative; a box of exactly 28 holds an
  // empty text.
  if (key.size() != 32 || box.size() < kNonceBytes + kTagBytes) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box.data());
  const auto* cipher = nonce + kNonceBytes;
  int cipher_len = static_cast<int>(box.size()) - kNonceBytes - kTagBytes;
  // Copied because the control call below takes a non-const pointer.
  std::string tag(box.substr(box.size() - kTagBytes));
  std::string out(static_cast<size_t>(cipher_len), '\0');
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  CipherCtx c;
  int len = 0, total = 0;
  bool ok = c.ctx && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) == 1 &&
            EVP_DecryptUpdate(c.ctx, dst, &len, cipher, cipher_len) == 1;
  total = len;
  // The expected tag must be set before the final call, which does the comparison. Until that
  // succeeds the bytes in `out` are unverified, and on failure they are dropped.
  ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1;
  ok = ok && EVP_DecryptFinal_ex(c.ctx, dst + total, &len) == 1;
  if (!ok) return std::nullopt;
  out.resize(static_cast<size_t>(total + len));
  return out;
}

struct Md5Stream::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Md5Stream::Md5Stream() : impl_(std::make_unique<Impl>()) { EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr); }
// Defaulted here and not in the header, because unique_ptr needs the complete Impl to delete it.
Md5Stream::~Md5Stream() = default;

void Md5Stream::Update(const void* data, std::size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Md5Stream::FinalHex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_DigestFinal_ex(impl_->ctx, d, &n);
  // A finished context takes no more data until it is initialised again; doing so here lets the
  // same object start on its next message.
  EVP_DigestInit_ex(impl_->ctx, EVP_md5(), nullptr);
  return Hex(d, n);
}

}  // namespace platform
