/*
 * Keeps a local certificate authority and a server certificate signed by it on disk, creating or
 * renewing them when needed. Ensure reads what is there, settles the authority first because the
 * server certificate depends on its key, and leaves files that still fit untouched. The readers
 * return null for missing or unreadable files, which Ensure takes as a reason to issue new ones,
 * while failures to write or sign throw.
 */
#include "service/TlsFiles.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace service {

namespace {

// Makes an OpenSSL free function part of the type, so the smart pointers below need no stored
// deleter and release their object on every exit, exceptions included.
template <typename T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

constexpr long kDay = 24L * 3600;
// The server certificate stays well inside the 398 days browsers accept for a leaf.
constexpr long kServerDays = 397;
constexpr long kCaDays = 3650;
// Renewal happens when Ensure runs, not on a timer. A server certificate of 397 days is replaced
// by the first call from day 367 on.
constexpr long kRenewBeforeDays = 30;

// Takes the oldest entry from OpenSSL's error queue, usually the root cause. It never returns, so
// callers can use their pointers after the check.
[[noreturn]] void Fail(const std::string& what) {
  char buf[256] = {0};
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("tls: " + what + ": " + buf);
}

KeyPtr NewKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) Fail("key generation");
  return key;
}

// Writes with owner-only permissions from the first byte: private keys never exist readable
// by others, not even briefly.
FILE* OpenPrivate(const std::string& path) {
  // The mode applies only when open creates the file; an existing one keeps its permissions, which
  // is why fchmod follows.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("tls: cannot write " + path);
  ::fchmod(fd, 0600);
  // On success the stream owns the descriptor and fclose closes it. On failure it is still ours to
  // close.
  FILE* f = ::fdopen(fd, "w");
  if (!f) {
    ::close(fd);
    throw std::runtime_error("tls: cannot write " + path);
  }
  return f;
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* f = OpenPrivate(path);
  bool ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // Buffered data may reach the disk only at fclose, so its result counts too. It stands before
  // the && so that the file is closed even after a failed write.
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) Fail("writing " + path);
}

void WriteCert(const std::string& path, X509* cert) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("tls: cannot write " + path);
  bool ok = PEM_write_X509(f, cert) == 1;
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) Fail("writing " + path);
}

KeyPtr ReadKey(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  KeyPtr key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return key;
}

CertPtr ReadCert(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return nullptr;
  CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  return cert;
}

// The context supplies the keys behind values such as "hash", so the certificate must already hold
// its public key. X509_add_ext stores a copy, hence the free afterwards.
void AddExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) Fail("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// The result has no issuer and no signature yet. The caller sets the issuer, adds the extensions
// and signs last, because the signature covers all of them.
CertPtr NewCert(EVP_PKEY* subject_key, const std::string& common_name, long days) {
  CertPtr cert(X509_new());
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  // A random 127-bit serial keeps reissued certificates distinct.
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the number within 16 bytes in DER, where a set top bit would need a
  // leading zero byte.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past lets devices with slightly slow clocks accept a new certificate
  // at once.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("TAVI"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

bool IsIpAddress(const std::string& s) {
  unsigned char buf[16];
  return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

// Addresses and host names are separate kinds of entry in a certificate, so each needs its own
// check. Both functions return negative values on errors, hence the comparison with 1.
bool Covers(X509* cert, const std::string& name) {
  if (IsIpAddress(name)) return X509_check_ip_asc(cert, name.c_str(), 0) == 1;
  return X509_check_host(cert, name.c_str(), name.size(), 0, nullptr) == 1;
}

bool ExpiresWithin(X509* cert, long days) {
  time_t limit = time(nullptr) + days * kDay;
  // X509_cmp_time returns 0 on an error, so a date that cannot be read counts as expiring.
  return X509_cmp_time(X509_get0_notAfter(cert), &limit) <= 0;
}

}  // namespace

void TlsFiles::Ensure(const std::vector<std::string>& names) {
  std::filesystem::create_directories(dir_);
  ::chmod(dir_.c_str(), 0700);

  KeyPtr ca_key = ReadKey(CaKeyPath());
  CertPtr ca_cert = ReadCert(CaCertPath());
  bool new_ca = false;
  // The null tests come first because the later checks use both objects. A key and certificate
  // that do not belong together are replaced as a pair.
  if (!ca_key || !ca_cert || X509_check_private_key(ca_cert.get(), ca_key.get()) != 1 ||
      ExpiresWithin(ca_cert.get(), kRenewBeforeDays)) {
    ca_key = NewKey();
    ca_cert = NewCert(ca_key.get(), "TAVI local service CA", kCaDays);
    // Issuer equals subject: the authority signs itself. With pathlen:0 it can issue server
    // certificates but no further authorities.
    X509_set_issuer_name(ca_cert.get(), X509_get_subject_name(ca_cert.get()));
    AddExt(ca_cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    AddExt(ca_cert.get(), ca_cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    AddExt(ca_cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca_cert.get(), ca_key.get(), EVP_sha256()) == 0) Fail("signing the CA");
    WriteKey(CaKeyPath(), ca_key.get());
    WriteCert(CaCertPath(), ca_cert.get());
    // A server certificate signed by the previous authority would no longer verify, so this forces
    // a new one.
    new_ca = true;
  }

  KeyPtr key = ReadKey(KeyPath());
  CertPtr cert = ReadCert(CertPath());
  bool fresh = !new_ca && key && cert && X509_check_private_key(cert.get(), key.get()) == 1 &&
               X509_verify(cert.get(), ca_key.get()) == 1 && !ExpiresWithin(cert.get(), kRenewBeforeDays);
  // Once fresh is false, && skips Covers, which keeps a null certificate from being used. One name
  // not covered is enough to reissue.
  for (const auto& n : names) fresh = fresh && Covers(cert.get(), n);
  if (fresh) return;

  key = NewKey();
  cert = NewCert(key.get(), names.empty() ? "localhost" : names.front(), kServerDays);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca_cert.get()));
  std::string san;
  for (const auto& n : names) {
    if (!san.empty()) san += ",";
    san += (IsIpAddress(n) ? "IP:" : "DNS:") + n;
  }
  AddExt(cert.get(), ca_cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert.get(), ca_cert.get(), NID_key_usage, "critical,digitalSignature");
  AddExt(cert.get(), ca_cert.get(), NID_ext_key_usage, "serverAuth");
  AddExt(cert.get(), ca_cert.get(), NID_subject_alt_name, san);
  AddExt(cert.get(), ca_cert.get(), NID_subject_key_identifier, "hash");
  // Copies the authority's subject key identifier, so that extension must already be in ca_cert.
  AddExt(cert.get(), ca_cert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), ca_key.get(), EVP_sha256()) == 0) Fail("signing the server certificate");
  // If the process stops between the two writes, key and certificate no longer match, and the next
  // Ensure detects that and issues both again.
  WriteKey(KeyPath(), key.get());
  WriteCert(CertPath(), cert.get());
}

}  // namespace service
