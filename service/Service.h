#pragma once
// tavi-service: the service the TV application logs in to, keeps progress in, downloads content
// from and sends traces to, over HTTPS. One object owns the server, the storage and the catalog;
// `main` only parses the command line.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "service/HttpMessage.h"
#include "service/PhonePage.h"
#include "service/ServiceOptions.h"

namespace service {

class AssetCatalog;
class ContentIndex;
class HttpServer;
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
  // A graceful stop (SIGTERM): requests already received are answered, then Run() returns.
  void Drain();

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
  // Values of one trace batch: the app's largest batch (1 MiB) of its smallest traces has about
  // 80 000.
  static constexpr size_t kMaxTraceValues = 1u << 18;
  // How far back the parent's report reads the learner's traces.
  static constexpr int64_t kReportHistorySeconds = 400LL * 24 * 3600;

 private:
  // Every complete request, on a worker thread.
  void Handle(HttpRequest& req, HttpResponse& res);
  void GetLoginCode(const HttpRequest& req, HttpResponse& res);
  void QrProxy(const HttpRequest& req, HttpResponse& res);
  void LoginResult(const HttpRequest& req, HttpResponse& res);
  void Login(const HttpRequest& req, HttpResponse& res);
  void AccountInfo(const HttpRequest& req, HttpResponse& res);
  void CheckNew(const HttpRequest& req, HttpResponse& res);
  void SetKeyData(const HttpRequest& req, HttpResponse& res);
  void GetKeyData(const HttpRequest& req, HttpResponse& res);
  void AssetInfo(const HttpRequest& req, HttpResponse& res);
  void AssetFile(const HttpRequest& req, HttpResponse& res);
  void UploadTraces(const HttpRequest& req, HttpResponse& res);
  void ScanPage(const HttpRequest& req, HttpResponse& res);
  // The confirmation page of `page` for the learner `known` (none: a new one), with its form token.
  void ConfirmPage(const std::string& page, const std::vector<int64_t>& known, bool shown_again, HttpResponse& res);
  void ScanConfirm(const HttpRequest& req, HttpResponse& res);
  void Report(const HttpRequest& req, HttpResponse& res);
  void ReportWordFile(const HttpRequest& req, HttpResponse& res);
  void ReportStatic(const HttpRequest& req, HttpResponse& res);
  // Whether a confirmation comes from the phone page this phone was shown: no other site's
  // origin, and the page's form token matching the page's cookie.
  bool SameOriginForm(const HttpRequest& req) const;
  // TVs that last polled before this (wall-clock milliseconds) have left their login.
  int64_t PolledSinceMs() const;
  // The learner this phone confirmed a login for, from its cookie; nothing for any other phone.
  // The learners the request's phone cookie names, the first one first; none without one.
  std::vector<int64_t> PhoneLearners(const HttpRequest& req);
  std::vector<LearnerName> Named(const std::vector<int64_t>& accounts);
  void ReportName(const HttpRequest& req, HttpResponse& res);
  void ReportQrCode(const HttpRequest& req, HttpResponse& res);

  enum class Credential { New, Existing };
  // A new session for `account_id` (and, for a new device, its credential `token`), as the
  // login answer.
  void AnswerLogin(HttpResponse& res, int64_t account_id, const std::string& token, Credential credential);
  std::string ScanUrl(const std::string& session) const;
  bool FaultNow();
  // Spends one unit of a quota; false (with the 429 answer written) when it is used up.
  bool Spend(HttpResponse& res, const std::string& subject, int64_t window, int64_t amount, int64_t limit,
             int64_t* wait = nullptr);

  ServiceOptions options_;
  std::unique_ptr<TlsFiles> tls_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<AssetCatalog> catalog_;
  std::unique_ptr<ContentIndex> content_;
  std::unique_ptr<HttpServer> server_;
  int port_ = 0;
};

}  // namespace service
