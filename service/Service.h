#pragma once
// tavi-service: the service the TV application logs in to, keeps progress in, downloads content
// from and sends traces to, over HTTPS. One object owns the server, the storage and the catalog;
// `main` only parses the command line.
#include <atomic>
#include <memory>
#include <string>

#include "service/ServiceOptions.h"

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace service {

class AssetCatalog;
class Store;
class TlsFiles;

class Service {
 public:
  // Prepares the data directory, the certificates and the database; throws on failure.
  explicit Service(ServiceOptions options);
  ~Service();

  // Binds the listening socket and returns the port (the chosen one when the option was 0).
  int Bind();
  // Serves until Stop(); returns false when the server could not run.
  bool Run();
  void Stop();

  int Port() const { return port_; }
  std::string BaseUrl() const;

  // Seconds a QR login session and an authorisation code stay valid.
  static constexpr int64_t kLoginSessionSeconds = 600;
  static constexpr int64_t kCodeSeconds = 600;
  // Sessions die after this long unused.
  static constexpr int64_t kSessionIdleSeconds = 30LL * 24 * 3600;
  static constexpr size_t kMaxBody = 8u << 20;
  static constexpr size_t kMaxValue = 64u << 10;
  static constexpr size_t kMaxKey = 128;

 private:
  void Routes();
  void GetLoginCode(const httplib::Request& req, httplib::Response& res);
  void QrProxy(const httplib::Request& req, httplib::Response& res);
  void LoginResult(const httplib::Request& req, httplib::Response& res);
  void Login(const httplib::Request& req, httplib::Response& res);
  void AccountInfo(const httplib::Request& req, httplib::Response& res);
  void CheckNew(const httplib::Request& req, httplib::Response& res);
  void SetKeyData(const httplib::Request& req, httplib::Response& res);
  void GetKeyData(const httplib::Request& req, httplib::Response& res);
  void AssetInfo(const httplib::Request& req, httplib::Response& res);
  void AssetFile(const httplib::Request& req, httplib::Response& res);
  void UploadTraces(const httplib::Request& req, httplib::Response& res);
  void ScanPage(const httplib::Request& req, httplib::Response& res);
  void ScanConfirm(const httplib::Request& req, httplib::Response& res);

  // A fresh device credential and session for `account_id`, as the login answer.
  void AnswerLogin(httplib::Response& res, int64_t account_id, const std::string& token);
  std::string ScanUrl(const std::string& session) const;
  bool FaultNow();

  ServiceOptions options_;
  std::unique_ptr<TlsFiles> tls_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<AssetCatalog> catalog_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
};

}  // namespace service
