// Whom the client trusts, through the real tavi-cli resuming a stored login: an impostor whose
// certificate comes from a CA installed in the system's CA folder must not receive the
// credential when --ca-file names the service's CA, and does receive it without --ca-file (the
// system's roots are then the trust, as on any machine).
//
// The CA is put into a copy of libcurl's built-in CA folder, and that copy is mounted over the
// folder in a private mount namespace of the tavi-cli process alone, so the machine's own
// folder is never touched. Where no mount namespace can be made the test is skipped.
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/HttpClient.h"
#include "platform/SettingsStore.h"
#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

namespace fs = std::filesystem;

constexpr int kNoNamespace = 77;

// OpenSSL's name for a CA in a hashed CA folder: the hash of its subject, ".0".
std::string HashedName(const std::string& ca_pem) {
  FILE* f = std::fopen(ca_pem.c_str(), "r");
  if (!f) return "";
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) return "";
  char name[16];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert));
  X509_free(cert);
  return name;
}

// A throwaway CA of a name of its own ("O=Elsewhere, CN=Throwaway test CA", not the service
// CA's) and a server certificate for 127.0.0.1 signed by it, as ca.pem, server.pem and
// server-key.pem in `dir`: what a CA installed on the machine could issue.
bool MakeThrowawayCa(const fs::path& dir) {
  fs::create_directories(dir);
  auto cert_for = [](EVP_PKEY* key, const char* common_name) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), common_name[0]);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("Elsewhere"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
  };
  auto extend = [](X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext) X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    return ext != nullptr;
  };
  auto write = [](const fs::path& path, auto&& writer) {
    FILE* f = std::fopen(path.c_str(), "w");
    bool ok = f && writer(f) == 1;
    if (f) std::fclose(f);
    return ok;
  };
  EVP_PKEY* ca_key = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* ca = cert_for(ca_key, "Throwaway test CA");
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  bool ok = ca_key && key && extend(ca, ca, NID_basic_constraints, "critical,CA:TRUE") &&
            extend(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") &&
            X509_sign(ca, ca_key, EVP_sha256()) != 0;
  X509* server = cert_for(key, "127.0.0.1");
  X509_set_issuer_name(server, X509_get_subject_name(ca));
  ok = ok && extend(server, ca, NID_subject_alt_name, "IP:127.0.0.1") &&
       extend(server, ca, NID_ext_key_usage, "serverAuth") && X509_sign(server, ca_key, EVP_sha256()) != 0 &&
       write(dir / "ca.pem", [&](FILE* f) { return PEM_write_X509(f, ca); }) &&
       write(dir / "server.pem", [&](FILE* f) { return PEM_write_X509(f, server); }) &&
       write(dir / "server-key.pem",
             [&](FILE* f) { return PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr); });
  X509_free(server);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(ca_key);
  return ok;
}

bool WriteFile(const char* path, const char* text) {
  int fd = open(path, O_WRONLY);
  if (fd < 0) return false;
  bool ok = write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  close(fd);
  return ok;
}

// In the forked child: a mount namespace of its own (through a user namespace when not root),
// with `folder` mounted over `target`. Only system calls: the parent may have had threads.
bool MountInOwnNamespace(const char* folder, const char* target, const char* uid_map, const char* gid_map) {
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    WriteFile("/proc/self/setgroups", "deny");
    if (!WriteFile("/proc/self/uid_map", uid_map) || !WriteFile("/proc/self/gid_map", gid_map)) return false;
  }
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  return mount(folder, target, nullptr, MS_BIND, nullptr) == 0;
}

struct CliOutcome {
  int exit_code = -1;
  std::string output;
};

// tavi-cli with `args`, its CA folder replaced by `ca_folder` when one is given.
CliOutcome RunCli(const std::vector<std::string>& args, const std::string& ca_folder, const std::string& out_path) {
  std::vector<std::string> argv = {TAVI_BINARY_DIR "/cli/tavi-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  const std::string target = platform::HttpClient::BuiltInCaFolder();
  const std::string uid_map = "0 " + std::to_string(geteuid()) + " 1";
  const std::string gid_map = "0 " + std::to_string(getegid()) + " 1";
  // The environment without a CA file of its own, made before the fork.
  std::vector<char*> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "TAVI_CA_FILE=", 13) != 0) env.push_back(*e);
  env.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    if (!ca_folder.empty() &&
        !MountInOwnNamespace(ca_folder.c_str(), target.c_str(), uid_map.c_str(), gid_map.c_str()))
      _exit(kNoNamespace);
    execve(raw[0], raw.data(), env.data());
    _exit(127);
  }
  CliOutcome outcome;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  outcome.output = text.str();
  return outcome;
}

class TrustTest : public ServicesFixture {};

TEST_F(TrustTest, CaFileAloneIsTrustedNotTheSystemsCaFolder) {
  const std::string system_folder = platform::HttpClient::BuiltInCaFolder();
  if (system_folder.empty() || !fs::is_directory(system_folder))
    GTEST_SKIP() << "libcurl has no built-in CA folder here";

  const std::string impostor_tls = data_dir_ + "/impostor-tls";
  ASSERT_TRUE(MakeThrowawayCa(impostor_tls));
  ScriptedPeer impostor(impostor_tls);
  std::mutex mutex;
  std::vector<std::string> received;
  impostor.server().Post(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex);
      received.push_back(req.path + " " + req.body);
    }
    res.set_content(R"({"account_id":7,"token":"next","session_token":"s"})", "application/json");
  });
  const int port = impostor.Start();

  // The system's folder with the impostor's CA installed in it.
  const fs::path folder = fs::path(data_dir_) / "system-ca-folder";
  fs::create_directories(folder);
  for (const auto& entry : fs::directory_iterator(system_folder))
    fs::copy(entry.path(), folder / entry.path().filename(), fs::copy_options::copy_symlinks);
  const std::string hashed = HashedName(impostor_tls + "/ca.pem");
  ASSERT_FALSE(hashed.empty());
  fs::copy_file(impostor_tls + "/ca.pem", folder / hashed, fs::copy_options::overwrite_existing);

  // A stored login, as a TV has after its first QR login.
  CacheHelper::SaveCredential(7, std::string("secret-token"), std::nullopt);
  platform::SettingsStore::SetInstance(nullptr);  // tavi-cli owns the store from here

  struct Case {
    const char* name;
    bool ca_in_system_folder;
    std::string ca_file;  // empty: no --ca-file
    bool reached;         // the impostor was handed the credential
  };
  const Case cases[] = {
      {"--ca-file names the service's CA; the impostor's CA is in the system folder", true, service().CaPath(),
       false},
      {"no --ca-file; the impostor's CA is in the system folder", true, "", true},
      {"--ca-file names the impostor's own CA", false, impostor_tls + "/ca.pem", true},
      {"no --ca-file; the system folder as it is", false, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(mutex);
      received.clear();
    }
    // Each run from the same stored login (an accepted one stores the answer's token).
    const fs::path tv = fs::path(data_dir_) / ("tv" + std::to_string(&c - cases));
    fs::create_directories(tv);
    for (const auto& entry : fs::directory_iterator(data_dir_))
      if (entry.is_regular_file()) fs::copy_file(entry.path(), tv / entry.path().filename());
    std::vector<std::string> args = {"relogin", "--service-host", "127.0.0.1:" + std::to_string(port),
                                     "--data-dir", tv.string()};
    if (!c.ca_file.empty()) args.insert(args.end(), {"--ca-file", c.ca_file});
    auto run = RunCli(args, c.ca_in_system_folder ? folder.string() : "", (tv / "cli.out").string());
    if (run.exit_code == kNoNamespace) GTEST_SKIP() << "no private mount namespace can be made here";
    std::lock_guard lock(mutex);
    if (c.reached) {
      EXPECT_EQ(run.exit_code, 0) << run.output;
      ASSERT_EQ(received.size(), 1u) << run.output;
      EXPECT_NE(received[0].find("/ott/v1/login "), std::string::npos) << received[0];
      EXPECT_NE(received[0].find("secret-token"), std::string::npos) << received[0];
    } else {
      EXPECT_NE(run.exit_code, 0) << run.output;
      EXPECT_TRUE(received.empty()) << "the impostor was handed: " << received[0];
      EXPECT_NE(run.output.find("certificate"), std::string::npos) << run.output;
    }
  }
}

}  // namespace
}  // namespace services_test
