#include "platform/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/App.h"
#include "platform/HttpRequest.h"
#include "platform/Settings.h"

namespace platform {

namespace {

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

}  // namespace

// What one transfer has for the main thread (or its worker), and what that side has decided
// about it. Guarded by the client's mutex.
struct HttpTransferState {
  // Set at the start: a worker drains this transfer, not the main thread's polls.
  bool worker = false;
  // A worker's Drain sleeps on it until the transfer thread leaves something.
  std::condition_variable cv;
  // Written by the transfer thread.
  bool headers_ready = false;  // a header block (or trailers) waits to be handed over
  long status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> pending;  // body bytes not yet handed over
  // Where each chunk ends in `pending`. A chunk is what one read of libcurl's brought (one call
  // into it, which may have seen several network records), so bytes that come apart in time
  // reach the receiver apart, and a fast stream does not cost one hand-over per record.
  std::vector<std::size_t> piece_ends;
  std::uint64_t uploaded = 0;
  bool finished = false;
  bool failed = false;
  std::string error;
  // Set by the transfer thread when it parks the transfer for lack of room; cleared by the
  // main thread once it has taken enough bytes.
  bool waiting = false;
  // Written by the main thread: the transfer is to be dropped, nothing more is wanted of it.
  bool cancelled = false;
  // The same, readable without the mutex: a drain stops between two pieces of a hand-over.
  std::atomic<bool> stop{false};
};

namespace {
using Shared = HttpTransferState;
}  // namespace

namespace {
// Wakes the worker draining `s`, if one does. Called with the client's mutex held.
void Notify(Shared& s) {
  if (s.worker) s.cv.notify_one();
}
}  // namespace

struct HttpClient::Impl {
  // What a poll or a drain did with one transfer.
  enum class Handed {
    Open,   // it goes on
    Again,  // something is held back for the next hand-over
    Ended,  // the request is done
  };

  // The transfer thread's side of one transfer.
  struct Transfer {
    Impl* client = nullptr;
    std::shared_ptr<Shared> shared;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    std::vector<std::uint8_t> body;
    std::size_t body_sent = 0;
    bool keeps_body = false;  // false: no receiver, the bytes are not wanted
    bool paused = false;      // parked in libcurl by the write callback
    std::uint64_t last_read = 0;  // the read of the client's that brought the last piece
    // The header block being read.
    long status = 0;
    bool headers_complete = false;
    bool trailers = false;
    std::map<std::string, std::string> response_headers;

    ~Transfer() {
      if (easy) curl_easy_cleanup(easy);
      curl_slist_free_all(headers);
    }
  };

  // The main thread's side of one transfer.
  struct Entry {
    std::shared_ptr<HttpRequest> request;
    std::shared_ptr<Shared> shared;
    // Swapped with Shared::pending and piece_ends, so both sides keep their capacity.
    std::vector<std::uint8_t> chunk;
    std::vector<std::size_t> chunk_ends;
    bool upload_shown = false;         // a poll has shown the request body as sent in full
  };

  CURLM* multi = nullptr;
  std::thread thread;

  // Guarded by `mutex`.
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::size_t pending_total = 0;
  std::size_t pending_limit = kDefaultPendingLimit;
  bool quit = false;
  // Set whenever the transfer thread leaves something for the main thread, so a poll with
  // nothing new does not take the lock (a busy main thread polls very often).
  std::atomic<bool> news{false};
  // Whether the main loop was woken for news it has not polled yet: one wake is enough.
  std::atomic<bool> woke{false};

  // Main thread only.
  std::vector<std::shared_ptr<Entry>> entries;
  // The frame hook of the App that polls us; its guard clears the flag when the App drops the hook.
  bool hooked = false;

  // Transfer thread only.
  std::vector<std::unique_ptr<Transfer>> running;
  std::uint64_t read_count = 0;  // calls into libcurl that may read, counted from 1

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

  void Forget(const Entry* e) {
    std::erase_if(entries, [e](const std::shared_ptr<Entry>& p) { return p.get() == e; });
  }

  // Tells the transfer thread to drop the transfer; its unread bytes go with it.
  void Cancel(Shared& s) {
    {
      std::lock_guard lock(mutex);
      s.cancelled = true;
      s.stop = true;
      if (!s.worker) pending_total -= s.pending.size();
      s.pending = {};
      s.piece_ends = {};
      Notify(s);
    }
    curl_multi_wakeup(multi);
  }

  Handed Deliver(Entry& e);
  void Run();
  void Finished(Transfer& t, CURLcode rc);

  static size_t WriteCallback(char* data, size_t size, size_t nmemb, void* user);
  static size_t HeaderCallback(char* data, size_t size, size_t nmemb, void* user);
  static size_t ReadCallback(char* buffer, size_t size, size_t nitems, void* user);
};

// --- transfer thread ---

size_t HttpClient::Impl::WriteCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  Impl& c = *t->client;
  std::lock_guard lock(c.mutex);
  Shared& s = *t->shared;
  if (s.cancelled) return 0;
  if (!t->keeps_body) return n;
  // A transfer with nothing waiting always takes its piece, so each one moves whatever the others
  // hold. A worker's transfer counts only its own bytes: its worker empties them, not the polls.
  const std::size_t held = s.worker ? s.pending.size() : c.pending_total;
  if (!s.pending.empty() && held + n > c.pending_limit) {
    s.waiting = true;
    t->paused = true;
    c.news = true;
    Notify(s);
    return CURL_WRITEFUNC_PAUSE;
  }
  c.news = true;
  s.pending.insert(s.pending.end(), data, data + n);
  if (t->last_read == c.read_count && !s.piece_ends.empty()) {
    s.piece_ends.back() = s.pending.size();
  } else {
    s.piece_ends.push_back(s.pending.size());
    t->last_read = c.read_count;
  }
  if (!s.worker) c.pending_total += n;
  Notify(s);
  return n;
}

size_t HttpClient::Impl::HeaderCallback(char* data, size_t size, size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * nmemb;
  std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new header block (after an interim 1xx answer, the final one): start afresh.
    t->response_headers.clear();
    t->headers_complete = false;
    auto sp = line.find(' ');
    if (sp != std::string::npos) t->status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return n;
  }
  line = Trim(line);
  if (line.empty()) {
    if (t->status >= 200 && !t->headers_complete) {
      t->headers_complete = true;
      std::optional<std::uint64_t> length;
      auto it = t->response_headers.find("content-length");
      if (it != t->response_headers.end() && !it->second.empty() &&
          std::all_of(it->second.begin(), it->second.end(), ::isdigit))
        length = std::strtoull(it->second.c_str(), nullptr, 10);
      std::lock_guard lock(t->client->mutex);
      Shared& s = *t->shared;
      s.headers_ready = true;
      s.status = t->status;
      s.headers = t->response_headers;
      s.content_length = length;
      t->client->news = true;
      Notify(s);
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = line.substr(0, colon);
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char ch) { return std::tolower(ch); });
  t->response_headers[name] = Trim(line.substr(colon + 1));
  if (t->headers_complete) t->trailers = true;
  return n;
}

size_t HttpClient::Impl::ReadCallback(char* buffer, size_t size, size_t nitems, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = std::min(t->body.size() - t->body_sent, size * nitems);
  std::memcpy(buffer, t->body.data() + t->body_sent, n);
  t->body_sent += n;
  std::lock_guard lock(t->client->mutex);
  if (t->shared->cancelled) return CURL_READFUNC_ABORT;
  t->shared->uploaded = t->body_sent;
  t->client->news = true;
  Notify(*t->shared);
  return n;
}

void HttpClient::Impl::Finished(Transfer& t, CURLcode rc) {
  long code = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
  std::lock_guard lock(mutex);
  Shared& s = *t.shared;
  s.finished = true;
  news = true;
  s.status = code;
  if (t.trailers) {
    s.headers = t.response_headers;
    s.headers_ready = true;
  }
  if (rc != CURLE_OK) {
    s.failed = true;
    s.error = t.errbuf[0] ? std::string(t.errbuf) : std::string(curl_easy_strerror(rc));
  }
  Notify(s);
}

void HttpClient::Impl::Run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> arrived, dropped;
    std::vector<Transfer*> resume;
    {
      std::lock_guard lock(mutex);
      if (quit) break;
      arrived.swap(incoming);
      for (auto& t : running) {
        if (t->shared->cancelled) dropped.push_back(std::move(t));
        else if (t->paused && !t->shared->waiting) resume.push_back(t.get());
      }
    }
    std::erase(running, nullptr);
    // libcurl is called outside the lock: some of its calls run our callbacks, which take it.
    for (auto& t : dropped) curl_multi_remove_handle(multi, t->easy);
    dropped.clear();
    for (auto& t : arrived) {
      if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
        std::lock_guard lock(mutex);
        t->shared->finished = t->shared->failed = true;
        t->shared->error = "cannot start the transfer";
        news = true;
        Notify(*t->shared);
        continue;
      }
      running.push_back(std::move(t));
    }
    arrived.clear();
    // libcurl hands the held bytes to the write callback from inside the call.
    for (Transfer* t : resume) {
      t->paused = false;
      ++read_count;
      curl_easy_pause(t->easy, CURLPAUSE_CONT);
    }
    int still_running = 0;
    ++read_count;
    curl_multi_perform(multi, &still_running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(running.begin(), running.end(),
                             [msg](const std::unique_ptr<Transfer>& t) { return t->easy == msg->easy_handle; });
      if (it == running.end()) continue;
      Finished(**it, msg->data.result);
      curl_multi_remove_handle(multi, (*it)->easy);
      running.erase(it);
    }
    // What the callbacks left is read in a frame: a sleeping main loop must run one.
    if (news.load() && !woke.exchange(true)) App::WakeLoop();
    // Sleeps until a socket is ready, a libcurl timer is due, or the main thread wakes us.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  for (auto& t : running) curl_multi_remove_handle(multi, t->easy);
  // A worker still draining one of these would wait for ever.
  std::lock_guard lock(mutex);
  for (auto* list : {&running, &incoming}) {
    for (auto& t : *list) {
      Shared& s = *t->shared;
      s.finished = s.failed = true;
      s.error = "the HTTP client stopped";
      Notify(s);
    }
  }
  running.clear();
}

// --- main thread ---

HttpClient::Impl::Handed HttpClient::Impl::Deliver(Entry& e) {
  HttpRequest& r = *e.request;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<std::uint64_t> length;
  long status = 0;
  bool finished = false, failed = false;
  std::string error;
  {
    std::lock_guard lock(mutex);
    Shared& s = *e.shared;
    r.uploaded_ = s.uploaded;
    // The request body is seen sent in full one poll before any of the answer is, as on a link
    // where the answer takes its time; the whole exchange may have passed between two polls.
    if (r.hasBody() && !e.upload_shown && r.uploaded_ >= r.body()->size()) {
      e.upload_shown = true;
      if (s.headers_ready || !s.pending.empty() || s.finished) return Handed::Again;  // the answer waits
    }
    if (s.headers_ready) {
      s.headers_ready = false;
      headers = std::move(s.headers);
      s.headers.clear();
      length = s.content_length;
      s.content_length.reset();
    }
    e.chunk.swap(s.pending);
    e.chunk_ends.swap(s.piece_ends);
    if (!s.worker) pending_total -= e.chunk.size();
    status = s.status;
    finished = s.finished;
    failed = s.failed;
    error = s.error;
  }
  // The status and headers are in place before the first byte of the body is handed over.
  if (headers) {
    r.status_ = status;
    r.response_headers_ = std::move(*headers);
    if (length && r.receiver) r.receiver->ReceiveContentLengthHeader(*length);
  }
  // Piece by piece, as they came: a receiver that stops at one sees none of the next.
  bool go_on = true;
  for (std::size_t i = 0, begin = 0; i < e.chunk_ends.size() && go_on && !r.isDone() && !e.shared->stop;
       begin = e.chunk_ends[i++])
    go_on = !r.receiver || r.receiver->ReceiveData(e.chunk.data() + begin, e.chunk_ends[i] - begin);
  e.chunk.clear();
  e.chunk_ends.clear();
  if (r.isDone()) return Handed::Ended;  // aborted from inside the receiver
  if (e.shared->stop) {
    // Stopped by another thread while this worker was handing the pieces on.
    r.Finish(true, "aborted");
    return Handed::Ended;
  }
  if (!go_on) {
    Cancel(*e.shared);
    r.Finish(true, "transfer stopped by the receiver");
    return Handed::Ended;
  }
  if (!finished) return Handed::Open;
  if (failed) {
    r.Finish(true, error);
  } else {
    r.status_ = status;
    if (r.receiver) r.receiver->CompleteContent();
    r.Finish(false, {});
  }
  return Handed::Ended;
}

HttpClient& HttpClient::Instance() {
  static HttpClient client;
  return client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->quit = true;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->incoming.clear();
  impl_->entries.clear();
  curl_multi_cleanup(impl_->multi);
}

int HttpClient::activeCount() const { return static_cast<int>(impl_->entries.size()); }

void HttpClient::SetPendingLimit(std::size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  impl_->pending_limit = bytes;
}

std::size_t HttpClient::pendingLimit() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->pending_limit;
}

std::string HttpClient::BuiltInCaFolder() {
  std::string folder;
  if (CURL* e = curl_easy_init()) {
    char* path = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_CAPATH, &path) == CURLE_OK && path) folder = path;
    curl_easy_cleanup(e);
  }
  return folder;
}

void HttpClient::Start(const std::shared_ptr<HttpRequest>& request) {
  auto t = std::make_unique<Impl::Transfer>();
  t->client = impl_.get();
  t->shared = std::make_shared<Shared>();
  t->keeps_body = request->receiver != nullptr;
  t->shared->worker = request->delivery == HttpDelivery::Worker;
  request->transfer_ = t->shared;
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
  if (!settings.ca_file.empty()) {
    // That CA alone: libcurl would otherwise still trust every root in the system's CA folder
    // (its built-in CAPATH) beside the file, so any CA installed on the machine could pose as
    // the service and be handed the credential.
    curl_easy_setopt(e, CURLOPT_CAINFO, settings.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (request->timeout > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request->timeout * 1000));
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, Impl::WriteCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, Impl::HeaderCallback);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());

  const std::string& method = request->method();
  if (request->hasBody()) {
    // The thread reads its own copy: the request stays the main thread's.
    t->body = *request->body();
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, Impl::ReadCallback);
    curl_easy_setopt(e, CURLOPT_READDATA, t.get());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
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

  const bool polled = !t->shared->worker;
  if (polled) {
    auto entry = std::make_shared<Impl::Entry>();
    entry->request = request;
    entry->shared = t->shared;
    impl_->entries.push_back(entry);
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::move(t));
    if (!impl_->thread.joinable()) impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
  }
  curl_multi_wakeup(impl_->multi);
  if (polled) impl_->EnsureHook(this);
}

void HttpClient::Abort(HttpRequest* request) {
  auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                         [request](const std::shared_ptr<Impl::Entry>& e) { return e->request.get() == request; });
  if (it == impl_->entries.end()) return;
  auto entry = *it;
  impl_->Cancel(*entry->shared);
  entry->request->Finish(true, "aborted");
  impl_->Forget(entry.get());
}

void HttpClient::Poll() {
  Impl& c = *impl_;
  c.woke = false;
  if (c.entries.empty() || !c.news.exchange(false)) return;
  // A snapshot: receivers may start or abort transfers while they are handed their bytes.
  auto entries = c.entries;
  for (auto& e : entries) {
    if (e->request->isDone()) continue;
    switch (c.Deliver(*e)) {
      case Impl::Handed::Open: break;
      case Impl::Handed::Again: c.news = true; break;
      case Impl::Handed::Ended: c.Forget(e.get()); break;
    }
  }
  // Room again: parked transfers go on.
  bool wake = false;
  {
    std::lock_guard lock(c.mutex);
    if (c.pending_total < c.pending_limit) {
      for (auto& e : c.entries) {
        if (!e->shared->waiting) continue;
        e->shared->waiting = false;
        wake = true;
      }
    }
  }
  if (wake) curl_multi_wakeup(c.multi);
  // Something was left for the next poll.
  if (c.news.load())
    if (App* app = App::Current()) app->WantFrame();
}

void HttpClient::Drain(const std::shared_ptr<HttpRequest>& request) {
  Impl& c = *impl_;
  if (!request->transfer_ || request->isDone()) return;
  Impl::Entry e;
  e.request = request;
  e.shared = request->transfer_;
  Shared& s = *e.shared;
  bool again = false;
  for (;;) {
    {
      std::unique_lock lock(c.mutex);
      if (!again)
        s.cv.wait(lock, [&] {
          return s.cancelled || s.headers_ready || !s.pending.empty() || s.finished || s.uploaded != request->uploaded_;
        });
      if (s.cancelled) {
        lock.unlock();
        request->Finish(true, "aborted");
        return;
      }
    }
    const Impl::Handed handed = c.Deliver(e);
    if (handed == Impl::Handed::Ended || request->isDone()) return;
    again = handed == Impl::Handed::Again;
    // Everything held was taken: a parked transfer goes on.
    bool wake = false;
    {
      std::lock_guard lock(c.mutex);
      if (s.waiting) {
        s.waiting = false;
        wake = true;
      }
    }
    if (wake) curl_multi_wakeup(c.multi);
  }
}

void HttpClient::Stop(const HttpRequest& request) {
  if (request.transfer_) impl_->Cancel(*request.transfer_);
}

}  // namespace platform
