#include "service/Service.h"

#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <random>
#include <thread>

#include "service/AssetCatalog.h"
#include "service/PhonePage.h"
#include "service/QrCodePng.h"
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
// Credential and session tokens: 256 bits. QR sessions and phone cookies: 192 bits.
constexpr size_t kTokenBytes = 32;
constexpr size_t kSessionIdBytes = 24;
constexpr size_t kChunk = 64 * 1024;

int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The start of the request this worker thread is handling, for the log line; httplib runs one
// request from routing to logging on a single thread.
thread_local Clock::time_point t_request_start;
thread_local bool t_request_started = false;
std::mutex g_log_mutex;

// Paths are logged, but the QR session id in a phone page path is a login secret.
std::string LoggedPath(const std::string& path) {
  static const std::string kScan = "/ott/scan/";
  if (path.rfind(kScan, 0) != 0) return path;
  size_t end = path.find('/', kScan.size());
  return kScan + "*" + (end == std::string::npos ? "" : path.substr(end));
}

void Fail(httplib::Response& res, int status, const std::string& message) {
  res.status = status;
  res.set_content(message + "\n", kText);
}

// Percent-encodes an asset path for a URL, keeping the "/" separators.
std::string EncodePath(const std::string& path) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string out;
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

std::optional<std::string> CookieValue(const httplib::Request& req, const std::string& name) {
  for (size_t i = 0; i < req.get_header_value_count("Cookie"); ++i) {
    std::string header = req.get_header_value("Cookie", i);
    size_t pos = 0;
    while (pos < header.size()) {
      size_t end = header.find(';', pos);
      if (end == std::string::npos) end = header.size();
      std::string part = header.substr(pos, end - pos);
      size_t a = part.find_first_not_of(' ');
      if (a != std::string::npos) part = part.substr(a);
      if (part.rfind(name + "=", 0) == 0) return part.substr(name.size() + 1);
      pos = end + 1;
    }
  }
  return std::nullopt;
}

// Dotted version numbers compared part by part; missing parts count as 0.
int CompareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& s) {
    std::vector<long> out;
    size_t pos = 0;
    while (pos <= s.size()) {
      size_t end = s.find('.', pos);
      if (end == std::string::npos) end = s.size();
      long n = 0;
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
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// One "bytes=" range of a file of `size` bytes. Several ranges are answered with the whole
// file, which a client must accept.
RangeAnswer ParseRange(const std::string& header, int64_t size, ByteRange& out) {
  out = {0, size - 1};
  if (header.empty()) return RangeAnswer::Whole;
  static const std::string kPrefix = "bytes=";
  if (header.rfind(kPrefix, 0) != 0 || header.find(',') != std::string::npos) return RangeAnswer::Whole;
  std::string spec = header.substr(kPrefix.size());
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeAnswer::Unsatisfiable;
  auto number = [](const std::string& s, int64_t& v) {
    if (s.empty() || s.size() > 18) return false;
    v = 0;
    for (char c : s) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
      v = v * 10 + (c - '0');
    }
    return true;
  };
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  int64_t first = 0, last = size - 1;
  if (a.empty()) {
    int64_t suffix = 0;
    if (!number(b, suffix) || suffix == 0 || size == 0) return RangeAnswer::Unsatisfiable;
    first = std::max<int64_t>(0, size - suffix);
  } else {
    if (!number(a, first)) return RangeAnswer::Unsatisfiable;
    if (!b.empty()) {
      if (!number(b, last) || last < first) return RangeAnswer::Unsatisfiable;
      last = std::min(last, size - 1);
    }
    if (first >= size) return RangeAnswer::Unsatisfiable;
  }
  out = {first, last};
  return RangeAnswer::Part;
}

// Runs a handler, turning request-shape errors into 400 and anything else into a logged 500;
// a bad request never takes the service down.
template <typename F>
httplib::Server::Handler Guard(F f) {
  return [f](const httplib::Request& req, httplib::Response& res) {
    try {
      f(req, res);
    } catch (const BadRequest& e) {
      Fail(res, 400, e.what());
    } catch (const std::exception& e) {
      {
        std::lock_guard lock(g_log_mutex);
        std::cerr << "error: " << req.method << " " << LoggedPath(req.path) << ": " << e.what() << "\n";
      }
      Fail(res, 500, "internal error");
    }
  };
}

}  // namespace

Service::Service(ServiceOptions options) : options_(std::move(options)) {
  std::filesystem::create_directories(options_.data_dir);
  ::chmod(options_.data_dir.c_str(), 0700);
  std::vector<std::string> names = {"localhost", "127.0.0.1"};
  if (options_.host != "localhost" && options_.host != "127.0.0.1") names.push_back(options_.host);
  tls_ = std::make_unique<TlsFiles>(options_.data_dir + "/tls");
  tls_->Ensure(names);
  store_ = std::make_unique<Store>(options_.data_dir + "/tavi-service.db");
  catalog_ = std::make_unique<AssetCatalog>(options_.content_dir);
  server_ = std::make_unique<httplib::SSLServer>(tls_->CertPath().c_str(), tls_->KeyPath().c_str());
  if (!server_->is_valid()) throw std::runtime_error("cannot load the server certificate");
  // Keep-alive connections hold a worker each; leave room for many clients at once.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  server_->set_payload_max_length(kMaxBody);
  server_->set_keep_alive_max_count(10000);
  // Headers and body go out in separate writes; without this, Nagle's algorithm against the
  // client's delayed ACK stalls small answers by tens of milliseconds.
  server_->set_tcp_nodelay(true);
  Routes();
}

Service::~Service() = default;

int Service::Bind() {
  const std::string addr = options_.BindAddress();
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port(addr);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + addr);
  } else {
    if (!server_->bind_to_port(addr, options_.port)) {
      throw std::runtime_error("cannot bind " + addr + ":" + std::to_string(options_.port));
    }
    port_ = options_.port;
  }
  return port_;
}

bool Service::Run() { return server_->listen_after_bind(); }

void Service::Stop() { server_->stop(); }

std::string Service::BaseUrl() const {
  std::string host = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
  return "https://" + host + ":" + std::to_string(port_);
}

std::string Service::ScanUrl(const std::string& session) const { return BaseUrl() + "/ott/scan/" + session; }

bool Service::FaultNow() {
  if (options_.fault_rate <= 0.0) return false;
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < options_.fault_rate;
}

void Service::Routes() {
  auto& s = *server_;
  s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
    t_request_start = Clock::now();
    t_request_started = true;
    if (options_.latency_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latency_ms));
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_logger([](const httplib::Request& req, const httplib::Response& res) {
    long ms = t_request_started
                  ? static_cast<long>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t_request_start).count())
                  : 0;
    t_request_started = false;
    std::lock_guard lock(g_log_mutex);
    std::cerr << req.method << " " << LoggedPath(req.path) << " " << res.status << " " << ms << "ms\n";
  });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return;
    switch (res.status) {
      case 404: Fail(res, 404, "not found"); break;
      case 413: Fail(res, 413, "body too large"); break;
      case 400: Fail(res, 400, "bad request"); break;
      case 416: Fail(res, 416, "range not satisfiable"); break;
      default: break;
    }
  });

  // POST routes read their own body: httplib would otherwise wait for a body to end at the
  // connection's close when a POST carries neither Content-Length nor Transfer-Encoding, while
  // such a request simply has no body (the application's first login call is sent that way).
  auto post = [&](const char* path, void (Service::*m)(const httplib::Request&, httplib::Response&)) {
    auto handler = Guard([this, m](const httplib::Request& req, httplib::Response& res) { (this->*m)(req, res); });
    s.Post(path, [this, handler](const httplib::Request& req, httplib::Response& res,
                                 const httplib::ContentReader& reader) {
      std::string body;
      if (req.has_header("Content-Length") || req.has_header("Transfer-Encoding")) {
        bool ok = reader([&](const char* data, size_t n) {
          body.append(data, n);
          return true;
        });
        if (!ok) {
          // The rest of the body is still on the wire; this connection cannot carry another request.
          res.set_header("Connection", "close");
          if (res.status == 413 || body.size() >= kMaxBody) return Fail(res, 413, "body too large");
          return Fail(res, 400, "body could not be read");
        }
      }
      const_cast<httplib::Request&>(req).body = std::move(body);
      if (FaultNow()) return Fail(res, 500, "injected fault");
      handler(req, res);
    });
  };
  auto get = [&](const char* path, void (Service::*m)(const httplib::Request&, httplib::Response&)) {
    auto handler = Guard([this, m](const httplib::Request& req, httplib::Response& res) { (this->*m)(req, res); });
    s.Get(path, [this, handler](const httplib::Request& req, httplib::Response& res) {
      if (FaultNow()) return Fail(res, 500, "injected fault");
      handler(req, res);
    });
  };
  post("/ott/v1/get_wxpublic_code", &Service::GetLoginCode);
  post("/ott/v1/proxy", &Service::QrProxy);
  post("/ott/v1/get_wxpublic_code_result", &Service::LoginResult);
  post("/ott/v1/login", &Service::Login);
  post("/ott/v1/get_account_info", &Service::AccountInfo);
  post("/ott/v2/check_new", &Service::CheckNew);
  post("/ott/v1/set_key_data", &Service::SetKeyData);
  post("/ott/v1/get_key_data", &Service::GetKeyData);
  post("/ott/v2/get_asset_info2", &Service::AssetInfo);
  post("/tracer/v1/upload2_h", &Service::UploadTraces);
  post(R"(/ott/scan/([A-Za-z0-9_-]+)/confirm)", &Service::ScanConfirm);
  get(R"(/ott/scan/([^/]*))", &Service::ScanPage);
  get(R"(/assets/(.+))", &Service::AssetFile);
}

void Service::GetLoginCode(const httplib::Request&, httplib::Response& res) {
  std::string session = Secrets::RandomToken(kSessionIdBytes);
  store_->AddLoginSession(Secrets::Sha256(session), Now() + kLoginSessionSeconds);
  ordered_json out;
  out["url"] = ScanUrl(session);
  out["session"] = session;
  res.set_content(out.dump(), kJson);
}

void Service::QrProxy(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  std::string url = body.String("url");
  // Only the phone pages of this service's own live sessions are drawn: the proxy never fetches
  // or renders a URL someone else chose.
  const std::string prefix = ScanUrl("");
  if (url.rfind(prefix, 0) != 0) return Fail(res, 403, "not a login url of this service");
  std::string session = url.substr(prefix.size());
  if (session.empty() || session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") !=
                             std::string::npos ||
      store_->GetLoginSession(Secrets::Sha256(session), Now()) != LoginSessionState::Pending) {
    return Fail(res, 403, "not a live login session");
  }
  res.set_content(QrCodePng::Render(url), "image/png");
}

void Service::LoginResult(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  std::string hash = Secrets::Sha256(body.String("session"));
  switch (store_->GetLoginSession(hash, Now())) {
    case LoginSessionState::Unknown: return Fail(res, 404, "unknown or expired session");
    case LoginSessionState::Pending:
      res.status = 202;
      res.set_content("waiting for the phone\n", kText);
      return;
    case LoginSessionState::Confirmed: break;
  }
  auto account = store_->TakeConfirmedLoginSession(hash, Now());
  if (!account) return Fail(res, 404, "unknown or expired session");
  AnswerLogin(res, *account, Secrets::RandomToken(kTokenBytes));
}

void Service::AnswerLogin(httplib::Response& res, int64_t account_id, const std::string& token) {
  int64_t now = Now();
  if (!store_->CheckCredential(account_id, Secrets::Sha256(token))) {
    store_->AddCredential(account_id, Secrets::Sha256(token), now);
  }
  std::string session_token = Secrets::RandomToken(kTokenBytes);
  store_->AddSession(account_id, Secrets::Sha256(session_token), now);
  ordered_json out;
  out["account_id"] = account_id;
  out["token"] = token;
  out["session_token"] = session_token;
  res.set_content(out.dump(), kJson);
}

void Service::Login(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  if (body.Has("weixin_code")) {
    body.OptionalString("app_tag");
    std::string code = body.String("weixin_code");
    auto account = store_->TakeCode(Secrets::Sha256(code), Now());
    if (!account) return Fail(res, 401, "unknown or used code");
    return AnswerLogin(res, *account, Secrets::RandomToken(kTokenBytes));
  }
  int64_t account_id = body.Int("account_id");
  std::string token = body.String("token");
  if (!store_->CheckCredential(account_id, Secrets::Sha256(token))) return Fail(res, 401, "wrong credential");
  // The device keeps its credential; only the session is new.
  AnswerLogin(res, account_id, token);
}

void Service::AccountInfo(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  body.OptionalString("app_tag");
  auto account = store_->SessionAccount(Secrets::Sha256(body.String("session_token")), Now(), kSessionIdleSeconds);
  if (!account) return Fail(res, 401, "no such session");
  ordered_json out;
  out["account_id"] = *account;
  res.set_content(out.dump(), kJson);
}

void Service::CheckNew(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
  std::string version = body.String("app_version");
  body.OptionalString("app_tag");
  body.OptionalString("channel_tag");
  body.OptionalString("platform_tag");
  if (options_.latest_version && CompareVersions(*options_.latest_version, version) > 0) {
    res.set_content(options_.notice_text, kText);
    return;
  }
  res.status = 204;
}

void Service::SetKeyData(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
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
  res.set_content("", kText);
}

void Service::GetKeyData(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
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
  res.set_content(*value, kText);
}

void Service::AssetInfo(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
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
  res.set_content(out.dump(), kJson);
}

void Service::AssetFile(const httplib::Request& req, httplib::Response& res) {
  // Ranges are answered here, so httplib must not slice the answer a second time (it would also
  // slice an error page). The request object is the server's own mutable one; only the handler's
  // view of it is const.
  const std::string range_header = req.get_header_value("Range");
  const_cast<httplib::Request&>(req).ranges.clear();
  auto file = catalog_->Resolve(req.matches[1].str());
  if (!file) return Fail(res, 404, "no such asset");
  std::error_code ec;
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(*file, ec));
  if (ec) return Fail(res, 404, "no such asset");
  std::shared_ptr<FILE> fp(std::fopen(file->c_str(), "rb"), [](FILE* f) {
    if (f) std::fclose(f);
  });
  if (!fp) return Fail(res, 404, "no such asset");

  ByteRange range;
  RangeAnswer answer = ParseRange(range_header, size, range);
  if (answer == RangeAnswer::Unsatisfiable) {
    res.set_header("Content-Range", "bytes */" + std::to_string(size));
    return Fail(res, 416, "range not satisfiable");
  }
  res.set_header("Accept-Ranges", "bytes");
  if (answer == RangeAnswer::Part) {
    res.status = 206;
    res.set_header("Content-Range", "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
                                        std::to_string(size));
  } else {
    res.status = 200;
  }
  const int64_t length = size == 0 ? 0 : range.last - range.first + 1;
  const int64_t first = range.first;
  const int64_t cut = options_.cut_after;
  auto sent = std::make_shared<int64_t>(0);
  if (length == 0) {
    res.set_content("", "application/octet-stream");
    return;
  }
  // Streamed from disk a chunk at a time; the file is never read whole.
  res.set_content_provider(
      static_cast<size_t>(length), "application/octet-stream",
      [fp, first, cut, sent](size_t offset, size_t want, httplib::DataSink& sink) {
        std::vector<char> buf(std::min(want, kChunk));
        size_t n = buf.size();
        if (cut >= 0) {
          if (*sent >= cut) return false;  // drop the connection mid-body
          n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), cut - *sent));
        }
        if (fseeko(fp.get(), static_cast<off_t>(first + static_cast<int64_t>(offset)), SEEK_SET) != 0) return false;
        size_t got = std::fread(buf.data(), 1, n, fp.get());
        if (got == 0) return false;
        *sent += static_cast<int64_t>(got);
        return sink.write(buf.data(), got);
      });
}

void Service::UploadTraces(const httplib::Request& req, httplib::Response& res) {
  RequestBody body(req.body);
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
  store_->AddTraceBatch(batch, Now());
  res.set_content("", kText);
}

void Service::ScanPage(const httplib::Request& req, httplib::Response& res) {
  std::string session = req.matches[1].str();
  if (store_->GetLoginSession(Secrets::Sha256(session), Now()) != LoginSessionState::Pending) {
    res.status = 404;
    res.set_content(PhonePage::Expired(), kHtml);
    return;
  }
  std::optional<int64_t> known;
  if (auto cookie = CookieValue(req, kPhoneCookie)) known = store_->PhoneAccount(Secrets::Sha256(*cookie));
  res.set_header("Cache-Control", "no-store");
  res.set_content(PhonePage::Confirm(session, known), kHtml);
}

void Service::ScanConfirm(const httplib::Request& req, httplib::Response& res) {
  std::string hash = Secrets::Sha256(req.matches[1].str());
  int64_t now = Now();
  res.set_header("Cache-Control", "no-store");
  if (store_->GetLoginSession(hash, now) != LoginSessionState::Pending) {
    res.status = 404;
    res.set_content(PhonePage::Expired(), kHtml);
    return;
  }
  // A phone that confirmed before carries a random cookie naming its learner, so a second TV
  // logs in to the same progress. The cookie is only a handle: its hash is looked up, and it
  // cannot be made up from an account number.
  std::optional<int64_t> account;
  if (auto cookie = CookieValue(req, kPhoneCookie)) account = store_->PhoneAccount(Secrets::Sha256(*cookie));
  if (!account) {
    account = store_->CreateAccount(now);
    std::string cookie = Secrets::RandomToken(kSessionIdBytes);
    store_->AddPhone(Secrets::Sha256(cookie), *account, now);
    res.set_header("Set-Cookie", std::string(kPhoneCookie) + "=" + cookie +
                                     "; Max-Age=31536000; Path=/ott/scan; Secure; HttpOnly; SameSite=Lax");
  }
  if (!store_->ConfirmLoginSession(hash, *account, now)) {
    res.status = 404;
    res.set_content(PhonePage::Expired(), kHtml);
    return;
  }
  res.set_content(PhonePage::Done(*account), kHtml);
}

}  // namespace service
