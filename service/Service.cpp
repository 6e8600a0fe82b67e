#include "service/Service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "service/AssetCatalog.h"
#include "service/ContentIndex.h"
#include "service/StudyReport.h"
#include "service/HttpServer.h"
#include "service/PhonePage.h"
#include "service/QrCodePng.h"
#include "service/RequestReader.h"
#include "service/RequestBody.h"
#include "service/Secrets.h"
#include "service/Store.h"
#include "service/TlsFiles.h"

namespace service {

namespace {

using Clock = std::chrono::steady_clock;
using ordered_json = nlohmann::ordered_json;

constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kJson = "application/json";
constexpr const char* kPhoneCookie = "tavi_phone";
// A trace batch's body has no member for the session, so the TV sends it in this header.
constexpr const char* kTraceSessionHeader = "X-Session-Token";
// Set with the phone page, scoped to that page's path; the confirmation must carry the same value
// in its form, which a page of another site can neither read nor make the browser send.
constexpr const char* kFormCookie = "tavi_form";
// Credential and session tokens: 256 bits. QR sessions and phone cookies: 192 bits.
constexpr size_t kTokenBytes = 32;
constexpr size_t kSessionIdBytes = 24;
// As the front says it for bodies it refuses while they arrive.
constexpr int kBusyRetryAfterSeconds = 5;

// Wall-clock time in whole seconds. It is compared with expiry times kept in the store, so a
// steady clock, whose zero point is arbitrary, would not do here.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Wall-clock milliseconds: the TV's polls may reach any instance, so all of them must agree.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Shared by the request log and the error log in Handle, so that lines written by different
// threads do not mix.
std::mutex g_log_mutex;

// Paths are logged, but the QR session id in a phone page path is a login secret.
std::string LoggedPath(const std::string& path) {
  static const std::string kScan = "/ott/scan/";
  if (path.rfind(kScan, 0) != 0) return path;
  size_t end = path.find('/', kScan.size());
  return kScan + "*" + (end == std::string::npos ? "" : path.substr(end));
}

// What a confirmation page names: the phone's learner, or a new one.
std::string LearnerShown(const std::vector<int64_t>& accounts) {
  if (accounts.empty()) return "new";
  std::string out;
  for (int64_t a : accounts) out += (out.empty() ? "" : "-") + std::to_string(a);
  return out;
}

// The key-value store's entry for the name a parent gives the learner.
constexpr const char* kChildNameKey = "child_name";

}  // namespace

std::string LogSafe(const std::string& text) {
  // Control characters (a line feed above all) would let a request write log lines of its own;
  // bytes outside ASCII are escaped too, so that no viewer reads them as a line break.
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    // The backslash is escaped as well, so the output stays unambiguous: a real line feed becomes
    // \x0a, while a backslash typed in front of "x0a" becomes \x5c and cannot pass for one.
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// Returns void so that a handler can end with "return Fail(...)". Headers set earlier are not
// cleared here; the 416 answer in AssetFile relies on that to keep its Content-Range.
void Fail(HttpResponse& res, int status, const std::string& message) {
  res.status = status;
  res.SetContent(message + "\n", kText);
}

// Percent-encodes an asset path for a URL, keeping the "/" separators.
std::string EncodePath(const std::string& path) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: isalnum is undefined for negative values, and c >> 4 must stay
  // within 0 to 15 to index the digits. A space comes out as %20.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

// Every value of the cookie `name` the request carries (a browser sends one per matching path).
std::vector<std::string> CookieValues(const HttpRequest& req, const std::string& name) {
  std::vector<std::string> out;
  for (size_t i = 0; i < req.HeaderCount("Cookie"); ++i) {
    std::string header = req.Header("Cookie", i);
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      size_t a = part.find_first_not_of(' ');
      if (a != std::string::npos) part = part.substr(a);
      if (part.rfind(name + "=", 0) == 0) out.push_back(part.substr(name.size() + 1));
      pos = end + 1;
    }
  }
  return out;
}

std::optional<std::string> CookieValue(const HttpRequest& req, const std::string& name) {
  auto values = CookieValues(req, name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

// One field of an application/x-www-form-urlencoded body; empty when absent.
std::string FormField(const std::string& body, const std::string& name) {
  size_t pos = 0;
  while (pos <= body.size()) {
    size_t end = body.find('&', pos);
    if (end == std::string::npos) end = body.size();
    std::string part = body.substr(pos, end - pos);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.compare(0, eq, name) == 0) {
      std::string value = part.substr(eq + 1);
      std::replace(value.begin(), value.end(), '+', ' ');
      return RequestReader::PercentDecode(value);
    }
    pos = end + 1;
  }
  return {};
}

// One field of the request's query; empty when absent.
std::string QueryField(const HttpRequest& req, const std::string& name) {
  size_t q = req.target.find('?');
  return q == std::string::npos ? std::string() : FormField(req.target.substr(q + 1), name);
}

// The phone pages: never cached, never framed (a framed confirm button could be clicked on
// another site's behalf).
void PhonePageHeaders(HttpResponse& res) {
  res.SetHeader("Cache-Control", "no-store");
  res.SetHeader("Content-Security-Policy", "frame-ancestors 'none'");
  res.SetHeader("X-Frame-Options", "DENY");
}

void PhoneAnswer(HttpResponse& res, int status, std::string page) {
  res.status = status;
  res.SetContent(std::move(page), kHtml);
}

// Dotted version numbers compared part by part; missing parts count as 0.
int CompareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& s) {
    std::vector<long> out;
    size_t pos = 0;
    // With <= the part after a final dot is read too, and end + 1 then ends the loop: "1.2" gives
    // {1, 2}, "1." gives {1, 0} and an empty string gives {0}.
    while (pos <= s.size()) {
      size_t end = s.find('.', pos);
      if (end == std::string::npos) end = s.size();
      long n = 0;
      // Reading stops at the first non-digit, so "12beta" counts as 12 and a part without leading
      // digits as 0. The cap keeps a long run of digits from growing without bound.
      for (size_t i = pos; i < end && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
        n = std::min(n * 10 + (s[i] - '0'), 1000000000L);
      }
      out.push_back(n);
      pos = end + 1;
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    // Parts compare as numbers, not text: "1.10" is above "1.9", and "2" equals "2.0" because the
    // absent part is read as 0.
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// AssetFile answers these with status 200, 206 and 416 in turn.
enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=" range of a file of `size` bytes. Several ranges are answered with the whole
// file, which a client must accept.
RangeAnswer ParseRange(const std::string& header, int64_t size, ByteRange& out) {
  // The default covers the whole file, so the early Whole returns need not touch `out`. For an
  // empty file it is 0 to -1, which makes the length, last - first + 1, come out as 0.
  out = {0, size - 1};
  if (header.empty()) return RangeAnswer::Whole;
  static const std::string kPrefix = "bytes=";
  if (header.rfind(kPrefix, 0) != 0 || header.find(',') != std::string::npos) return RangeAnswer::Whole;
  std::string range_spec = header.substr(kPrefix.size());
  size_t dash = range_spec.find('-');
  if (dash == std::string::npos) return RangeAnswer::Unsatisfiable;
  auto number = [](const std::string& s, int64_t& v) {
    // Eighteen digits always fit in int64_t, so the multiplication below cannot overflow. An empty
    // or longer number is refused, and the caller then answers Unsatisfiable.
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  std::string a = range_spec.substr(0, dash), b = range_spec.substr(dash + 1);
  int64_t first = 0, last = size - 1;
  // No first number means the last N bytes: "bytes=-500" of a 2000-byte file gives 1500 to 1999. A
  // suffix longer than the file is cut to start at 0.
  if (a.empty()) {
    int64_t suffix = 0;
    if (!number(b, suffix) || suffix == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    first = std::max<int64_t>(0, size - suffix);
  } else {
    if (!number(a, first)) return RangeAnswer::Unsatisfiable;
    if (!b.empty()) {
      if (!number(b, last) || last < first) return RangeAnswer::Unsatisfiable;
      // An end past the file is pulled back, so "bytes=100-9999" of 2000 bytes gives 100 to 1999.
      // With "bytes=100-" `last` keeps its initial value and gives the same range.
      last = std::min(last, size - 1);
    }
    // Also catches every start position in an empty file, since size is then 0.
    if (first >= size) return RangeAnswer::Unsatisfiable;
  }
  out = {first, last};
  return RangeAnswer::Part;
}

}  // namespace

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  if (options_.host != "localhost" && options_.host != "127.0.0.1") names.push_back(options_.host);
  // Through a balancer that passes TLS through, clients check the certificate against the
  // public name.
  std::string public_host = options_.PublicHost();
  if (!public_host.empty() && std::find(names.begin(), names.end(), public_host) == names.end()) {
    names.push_back(public_host);
  }
  tls_ = std::make_unique<TlsFiles>(options_.data_dir + "/tls");
  tls_->Ensure(names);
  catalog_ = std::make_unique<AssetCatalog>(options_.content_dir);
  content_ = std::make_unique<ContentIndex>(*catalog_);
  store_ = Store::Open(options_.database);
  ServerLimits limits;
  limits.request.max_body = kMaxBody;
  limits.body_budget = options_.body_budget;
  limits.max_connections = options_.max_connections;
  limits.max_connections_per_address = options_.max_connections_per_address;
  limits.requests_per_connection = options_.requests_per_connection;
  limits.workers = options_.workers;
  // TLS is the front's main cost: an event loop per core, as event-driven servers do.
  limits.event_loops = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 16u));
  limits.handshake_timeout = std::chrono::milliseconds(options_.handshake_timeout_ms);
  limits.head_timeout = std::chrono::milliseconds(options_.head_timeout_ms);
  limits.body_timeout = std::chrono::milliseconds(options_.body_timeout_ms);
  limits.idle_timeout = std::chrono::milliseconds(options_.idle_timeout_ms);
  server_ = std::make_unique<HttpServer>(
      tls_->CertPath(), tls_->KeyPath(), limits, [this](HttpRequest& req, HttpResponse& res) { Handle(req, res); },
      [](const HttpRequest& req, const HttpResponse& res, double ms) {
        std::string line = (req.method.empty() ? std::string("-") : LogSafe(req.method)) + " " +
                           (req.path.empty() ? std::string("-") : LogSafe(LoggedPath(req.path))) + " " +
                           std::to_string(res.status) + " " + std::to_string(static_cast<long>(ms)) + "ms\n";
        std::lock_guard lock(g_log_mutex);
        std::cerr << line;
      });
}

// Defined here because the header only forward-declares the owned types, and unique_ptr needs the
// full type to delete one. Members go in reverse order of declaration, so the server is destroyed
// before the store and catalog that its handler uses.
Service::~Service() = default;

int Service::Bind() {
  // The port is recorded because option 0 lets the system choose one, and the login and asset URLs
  // must carry the real number.
  port_ = server_->Bind(options_.BindAddress(), options_.port);
  return port_;
}

bool Service::Run() {
  server_->Run();
  return true;
}

void Service::Stop() { server_->Stop(); }

void Service::Drain() { server_->Drain(std::chrono::milliseconds(options_.stop_timeout_ms)); }

std::string Service::BaseUrl() const {
  if (!options_.public_url.empty()) return options_.public_url;
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return "https://" + host + ":" + std::to_string(port_);
}

std::string Service::ScanUrl(const std::string& session) const { return BaseUrl() + "/ott/scan/" + session; }

bool Service::FaultNow() {
  if (options_.fault_rate <= 0.0) return false;
  // Each thread has its own generator, seeded once, so workers draw numbers without a lock. A rate
  // of 0.25 fails about one request in four.
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < options_.fault_rate;
}

bool Service::Spend(HttpResponse& res, const std::string& subject, int64_t window, int64_t amount, int64_t limit,
                    int64_t* wait_out) {
  // The store returns nothing when the amount was accepted, or else the seconds to wait. On false
  // the 429 answer is complete and the handler must simply return; `wait_out` lets ScanConfirm put
  // a page in place of the plain text.
  auto wait = store_->SpendQuota(subject, Now(), window, amount, limit);
  if (!wait) return true;
  if (wait_out) *wait_out = *wait;
  res.status = 429;
  res.SetHeader("Retry-After", std::to_string(*wait));
  res.SetContent("too many requests, try again in " + std::to_string(*wait) + " s\n", kText);
  return false;
}

void Service::Handle(HttpRequest& req, HttpResponse& res) {
  using Method = void (Service::*)(const HttpRequest&, HttpResponse&);
  static const std::map<std::string, Method> kPosts = {
      {"/ott/v1/get_wxpublic_code", &Service::GetLoginCode},
      {"/ott/v1/proxy", &Service::QrProxy},
      {"/ott/v1/get_wxpublic_code_result", &Service::LoginResult},
      {"/ott/v1/login", &Service::Login},
      {"/ott/v1/get_account_info", &Service::AccountInfo},
      {"/ott/v2/check_new", &Service::CheckNew},
      {"/ott/v1/set_key_data", &Service::SetKeyData},
      {"/ott/v1/get_key_data", &Service::GetKeyData},
      {"/ott/v2/get_asset_info2", &Service::AssetInfo},
      {"/tracer/v1/upload2_h", &Service::UploadTraces},
      {"/ott/v1/report_qr", &Service::ReportQrCode},
  };
  static const std::regex kConfirm(R"(/ott/scan/([A-Za-z0-9_-]+)/confirm)");
  static const std::regex kScan(R"(/ott/scan/([^/]*))");
  static const std::regex kAsset(R"(/assets/(.+))");

  Method method = nullptr;
  std::smatch m;
  if (req.method == "POST") {
    auto it = kPosts.find(req.path);
    if (it != kPosts.end()) {
      method = it->second;
    } else if (req.path == "/ott/scan/report/name") {
      method = &Service::ReportName;
    } else if (std::regex_match(req.path, m, kConfirm)) {
      method = &Service::ScanConfirm;
    }
  } else if (req.method == "GET") {
    static const std::regex kReport(R"(/ott/scan/report)");
    static const std::regex kReportWord(R"(/ott/scan/report/word/([0-9]{1,9})/(pic\.png|aud_en\.mp3|aud_zh\.mp3))");
    static const std::regex kReportStatic(R"(/ott/scan/report/(style\.css|phone\.css|report\.js))");
    // The report's own paths first: the scan page takes any single name after /ott/scan/.
    if (std::regex_match(req.path, m, kReport)) {
      method = &Service::Report;
    } else if (std::regex_match(req.path, m, kReportWord)) {
      method = &Service::ReportWordFile;
    } else if (std::regex_match(req.path, m, kReportStatic)) {
      method = &Service::ReportStatic;
    } else if (std::regex_match(req.path, m, kScan)) {
      method = &Service::ScanPage;
    } else if (std::regex_match(req.path, m, kAsset)) {
      method = &Service::AssetFile;
    }
  }
  if (!method) return Fail(res, 404, "not found");
  // Behind a trusted load balancer, the client is the address it appended last.
  if (std::find(options_.trusted_proxies.begin(), options_.trusted_proxies.end(), req.client_address) !=
      options_.trusted_proxies.end()) {
    size_t n = req.HeaderCount("X-Forwarded-For");
    std::string forwarded = n ? req.Header("X-Forwarded-For", n - 1) : "";
    std::string last = forwarded.substr(forwarded.find_last_of(',') == std::string::npos ? 0 : forwarded.find_last_of(',') + 1);
    last.erase(0, last.find_first_not_of(" \t"));
    last.erase(last.find_last_not_of(" \t") + 1);
    if (!last.empty()) req.client_address = last;
  }
  for (size_t i = 0; i < m.size(); ++i) req.matches.push_back(m[i].str());
  if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));
  if (FaultNow()) return Fail(res, 500, "injected fault");
  // Request-shape errors are 400; anything else is a logged 500. A bad request never takes the
  // service down.
  try {
    (this->*method)(req, res);
  } catch (const BadRequest& e) {
    res = HttpResponse{};
    Fail(res, 400, e.what());
  } catch (const BodyRefused& e) {
    res = HttpResponse{};
    if (e.status == 503) res.SetHeader("Retry-After", std::to_string(kBusyRetryAfterSeconds));
    Fail(res, e.status, e.what());
  } catch (const std::exception& e) {
    {
      std::lock_guard lock(g_log_mutex);
      std::cerr << "error: " << LogSafe(req.method) << " " << LogSafe(LoggedPath(req.path)) << ": "
                << LogSafe(e.what()) << "\n";
    }
    res = HttpResponse{};
    Fail(res, 500, "internal error");
  }
}

void Service::GetLoginCode(const HttpRequest& req, HttpResponse& res) {
  if (!Spend(res, "login:" + req.client_address, 600, 1, options_.login_quota)) return;
  // The session is the TV's polling secret and is never shown; the QR code names the phone
  // page by an id of its own, so whoever reads the code cannot poll for the credential.
  std::string session = Secrets::RandomToken(kSessionIdBytes);
  std::string page = Secrets::RandomToken(kSessionIdBytes);
  store_->AddLoginSession(Secrets::Sha256(session), Secrets::Sha256(page), Now() + kLoginSessionSeconds, NowMs());
  ordered_json out;
  out["url"] = ScanUrl(page);
  out["session"] = session;
  res.SetContent(out.dump(), kJson);
}

void Service::QrProxy(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string url = body.String("url");
  // Only the phone pages of this service's own live sessions are drawn: the proxy never fetches
  // or renders a URL someone else chose.
  const std::string prefix = ScanUrl("");
  if (url.rfind(prefix, 0) != 0) return Fail(res, 403, "not a login url of this service");
  std::string page = url.substr(prefix.size());
  if (page.empty() || page.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
                          std::string::npos ||
      store_->GetLoginPage(Secrets::Sha256(page), Now(), 0) != LoginSessionState::Pending) {
    return Fail(res, 403, "not a live login session");
  }
  res.SetContent(QrCodePng::Render(url), "image/png");
}

void Service::LoginResult(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string hash = Secrets::Sha256(body.String("session"));
  // Each poll also tells the phone page that the TV is still waiting.
  switch (store_->PollLoginSession(hash, Now(), NowMs())) {
    case LoginSessionState::Unknown:
    case LoginSessionState::Abandoned: return Fail(res, 404, "unknown or expired session");
    case LoginSessionState::Pending:
      res.status = 202;
      res.SetContent("waiting for the phone\n", kText);
      return;
    case LoginSessionState::Confirmed: break;
  }
  auto account = store_->TakeConfirmedLoginSession(hash, Now());
  if (!account) return Fail(res, 404, "unknown or expired session");
  AnswerLogin(res, *account, Secrets::RandomToken(kTokenBytes), Credential::New);
}

void Service::AnswerLogin(HttpResponse& res, int64_t account_id, const std::string& token, Credential credential) {
  // Both login paths end here, and each gets a new session token. Only for a new credential is the
  // hash of `token` handed to the store; an existing one is just sent back unchanged.
  std::string session_token = Secrets::RandomToken(kTokenBytes);
  store_->StartSession(account_id, credential == Credential::New ? Secrets::Sha256(token) : std::string(),
                       Secrets::Sha256(session_token), Now());
  ordered_json out;
  out["account_id"] = account_id;
  out["token"] = token;
  out["session_token"] = session_token;
  res.SetContent(out.dump(), kJson);
}

void Service::Login(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  if (body.Has("weixin_code")) {
    body.OptionalString("app_tag");
    std::string code = body.String("weixin_code");
    auto account = store_->TakeCode(Secrets::Sha256(code), Now());
    if (!account) return Fail(res, 401, "unknown or used code");
    return AnswerLogin(res, *account, Secrets::RandomToken(kTokenBytes), Credential::New);
  }
  int64_t account_id = body.Int("account_id");
  std::string token = body.String("token");
  if (!store_->CheckCredential(account_id, Secrets::Sha256(token))) return Fail(res, 401, "wrong credential");
  // The device keeps its credential; only the session is new.
  AnswerLogin(res, account_id, token, Credential::Existing);
}

void Service::AccountInfo(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  body.OptionalString("app_tag");
  auto account = store_->SessionAccount(Secrets::Sha256(body.String("session_token")), Now(), kSessionIdleSeconds);
  if (!account) return Fail(res, 401, "no such session");
  ordered_json out;
  out["account_id"] = *account;
  res.SetContent(out.dump(), kJson);
}

void Service::CheckNew(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  std::string version = body.String("app_version");
  body.OptionalString("app_tag");
  body.OptionalString("channel_tag");
  body.OptionalString("platform_tag");
  if (options_.latest_version && CompareVersions(*options_.latest_version, version) > 0) {
    res.SetContent(options_.notice_text, kText);
    return;
  }
  res.status = 204;
}

void Service::SetKeyData(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  body.OptionalString("app_tag");
  std::string token = body.String("session_token");
  std::string key = body.String("key");
  std::string data = body.String("data");
  if (key.empty()) throw BadRequest("empty key");
  if (key.size() > kMaxKey) return Fail(res, 413, "key longer than 128 bytes");
  if (data.size() > kMaxValue) return Fail(res, 413, "value longer than 64 KiB");
  auto account = store_->SessionAccount(Secrets::Sha256(token), Now(), kSessionIdleSeconds);
  if (!account) return Fail(res, 401, "no such session");
  store_->SetValue(*account, key, data);
  res.SetContent("", kText);
}

void Service::GetKeyData(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  body.OptionalString("app_tag");
  std::string token = body.String("session_token");
  std::string key = body.String("key");
  if (key.empty()) throw BadRequest("empty key");
  if (key.size() > kMaxKey) return Fail(res, 413, "key longer than 128 bytes");
  auto account = store_->SessionAccount(Secrets::Sha256(token), Now(), kSessionIdleSeconds);
  if (!account) return Fail(res, 401, "no such session");
  auto value = store_->GetValue(*account, key);
  if (!value) {
    res.status = 204;
    return;
  }
  res.SetContent(*value, kText);
}

void Service::AssetInfo(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  body.OptionalString("app_version");
  body.OptionalString("deviceModel");
  body.OptionalString("operatingSystem");
  std::string path = body.String("asset_path");
  auto entry = catalog_->Find(path);
  if (!entry) return Fail(res, 404, "unknown asset");
  ordered_json out;
  out["url"] = BaseUrl() + "/assets/" + EncodePath(entry->path);
  out["md5"] = entry->md5;
  out["size"] = entry->size;
  res.SetContent(out.dump(), kJson);
}

void Service::AssetFile(const HttpRequest& req, HttpResponse& res) {
  auto entry = catalog_->Find(req.matches[1]);
  if (!entry) return Fail(res, 404, "no such asset");
  int raw = ::open(entry->file.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return Fail(res, 404, "no such asset");
  // The deleter closes the descriptor on every early return below. On success ownership moves into
  // the file body, so the descriptor stays open until the last holder lets go.
  auto fd = std::shared_ptr<int>(new int(raw), [](int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  // Asks the open descriptor, not the path, so type and size belong to the file that will be sent
  // even if the path is replaced meanwhile.
  if (fstat(raw, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(res, 404, "no such asset");
  const int64_t size = st.st_size;

  ByteRange range;
  RangeAnswer answer = ParseRange(req.Header("Range"), size, range);
  if (answer == RangeAnswer::Unsatisfiable) {
    res.SetHeader("Content-Range", "bytes */" + std::to_string(size));
    return Fail(res, 416, "range not satisfiable");
  }
  res.SetHeader("Accept-Ranges", "bytes");
  if (answer == RangeAnswer::Part) {
    res.status = 206;
    res.SetHeader("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                       std::to_string(size));
  } else {
    res.status = 200;
  }
  res.content_type = "application/octet-stream";
  // An empty file needs no body; only the headers go out.
  if (size == 0) return;
  // Streamed from disk by the front a chunk at a time; the file is never read whole.
  auto file = std::make_shared<FileBody>();
  file->fd = std::move(fd);
  file->offset = range.first;
  // Both ends are inclusive, hence the + 1: bytes 100 to 199 are 100 bytes.
  file->length = range.last - range.first + 1;
  file->cut_after = options_.cut_after;
  res.file = std::move(file);
}

void Service::UploadTraces(const HttpRequest& req, HttpResponse& res) {
  // Anyone may send traces, so what one address and one device may send is bounded, and so is
  // the store as a whole (its oldest batches go first).
  const std::string& address = req.client_address;
  if (!Spend(res, "traces:" + address, 600, 1, options_.trace_quota * 10)) return;
  if (!Spend(res, "trace-bytes:" + address, 3600, static_cast<int64_t>(req.body.size()), options_.trace_bytes_quota)) {
    return;
  }
  RequestBody body(req, kMaxTraceValues);
  TraceBatchRow batch;
  batch.device_id = body.OptionalString("device_id");
  batch.device_info = body.OptionalString("device_info");
  batch.app_info = body.OptionalString("app_info");
  auto it = body.Json().find("traces");
  if (it == body.Json().end() || !it->is_array()) throw BadRequest("traces is not an array");
  for (const auto& t : *it) {
    if (!t.is_object()) throw BadRequest("a trace is not an object");
    TraceRecordRow r;
    r.create_time = RequestBody::OptionalString(t, "create_time");
    r.trace_type = RequestBody::Int(t, "trace_type");
    r.user_type = RequestBody::Int(t, "user_type");
    r.user_id = RequestBody::Int(t, "user_id");
    r.tags = RequestBody::OptionalString(t, "tags");
    r.msg = RequestBody::OptionalString(t, "msg");
    r.att = RequestBody::OptionalString(t, "att");
    batch.traces.push_back(std::move(r));
  }
  if (!Spend(res, "traces-device:" + batch.device_id, 600, 1, options_.trace_quota)) return;
  // The batch is kept either way; only the session's learner may write that learner's report.
  if (req.HasHeader(kTraceSessionHeader)) {
    batch.proven_account =
        store_->SessionAccount(Secrets::Sha256(req.Header(kTraceSessionHeader)), Now(), kSessionIdleSeconds);
  }
  store_->AddTraceBatch(batch, Now(), options_.trace_store_max_bytes);
  res.SetContent("", kText);
}

int64_t Service::PolledSinceMs() const { return NowMs() - options_.login_poll_timeout_ms; }

bool Service::SameOriginForm(const HttpRequest& req) const {
  // Browsers say where a request comes from; anything but this service's own page is refused.
  // Clients that send neither header still need the form token below.
  if (req.HasHeader("Sec-Fetch-Site") && req.Header("Sec-Fetch-Site") != "same-origin") return false;
  if (req.HasHeader("Origin")) {
    std::string origin = req.Header("Origin");
    if (origin != BaseUrl() && origin != "https://" + req.Header("Host")) return false;
  }
  std::string token = FormField(req.body, PhonePage::kFormTokenField);
  if (token.empty()) return false;
  bool match = false;
  for (const auto& value : CookieValues(req, kFormCookie)) match |= Secrets::ConstantTimeEqual(value, token);
  return match;
}

void Service::ScanPage(const HttpRequest& req, HttpResponse& res) {
  const std::string& page = req.matches[1];
  PhonePageHeaders(res);
  switch (store_->GetLoginPage(Secrets::Sha256(page), Now(), PolledSinceMs())) {
    case LoginSessionState::Pending: break;
    case LoginSessionState::Abandoned: return PhoneAnswer(res, 410, PhonePage::NotWaiting());
    default: return PhoneAnswer(res, 404, PhonePage::Expired());
  }
  ConfirmPage(page, PhoneLearners(req), false, res);
}

void Service::ConfirmPage(const std::string& page, const std::vector<int64_t>& known, bool shown_again,
                          HttpResponse& res) {
  // The token ends with the learner the page names, so a confirmation says what it agreed to.
  std::string form_token = Secrets::RandomToken(kSessionIdBytes) + "." + LearnerShown(known);
  res.SetHeader("Set-Cookie", std::string(kFormCookie) + "=" + form_token + "; Max-Age=" +
                                  std::to_string(kLoginSessionSeconds) + "; Path=/ott/scan/" + page +
                                  "; Secure; HttpOnly; SameSite=Strict");
  res.SetContent(PhonePage::Confirm(page, Named(known), form_token, shown_again), kHtml);
}

void Service::ScanConfirm(const HttpRequest& req, HttpResponse& res) {
  std::string hash = Secrets::Sha256(req.matches[1]);
  int64_t now = Now();
  PhonePageHeaders(res);
  if (!SameOriginForm(req)) return PhoneAnswer(res, 403, PhonePage::Refused());
  // The state once more after a confirmation that did not take: the TV left, or the login ended.
  auto not_confirmed = [&] {
    res.headers.clear();
    PhonePageHeaders(res);
    if (store_->GetLoginPage(hash, now, PolledSinceMs()) == LoginSessionState::Abandoned) {
      return PhoneAnswer(res, 410, PhonePage::NotWaiting());
    }
    PhoneAnswer(res, 404, PhonePage::Expired());
  };
  if (store_->GetLoginPage(hash, now, PolledSinceMs()) != LoginSessionState::Pending) return not_confirmed();
  // A phone that confirmed before carries a random cookie naming its learners, so a second TV
  // logs in to the same progress. The cookie is only a handle: its hash is looked up, and it
  // cannot be made up from an account number.
  const std::vector<int64_t> accounts = PhoneLearners(req);
  // A page opened from another site's link comes without the phone's Strict cookie and offers a
  // new learner, while the confirmation it sends carries the cookie: the TV gets only a learner
  // the page offered, so a phone whose learners differ from them is shown the page again.
  const std::string token = FormField(req.body, PhonePage::kFormTokenField);
  const std::string chosen = FormField(req.body, PhonePage::kLearnerField);
  std::optional<int64_t> account;
  if (!accounts.empty() && chosen != "new") {
    account = accounts.front();
    if (!chosen.empty()) {
      account.reset();
      for (int64_t a : accounts)
        if (std::to_string(a) == chosen) account = a;
    }
  }
  if (token.substr(token.rfind('.') + 1) != LearnerShown(accounts) || (!account && !accounts.empty() && chosen != "new")) {
    res.status = 409;
    return ConfirmPage(req.matches[1], accounts, true, res);
  }
  bool confirmed = false;
  if (account) {
    confirmed = store_->ConfirmLoginSession(hash, *account, now, PolledSinceMs());
  } else {
    // A new learner: the account, the phone's cookie and the confirmation are one transaction.
    // A phone that has learners keeps its cookie, which names the new one too.
    int64_t wait = 0;
    if (!Spend(res, "account:" + req.client_address, 3600, 1, options_.account_quota, &wait)) {
      res.SetContent(PhonePage::TryLater(wait), kHtml);
      return;
    }
    const bool new_phone = accounts.empty();
    std::string cookie = new_phone ? Secrets::RandomToken(kSessionIdBytes) : *CookieValue(req, kPhoneCookie);
    account = store_->ConfirmLoginSessionWithNewAccount(hash, Secrets::Sha256(cookie), now, PolledSinceMs());
    confirmed = account.has_value();
    // Strict: the cookie goes only with requests this service's own pages start, never with a
    // request another site makes, even a top-level one.
    if (confirmed && new_phone) {
      res.SetHeader("Set-Cookie", std::string(kPhoneCookie) + "=" + cookie +
                                      "; Max-Age=31536000; Path=/ott/scan; Secure; HttpOnly; SameSite=Strict");
    }
  }
  if (!confirmed) return not_confirmed();
  res.SetContent(PhonePage::Done(Named({*account}).front()), kHtml);
}

// --- the parent's report ----------------------------------------------------------------------

std::vector<int64_t> Service::PhoneLearners(const HttpRequest& req) {
  auto cookie = CookieValue(req, kPhoneCookie);
  if (!cookie) return {};
  return store_->PhoneAccounts(Secrets::Sha256(*cookie));
}

std::vector<LearnerName> Service::Named(const std::vector<int64_t>& accounts) {
  std::vector<LearnerName> out;
  // The TV may write the name's key as any other: it is shown as the phone's form would keep it.
  for (int64_t a : accounts) out.push_back({a, StudyReport::CleanName(store_->GetValue(a, kChildNameKey).value_or(""))});
  return out;
}

namespace {

// The report and its files: only this service's own resources, no framing, nothing cached on
// the way.
void ReportHeaders(HttpResponse& res) {
  // The report handlers call this first, so their refusals carry these headers too.
  res.SetHeader("Content-Security-Policy", StudyReport::ContentSecurityPolicy());
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Referrer-Policy", "no-referrer");
  res.SetHeader("Cache-Control", "no-store");
}

}  // namespace

void Service::Report(const HttpRequest& req, HttpResponse& res) {
  ReportHeaders(res);
  // The TV's QR code names its learner, which only picks among the phone's own: a phone that
  // never logged that learner in sees no report, however it came by the link.
  const std::vector<int64_t> accounts = PhoneLearners(req);
  std::optional<int64_t> account;
  const std::string asked = QueryField(req, "learner");
  for (int64_t a : accounts)
    if (asked.empty() ? !account : std::to_string(a) == asked) account = a;
  if (!account) {
    res.status = 403;
    res.SetContent(PhonePage::NoReport(), kHtml);
    return;
  }
  ReportInput in;
  in.account_id = *account;
  in.now = Now();
  in.utc_offset_minutes = options_.report_utc_offset_minutes;
  in.now_day = store_->GetValue(*account, "now_day");
  in.card_old_list = store_->GetValue(*account, "card_old_list");
  in.traces = store_->AccountTraces(*account, in.now - kReportHistorySeconds, Store::kReportMaxRecords);
  in.content = content_->Snapshot();
  const std::vector<LearnerName> learners = Named(accounts);
  const LearnerName shown = *std::find_if(learners.begin(), learners.end(),
                                          [&](const LearnerName& l) { return l.account_id == *account; });
  res.SetContent(StudyReport::Html(StudyReport::Compute(in), shown, learners), kHtml);
}

void Service::ReportQrCode(const HttpRequest& req, HttpResponse& res) {
  RequestBody body(req);
  body.OptionalString("app_tag");
  auto account = store_->SessionAccount(Secrets::Sha256(body.String("session_token")), Now(), kSessionIdleSeconds);
  if (!account) return Fail(res, 401, "no such session");
  // The code names the learner only to pick among a phone's own learners: it opens nothing on a
  // phone that never logged this learner in.
  res.SetContent(QrCodePng::Render(BaseUrl() + "/ott/scan/report?learner=" + std::to_string(*account)), "image/png");
}

void Service::ReportName(const HttpRequest& req, HttpResponse& res) {
  ReportHeaders(res);
  // The phone cookie is SameSite=Strict, so another site's form arrives without it; the
  // browser's own word on where the form came from is checked as well when it gives one.
  if (req.HasHeader("Sec-Fetch-Site") && req.Header("Sec-Fetch-Site") != "same-origin") return Fail(res, 403, "not this page");
  if (req.HasHeader("Origin") && req.Header("Origin") != BaseUrl() && req.Header("Origin") != "https://" + req.Header("Host"))
    return Fail(res, 403, "not this page");
  const std::string learner = FormField(req.body, "learner");
  std::optional<int64_t> account;
  for (int64_t a : PhoneLearners(req))
    if (std::to_string(a) == learner) account = a;
  if (!account) {
    res.status = 403;
    res.SetContent(PhonePage::NoReport(), kHtml);
    return;
  }
  store_->SetValue(*account, kChildNameKey, StudyReport::CleanName(FormField(req.body, "name")));
  res.status = 303;
  res.SetHeader("Location", "/ott/scan/report?learner=" + std::to_string(*account));
  res.SetContent("", kText);
}

void Service::ReportWordFile(const HttpRequest& req, HttpResponse& res) {
  ReportHeaders(res);
  if (PhoneLearners(req).empty()) return Fail(res, 403, "not a learner's phone");
  auto bytes = content_->WordFile(std::stoi(req.matches[1]), req.matches[2]);
  if (!bytes) return Fail(res, 404, "no such word file");
  res.SetHeader("Cache-Control", "private, max-age=86400");
  res.SetContent(std::move(*bytes), req.matches[2] == "pic.png" ? "image/png" : "audio/mpeg");
}

void Service::ReportStatic(const HttpRequest& req, HttpResponse& res) {
  ReportHeaders(res);
  if (req.matches[1] == "style.css") res.SetContent(StudyReport::Css(), "text/css; charset=utf-8");
  else if (req.matches[1] == "phone.css") res.SetContent(PhonePage::Css(), "text/css; charset=utf-8");
  else res.SetContent(StudyReport::Script(), "text/javascript; charset=utf-8");
}

}  // namespace service
