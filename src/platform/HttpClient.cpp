#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/App.h"
#include "platform/HttpRequest.h"
#include "platform/Log.h"
#include "platform/Settings.h"

namespace platform {

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

struct Transfer {
  std::shared_ptr<HttpRequest> request;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  bool abort_requested = false;
  bool stopped_by_receiver = false;

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

}  // namespace

struct HttpClient::Impl {
  CURLM* multi = nullptr;
  std::vector<std::unique_ptr<Transfer>> transfers;
  bool in_perform = false;
  // curl refuses new handles from inside its callbacks; those wait for perform to return.
  std::vector<std::unique_ptr<Transfer>> starting;
  // The frame hook of the App that polls us; its guard clears the flag when the App drops the hook.
  bool hooked = false;

  void EnsureHook(HttpClient* self) {
    App* app = App::Current();
    if (hooked || !app) return;
    struct Guard {
      bool* flag;
      ~Guard() { *flag = false; }
    };
    auto guard = std::make_shared<Guard>(Guard{&hooked});
    hooked = true;
    auto id = std::make_shared<App::HookId>(0);
    *id = app->AddFrameHook(FramePhase::Input, [self, guard, id, app] {
      self->Poll();
      if (self->activeCount() == 0) app->RemoveFrameHook(*id);
    });
  }

  void Add(HttpClient* self, std::unique_ptr<Transfer> t);
  void Remove(Transfer* t) {
    curl_multi_remove_handle(multi, t->easy);
    std::erase_if(transfers, [t](const std::unique_ptr<Transfer>& p) { return p.get() == t; });
  }
};

struct HttpCurlCallbacks {
static size_t WriteCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  if (t->abort_requested) return 0;
  if (!t->request->receiver) return n;
  bool go_on = t->request->receiver->ReceiveData(reinterpret_cast<const std::uint8_t*>(data), n);
  if (!go_on || t->abort_requested) {
    t->stopped_by_receiver = true;
    return 0;
  }
  return n;
}

static size_t HeaderCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * nmemb;
  std::string line(data, n);
  HttpRequest& r = *t->request;
  if (line.rfind("HTTP/", 0) == 0) {
    // A new header block (after an interim 1xx answer, the final one): start afresh.
    r.response_headers_.clear();
    r.headers_complete_ = false;
    auto sp = line.find(' ');
    if (sp != std::string::npos) r.status_ = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return n;
  }
  line = Trim(line);
  if (line.empty()) {
    if (r.status_ >= 200 && !r.headers_complete_) {
      r.headers_complete_ = true;
      auto len = r.GetResponseHeader("Content-Length");
      if (len && r.receiver && !len->empty() && std::all_of(len->begin(), len->end(), ::isdigit))
        r.receiver->ReceiveContentLengthHeader(std::strtoull(len->c_str(), nullptr, 10));
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  r.response_headers_[name] = Trim(line.substr(colon + 1));
  return n;
}

static size_t ReadCallback(char* buffer, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  HttpRequest& r = *t->request;
  const auto* body = r.body();
  if (!body || t->abort_requested) return 0;
  size_t left = body->size() - static_cast<size_t>(r.uploaded_);
  size_t n = std::min(left, size * nitems);
  std::memcpy(buffer, body->data() + r.uploaded_, n);
  r.uploaded_ += n;
  return n;
}

};

HttpClient& HttpClient::Instance() {
  static HttpClient client;
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
}

HttpClient::~HttpClient() {
  for (auto& t : impl_->transfers) curl_multi_remove_handle(impl_->multi, t->easy);
  impl_->transfers.clear();
  curl_multi_cleanup(impl_->multi);
}

int HttpClient::activeCount() const { return static_cast<int>(impl_->transfers.size() + impl_->starting.size()); }

void HttpClient::Start(const std::shared_ptr<HttpRequest>& request) {
  auto t = std::make_unique<Transfer>();
  t->request = request;
  t->easy = curl_easy_init();
  if (!t->easy) {
    request->Finish(true, "cannot make a transfer");
    return;
  }
  CURL* e = t->easy;
  const Settings& settings = Settings::Current();
  curl_easy_setopt(e, CURLOPT_URL, request->url().c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  // Verification is not a setting: only the trusted roots are.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!settings.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
  if (request->timeout > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request->timeout * 1000));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, HttpCurlCallbacks::WriteCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HttpCurlCallbacks::HeaderCallback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  const std::string& method = request->method();
  if (request->hasBody()) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, HttpCurlCallbacks::ReadCallback);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body()->size()));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A raw body without a declared type is just bytes.
    std::string type = request->content_type_.value_or("application/octet-stream");
    t->headers = curl_slist_append(t->headers, ("Content-Type: " + type).c_str());
    // Answer at once rather than waiting for a "100 Continue" the service never sends.
    t->headers = curl_slist_append(t->headers, "Expect:");
  } else if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    // Any other method without a body goes out with no body and no Content-Length.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  for (const auto& [name, value] : request->requestHeaders())
    t->headers = curl_slist_append(t->headers, (name + ": " + value).c_str());
  if (t->headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

  if (impl_->in_perform) {
    impl_->starting.push_back(std::move(t));
    return;
  }
  impl_->Add(this, std::move(t));
}

void HttpClient::Impl::Add(HttpClient* self, std::unique_ptr<Transfer> t) {
  if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
    t->request->Finish(true, "cannot start the transfer");
    return;
  }
  transfers.push_back(std::move(t));
  EnsureHook(self);
}

void HttpClient::Abort(HttpRequest* request) {
  for (auto& t : impl_->starting)
    if (t->request.get() == request) t->abort_requested = true;
  for (auto& t : impl_->transfers) {
    if (t->request.get() != request) continue;
    t->abort_requested = true;
    if (impl_->in_perform) return;  // removed after curl returns
    auto keep = t->request;
    keep->Finish(true, "aborted");
    impl_->Remove(t.get());
    return;
  }
}

void HttpClient::Poll() {
  if (impl_->transfers.empty() && impl_->starting.empty()) return;
  int running = 0;
  impl_->in_perform = true;
  curl_multi_perform(impl_->multi, &running);
  impl_->in_perform = false;

  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(impl_->multi, &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    Transfer* t = nullptr;
    for (auto& p : impl_->transfers)
      if (p->easy == msg->easy_handle) t = p.get();
    if (!t) continue;
    auto request = t->request;
    CURLcode rc = msg->data.result;
    if (t->abort_requested) {
      request->Finish(true, "aborted");
    } else if (rc == CURLE_OK) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      request->status_ = code;
      if (request->receiver) request->receiver->CompleteContent();
      request->Finish(false, {});
    } else if (t->stopped_by_receiver) {
      request->Finish(true, "transfer stopped by the receiver");
    } else {
      request->Finish(true, t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(rc)));
    }
    impl_->Remove(t);
  }
  // Transfers aborted from inside a callback leave now that curl has returned.
  std::vector<Transfer*> aborted;
  for (auto& t : impl_->transfers)
    if (t->abort_requested) aborted.push_back(t.get());
  for (Transfer* t : aborted) {
    t->request->Finish(true, "aborted");
    impl_->Remove(t);
  }
  auto starting = std::move(impl_->starting);
  impl_->starting.clear();
  for (auto& t : starting) {
    if (t->abort_requested) {
      t->request->Finish(true, "aborted");
      continue;
    }
    impl_->Add(this, std::move(t));
  }
}

}  // namespace platform
