#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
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

// What the transfer thread saw, in order, for the main thread to hand on.
struct TransferEvent {
  enum class Kind { Header, Data, Done } kind;
  std::string bytes;  // a header line or a chunk of the body
  CURLcode result = CURLE_OK;
  long code = 0;
  std::string error;
};

// One transfer. The easy handle belongs to the transfer thread once added; the fields under
// "shared" are guarded by the client's mutex; the request itself is only touched on the main
// thread (the client keeps it beside the transfer).
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::vector<std::uint8_t> body;  // a copy: the thread reads it while the request may change
  bool has_body = false;
  std::atomic<bool> abort_requested{false};
  std::atomic<std::uint64_t> uploaded{0};
  // shared
  std::deque<TransferEvent> events;
  std::size_t buffered = 0;
  bool paused = false;
  bool resume = false;
  // main thread
  bool stopped_by_receiver = false;
  bool upload_shown = false;  // a frame has seen the whole body sent

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

// Received bytes waiting for the main thread past this much pause their transfer until it
// has caught up, so a slow frame never piles up a whole download in memory.
constexpr std::size_t kMaxBuffered = 16u << 20;

}  // namespace

struct HttpClient::Impl {
  CURLM* multi = nullptr;
  std::thread worker;
  std::mutex mutex;
  std::condition_variable news;  // an event was recorded
  bool stop = false;                                       // shared
  std::vector<std::shared_ptr<Transfer>> to_add, to_remove;  // shared: main -> thread
  std::vector<std::shared_ptr<Transfer>> running;          // transfer thread only
  struct Live {
    std::shared_ptr<HttpRequest> request;
    std::shared_ptr<Transfer> transfer;
  };
  std::vector<Live> live;  // main thread only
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

  void Run();
  void Forget(Transfer* t) {
    std::erase_if(live, [t](const Live& l) { return l.transfer.get() == t; });
  }
  // Hands a transfer that is still with curl back to the thread for removal.
  void Drop(const std::shared_ptr<Transfer>& t) {
    {
      std::lock_guard lock(mutex);
      to_remove.push_back(t);
    }
    curl_multi_wakeup(multi);
  }
};

// Called by curl on the transfer thread: they only record what arrives.
struct HttpCurlCallbacks {
  static size_t WriteCallback(char* data, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * nmemb;
    if (t->abort_requested) return 0;
    std::lock_guard lock(HttpClient::Instance().impl_->mutex);
    if (t->buffered >= kMaxBuffered) {
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;  // curl hands the same bytes again on resuming
    }
    t->events.push_back({TransferEvent::Kind::Data, std::string(data, n), CURLE_OK, 0, {}});
    t->buffered += n;
    HttpClient::Instance().impl_->news.notify_one();
    return n;
  }

  static size_t HeaderCallback(char* data, size_t size, size_t nmemb, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * nmemb;
    std::lock_guard lock(HttpClient::Instance().impl_->mutex);
    t->events.push_back({TransferEvent::Kind::Header, std::string(data, n), CURLE_OK, 0, {}});
    return n;
  }

  static size_t ReadCallback(char* buffer, size_t size, size_t nitems, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->has_body || t->abort_requested) return 0;
    std::uint64_t at = t->uploaded;
    size_t n = std::min(t->body.size() - static_cast<size_t>(at), size * nitems);
    std::memcpy(buffer, t->body.data() + at, n);
    t->uploaded = at + n;
    return n;
  }

  // A header line on the main thread: the status line starts a header block, the empty line
  // ends it (and announces the content length).
  static void OnHeader(HttpRequest& r, std::string line) {
    if (line.rfind("HTTP/", 0) == 0) {
      // A new header block (after an interim 1xx answer, the final one): start afresh.
      r.response_headers_.clear();
      r.headers_complete_ = false;
      auto sp = line.find(' ');
      if (sp != std::string::npos) r.status_ = std::strtol(line.c_str() + sp + 1, nullptr, 10);
      return;
    }
    line = Trim(line);
    if (line.empty()) {
      if (r.status_ >= 200 && !r.headers_complete_) {
        r.headers_complete_ = true;
        auto len = r.GetResponseHeader("Content-Length");
        if (len && r.receiver && !len->empty() && std::all_of(len->begin(), len->end(), ::isdigit))
          r.receiver->ReceiveContentLengthHeader(std::strtoull(len->c_str(), nullptr, 10));
      }
      return;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    r.response_headers_[name] = Trim(line.substr(colon + 1));
  }
};

void HttpClient::Impl::Run() {
  for (;;) {
    std::vector<std::shared_ptr<Transfer>> adds, removes, resumes;
    {
      std::lock_guard lock(mutex);
      if (stop) break;
      adds.swap(to_add);
      removes.swap(to_remove);
      for (auto& t : running)
        if (t->resume) {
          t->resume = false;
          t->paused = false;
          resumes.push_back(t);
        }
    }
    for (auto& t : removes) {
      if (std::find(running.begin(), running.end(), t) == running.end()) continue;
      curl_multi_remove_handle(multi, t->easy);
      std::erase(running, t);
    }
    for (auto& t : adds) {
      if (t->abort_requested) continue;
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        std::lock_guard lock(mutex);
        t->events.push_back({TransferEvent::Kind::Done, {}, CURLE_FAILED_INIT, 0, "cannot start the transfer"});
        continue;
      }
      running.push_back(t);
    }
    for (auto& t : resumes) curl_easy_pause(t->easy, CURLPAUSE_CONT);
    int still = 0;
    curl_multi_perform(multi, &still);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(running.begin(), running.end(),
                             [&](const std::shared_ptr<Transfer>& t) { return t->easy == msg->easy_handle; });
      if (it == running.end()) continue;
      std::shared_ptr<Transfer> t = *it;
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      std::string error = t->errbuf[0] ? std::string(t->errbuf) : std::string(curl_easy_strerror(msg->data.result));
      CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, t->easy);
      running.erase(it);
      std::lock_guard lock(mutex);
      t->events.push_back({TransferEvent::Kind::Done, {}, result, code, std::move(error)});
      news.notify_one();
    }
    // Sleeps until a socket is ready, curl wants a timer, or the main thread wakes it.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& t : running) curl_multi_remove_handle(multi, t->easy);
  running.clear();
}

HttpClient& HttpClient::Instance() {
  static HttpClient client;
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([this] { impl_->Run(); });
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->worker.joinable()) impl_->worker.join();
  impl_->live.clear();
  impl_->to_add.clear();
  impl_->to_remove.clear();
  curl_multi_cleanup(impl_->multi);
}

int HttpClient::activeCount() const { return static_cast<int>(impl_->live.size()); }

void HttpClient::Start(const std::shared_ptr<HttpRequest>& request) {
  auto t = std::make_unique<Transfer>();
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

  if (request->hasBody()) {
    t->body = *request->body();
    t->has_body = true;
  }
  std::shared_ptr<Transfer> shared(std::move(t));
  impl_->live.push_back({request, shared});
  {
    std::lock_guard lock(impl_->mutex);
    impl_->to_add.push_back(shared);
  }
  curl_multi_wakeup(impl_->multi);
  impl_->EnsureHook(this);
}

void HttpClient::Abort(HttpRequest* request) {
  for (size_t i = 0; i < impl_->live.size(); ++i) {
    if (impl_->live[i].request.get() != request) continue;
    Impl::Live l = impl_->live[i];
    l.transfer->abort_requested = true;
    impl_->live.erase(impl_->live.begin() + static_cast<std::ptrdiff_t>(i));
    impl_->Drop(l.transfer);
    l.request->Finish(true, "aborted");
    return;
  }
}

void HttpClient::Poll() {
  if (impl_->live.empty()) return;
  {
    // Nothing arrived yet: give the network a moment. A frame loop without vsync (headless)
    // would otherwise spin through its frame time while every transfer is still waiting.
    std::unique_lock lock(impl_->mutex);
    auto pending = [&] {
      for (const auto& l : impl_->live)
        if (!l.transfer->events.empty()) return true;
      return false;
    };
    if (!pending()) impl_->news.wait_for(lock, std::chrono::milliseconds(1), pending);
  }
  // A snapshot: handing on events may start or abort transfers.
  std::vector<Impl::Live> live = impl_->live;
  for (const Impl::Live& l : live) {
    Transfer* t = l.transfer.get();
    HttpRequest& r = *l.request;
    r.uploaded_ = t->uploaded;
    // The body's last bytes get a frame of their own before the answer is handed on, as they
    // would when the frames drove the transfer: watchers see the upload end, then the response.
    if (t->has_body && !t->upload_shown && r.uploaded_ >= t->body.size()) {
      t->upload_shown = true;
      continue;
    }
    std::deque<TransferEvent> events;
    {
      std::lock_guard lock(impl_->mutex);
      events.swap(t->events);
      for (const auto& e : events) t->buffered -= e.kind == TransferEvent::Kind::Data ? e.bytes.size() : 0;
      if (t->paused && !t->resume) t->resume = true;
    }
    if (t->paused) curl_multi_wakeup(impl_->multi);
    for (auto& e : events) {
      if (r.isDone()) break;  // aborted while its events were handed on
      if (e.kind == TransferEvent::Kind::Header) {
        HttpCurlCallbacks::OnHeader(r, std::move(e.bytes));
      } else if (e.kind == TransferEvent::Kind::Data) {
        if (t->stopped_by_receiver || t->abort_requested || !r.receiver) continue;
        if (!r.receiver->ReceiveData(reinterpret_cast<const std::uint8_t*>(e.bytes.data()), e.bytes.size())) {
          t->stopped_by_receiver = true;
          t->abort_requested = true;  // the thread's next write stops the transfer
        }
      } else {
        impl_->Forget(t);
        if (t->abort_requested && !t->stopped_by_receiver) {
          r.Finish(true, "aborted");
        } else if (t->stopped_by_receiver) {
          r.Finish(true, "transfer stopped by the receiver");
        } else if (e.result == CURLE_OK) {
          r.status_ = e.code;
          if (r.receiver) r.receiver->CompleteContent();
          r.Finish(false, {});
        } else {
          r.Finish(true, e.error);
        }
      }
    }
  }
}

}  // namespace platform
