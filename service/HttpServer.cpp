#include "service/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kListenId = 0;
constexpr uint64_t kWakeId = 1;
constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kFileChunk = 64 * 1024;
constexpr auto kTick = std::chrono::milliseconds(100);
// After an answer that closes the connection, what the client still sends is read and dropped
// for a moment, so that closing with unread bytes does not reset the answer away.
constexpr auto kLinger = std::chrono::milliseconds(2000);
// What a client refused for a full body budget is told to wait: bodies are read in moments,
// the slowest within the body time limit.
constexpr const char* kBusyRetryAfter = "5";
// Once a burst of bodies this large is over, memory the allocator kept is handed back.
constexpr int64_t kTrimAfterBytes = 16 << 20;

const char* Reason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 410: return "Gone";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
  }
}

std::string PeerAddress(const sockaddr_storage& sa) {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (sa.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(sa).sin_addr, buf, sizeof buf);
  } else if (sa.ss_family == AF_INET6) {
    const auto& a6 = reinterpret_cast<const sockaddr_in6&>(sa).sin6_addr;
    // An IPv4 client on an IPv6 socket arrives as a mapped address with its four bytes at the end.
    // Printing those as plain IPv4 gives one client one spelling, which the count per address
    // relies on.
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
      inet_ntop(AF_INET, &a6.s6_addr[12], buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &a6, buf, sizeof buf);
    }
  }
  return buf;
}

std::string OpenSslError() {
  // Takes the oldest entry off this thread's OpenSSL error queue.
  unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return buf;
}

}  // namespace

struct HttpServer::Shared {
  ServerLimits limits;
  std::unique_ptr<BodyBudget> budget;
  Handler handler;
  Logger logger;
  SSL_CTX* ctx = nullptr;
  int listen_fd = -1;
  std::atomic<bool> stopping{false};
  // A graceful stop: set by Drain(); loops stop watching the listening socket and note it in
  // `unwatched`; once the socket is closed (`listener_closed`) a loop ends when it holds no
  // connection, or at `drain_deadline` in any case.
  std::atomic<bool> draining{false};
  std::atomic<int> unwatched{0};
  std::atomic<bool> listener_closed{false};
  std::atomic<int64_t> drain_deadline_ns{0};
  // Ids are handed out once and not reused, unlike descriptors, so an id cannot come to mean a
  // different connection.
  std::atomic<uint64_t> next_id{2};
  std::mutex loops_mutex;  // Stop() may come from another thread while Run() builds the loops
  std::vector<Loop*> loops;  // set before any loop runs
  std::atomic<size_t> next_loop{0};

  std::mutex count_mutex;
  std::unordered_map<std::string, int> per_address;
  int total = 0;

  // Counts a connection against both caps. Each success must be matched by exactly one Release, or
  // the caps fill up for good.
  bool Admit(const std::string& address) {
    std::lock_guard lock(count_mutex);
    int& n = per_address[address];
    if (total >= limits.max_connections || n >= limits.max_connections_per_address) {
      // The lookup above has just inserted a zero for an address not seen before; removing it
      // keeps refused clients from growing the map.
      if (n == 0) per_address.erase(address);
      return false;
    }
    ++n;
    ++total;
    return true;
  }
  void Release(const std::string& address) {
    std::lock_guard lock(count_mutex);
    auto it = per_address.find(address);
    if (it != per_address.end() && --it->second <= 0) per_address.erase(it);
    --total;
  }
};

// A fixed set of threads running complete requests through the handler.
class HttpServer::Workers {
 public:
  explicit Workers(int count) {
    for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  }
  ~Workers() { Stop(); }
  void Push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }
  // Tasks already queued still run, because a worker leaves only when the queue is empty. Calling
  // it twice is harmless, as joined threads are skipped.
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  void Work() {
    while (true) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // Runs outside the lock, so a slow handler does not hold up the queue.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

class HttpServer::Loop {
 public:
  Loop(Shared& shared, Workers& workers) : shared_(shared), workers_(workers) {
    epfd_ = epoll_create1(EPOLL_CLOEXEC);
    wakefd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (epfd_ < 0 || wakefd_ < 0) throw std::runtime_error("cannot create an event loop");
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kWakeId;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, wakefd_, &ev);
    // With EPOLLEXCLUSIVE a new connection need not wake all the loops that watch the same socket.
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = kListenId;
    if (epoll_ctl(epfd_, EPOLL_CTL_ADD, shared_.listen_fd, &ev) != 0) {
      throw std::runtime_error("cannot watch the listening socket");
    }
  }
  // Does not join the thread: Join must come first, as destroying a running std::thread ends the
  // process. Connections handed over but not yet served were already counted, so they are released
  // too.
  ~Loop() {
    for (auto& [id, c] : conns_) Free(*c);
    for (auto& [fd, address] : incoming_) {
      close(fd);
      shared_.Release(address);
    }
    close(epfd_);
    close(wakefd_);
  }

  void Start() { thread_ = std::thread([this] { Run(); }); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Can be called from any thread. Several wakes before the loop gets to read add up in the
  // eventfd and are cleared by one read.
  void Wake() {
    uint64_t one = 1;
    (void)!write(wakefd_, &one, sizeof one);
  }
  // From another loop: an accepted connection to serve here.
  void Adopt(int fd, std::string address) {
    {
      std::lock_guard lock(done_mutex_);
      incoming_.emplace_back(fd, std::move(address));
    }
    Wake();
  }
  // From a worker: the answer for connection `id`.
  void Post(uint64_t id, HttpResponse response) {
    {
      std::lock_guard lock(done_mutex_);
      done_.emplace_back(id, std::move(response));
    }
    Wake();
  }

 private:
  // Handshake leads to Reading, Handling and Writing, then back to Reading on a kept connection or
  // on to Lingering. A refused request skips Handling.
  enum class Phase { Handshake, Reading, Handling, Writing, Lingering };

  struct Conn {
    explicit Conn(RequestLimits limits) : reader(limits) {}
    uint64_t id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string address;
    Phase phase = Phase::Handshake;
    Clock::time_point deadline;
    bool head_started = false;
    bool body_started = false;
    std::string in;
    RequestReader reader;
    std::string interim;  // "100 Continue" still to send
    std::string out;
    size_t out_pos = 0;
    std::shared_ptr<FileBody> file;
    int64_t file_sent = 0;
    bool close_after = false;
    int answered = 0;
  };

  void Run() {
    std::vector<epoll_event> events(256);
    auto next_sweep = Clock::now() + kTick;
    bool drain_seen = false;
    while (!shared_.stopping.load()) {
      int n = epoll_wait(epfd_, events.data(), static_cast<int>(events.size()), static_cast<int>(kTick.count()));
      if (!drain_seen && shared_.draining.load()) {
        drain_seen = true;
        if (listening_) epoll_ctl(epfd_, EPOLL_CTL_DEL, shared_.listen_fd, nullptr);
        listening_ = false;
        shared_.unwatched.fetch_add(1);
      }
      for (int i = 0; i < n; ++i) {
        uint64_t id = events[i].data.u64;
        if (id == kListenId) {
          if (!drain_seen) Accept();
        } else if (id == kWakeId) {
          uint64_t v;
          (void)!read(wakefd_, &v, sizeof v);
        } else if (auto it = conns_.find(id); it != conns_.end()) {
          Drive(*it->second);
        }
      }
      TakeIncoming();
      TakeAnswers();
      auto now = Clock::now();
      if (now >= next_sweep) {
        Sweep(now);
        next_sweep = now + kTick;
      }
      if (drain_seen) {
        if (EndOfDrain(now)) break;
      } else if (!listening_ && now >= relisten_at_) {
        epoll_event ev{};
        ev.events = EPOLLIN | EPOLLEXCLUSIVE;
        ev.data.u64 = kListenId;
        listening_ = epoll_ctl(epfd_, EPOLL_CTL_ADD, shared_.listen_fd, &ev) == 0;
        relisten_at_ = now + kTick;
      }
    }
  }

  // While draining: closes connections that wait for a next request (a request boundary), and
  // tells whether this loop is done.
  bool EndOfDrain(Clock::time_point now) {
    if (now.time_since_epoch().count() >= shared_.drain_deadline_ns.load()) return true;
    // Idle connections go once no new one can come here: a client that reconnects at once must
    // reach another instance.
    if (!shared_.listener_closed.load()) return false;
    std::vector<uint64_t> idle;
    for (auto& [id, c] : conns_) {
      // A connection that has not had its first request yet was accepted just before the stop:
      // it is served (its answer closes it) rather than dropped unanswered.
      if (c->phase == Phase::Reading && c->answered > 0 && !c->head_started && c->in.empty() && c->interim.empty()) {
        idle.push_back(id);
      }
    }
    for (uint64_t id : idle) {
      Conn& c = *conns_.at(id);
      SSL_shutdown(c.ssl);
      Close(c);
    }
    std::lock_guard lock(done_mutex_);
    return conns_.empty() && incoming_.empty();
  }

  // Whichever loop wakes up accepts; connections are dealt out to the loops in turn, so that a
  // burst of them does not all land on the loop that happened to be awake.
  void Accept() {
    // At most 64 at a time, so a flood does not starve the open connections. The listening socket
    // is level-triggered, so whatever is left wakes a loop again.
    for (int i = 0; i < 64; ++i) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      int fd = accept4(shared_.listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) {
        // Out of descriptors: the pending connection stays pending, and the listening socket
        // would wake this loop again at once. Stop watching it for a moment instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          epoll_ctl(epfd_, EPOLL_CTL_DEL, shared_.listen_fd, nullptr);
          listening_ = false;
          relisten_at_ = Clock::now() + kTick;
        }
        // Also the normal end, when no connection is left or another loop took it first.
        return;
      }
      std::string address = PeerAddress(sa);
      if (!shared_.Admit(address)) {
        close(fd);  // over a cap: refused at once
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // With 4 loops the connections go to 0, 1, 2, 3, 0 and so on, whichever loop accepts them.
      Loop* target = shared_.loops[shared_.next_loop.fetch_add(1) % shared_.loops.size()];
      if (target == this) {
        Serve(fd, std::move(address));
      } else {
        target->Adopt(fd, std::move(address));
      }
    }
  }

  void TakeIncoming() {
    std::vector<std::pair<int, std::string>> incoming;
    {
      // The list is swapped out under the lock and served after it, so other loops do not wait for
      // handshakes.
      std::lock_guard lock(done_mutex_);
      incoming.swap(incoming_);
    }
    for (auto& [fd, address] : incoming) Serve(fd, std::move(address));
  }

  void Serve(int fd, std::string address) {
    auto c = std::make_unique<Conn>(shared_.limits.request);
    c->id = shared_.next_id.fetch_add(1);
    c->fd = fd;
    c->address = std::move(address);
    c->ssl = SSL_new(shared_.ctx);
    if (!c->ssl) {
      close(fd);
      shared_.Release(c->address);
      return;
    }
    SSL_set_fd(c->ssl, fd);
    SSL_set_accept_state(c->ssl);
    c->deadline = Clock::now() + shared_.limits.handshake_timeout;
    epoll_event ev{};
    // Both directions are watched throughout, since TLS may need to read in order to write and the
    // reverse. Edge triggering reports a change once, so Drive must go on until OpenSSL says it
    // would block.
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = c->id;
    epoll_ctl(epfd_, EPOLL_CTL_ADD, fd, &ev);
    Conn& ref = *c;
    conns_.emplace(c->id, std::move(c));
    // Tries the handshake right away. Drive may close the connection, so the reference must not be
    // used afterwards.
    Drive(ref);
  }

  // Gives back everything the connection holds except its place in conns_, which lets the
  // destructor call it while walking the map.
  void Free(Conn& c) {
    epoll_ctl(epfd_, EPOLL_CTL_DEL, c.fd, nullptr);
    SSL_free(c.ssl);
    close(c.fd);
    shared_.Release(c.address);
  }

  void Close(Conn& c) {
    // Copied first, because erasing destroys the connection that holds it. The caller's reference
    // is dead after this call.
    uint64_t id = c.id;
    Free(c);
    conns_.erase(id);
  }

  void TakeAnswers() {
    std::vector<std::pair<uint64_t, HttpResponse>> done;
    {
      std::lock_guard lock(done_mutex_);
      done.swap(done_);
    }
    for (auto& [id, response] : done) {
      auto it = conns_.find(id);
      if (it == conns_.end()) continue;
      Conn& c = *it->second;
      StartWrite(c, std::move(response));
      // The socket may have been writable all along and so give no new event; the answer has to be
      // started from here.
      Drive(c);
    }
  }

  void Sweep(Clock::time_point now) {
    std::vector<uint64_t> late;
    for (auto& [id, c] : conns_) {
      if (c->phase != Phase::Handling && now >= c->deadline) late.push_back(id);
    }
    for (uint64_t id : late) Close(*conns_.at(id));
    // Freed bodies leave the allocator's arenas holding pages it would reuse only for the next
    // burst; when no body is held any more, the pages go back to the system.
    BodyBudget& budget = *shared_.budget;
    if (budget.InUse() == 0 && budget.TakePeak() >= kTrimAfterBytes) malloc_trim(0);
  }

  void StartWrite(Conn& c, HttpResponse res) {
    // While draining, answers close their connections only once the listening socket is closed:
    // a client reconnecting at once is then refused here and a balancer sends it elsewhere.
    c.close_after = res.close || !c.reader.KeepAlive() || shared_.stopping.load() || shared_.listener_closed.load() ||
                    ++c.answered >= shared_.limits.requests_per_connection;
    const int64_t length = res.file ? res.file->length : static_cast<int64_t>(res.body.size());
    std::string head = "HTTP/1.1 " + std::to_string(res.status) + " " + Reason(res.status) + "\r\n";
    if (!res.content_type.empty()) head += "Content-Type: " + res.content_type + "\r\n";
    if (res.status != 204 && res.status != 304) head += "Content-Length: " + std::to_string(length) + "\r\n";
    for (const auto& [k, v] : res.headers) {
      if (k == "Connection") continue;
      head += k + ": " + v + "\r\n";
    }
    if (c.close_after) head += "Connection: close\r\n";
    head += "\r\n";
    c.out = std::move(head);
    if (!res.file && res.status != 204 && res.status != 304) c.out += res.body;
    c.out_pos = 0;
    c.file = res.file;
    c.file_sent = 0;
    c.phase = Phase::Writing;
    c.deadline = Clock::now() + shared_.limits.write_timeout;
  }

  // Answers a request the front refuses by itself (a broken limit or a malformed request).
  void Refuse(Conn& c, int status, const std::string& text) {
    HttpResponse res;
    res.status = status;
    res.SetContent(text + "\n", "text/plain; charset=utf-8");
    res.close = true;
    if (status == 503) res.SetHeader("Retry-After", kBusyRetryAfter);
    if (shared_.logger) shared_.logger(c.reader.request(), res, 0.0);
    // The connection lingers a moment before it closes; what it read so far goes now.
    std::string().swap(c.reader.request().body);
    c.reader.request().body_share.reset();
    std::string().swap(c.in);
    StartWrite(c, std::move(res));
  }

  void Dispatch(Conn& c) {
    c.phase = Phase::Handling;
    // Held by a shared pointer because std::function needs a task that can be copied. The request
    // is moved out of the reader, so the worker has it to itself.
    auto request = std::make_shared<HttpRequest>(std::move(c.reader.request()));
    request->client_address = c.address;
    uint64_t id = c.id;
    Handler& handler = shared_.handler;
    Logger& logger = shared_.logger;
    // Takes the id and not the connection, which belongs to the loop's thread. The handler and
    // logger references point into Shared, which outlives the workers.
    workers_.Push([this, id, request, &handler, &logger] {
      auto t0 = Clock::now();
      HttpResponse res;
      try {
        handler(*request, res);
      } catch (const std::exception&) {
        // Starts from a fresh response, so nothing the handler had filled in before it threw is
        // sent.
        res = HttpResponse{};
        res.status = 500;
        res.SetContent("internal error\n", "text/plain; charset=utf-8");
      }
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      if (logger) logger(*request, res, ms);
      Post(id, std::move(res));
    });
  }

  // Advances a connection as far as its socket allows; may close it.
  // What a phase's step leaves: the next step now, or a wait for the socket (or for the handler);
  // a connection it closed is gone.
  enum class Next { Again, Wait };

  void Drive(Conn& c) {
    for (Next next = Next::Again; next == Next::Again;) {
      switch (c.phase) {
        case Phase::Handshake: next = Handshake(c); break;
        case Phase::Reading: next = Read(c); break;
        case Phase::Handling: return;
        case Phase::Writing: next = Write(c); break;
        case Phase::Lingering: next = Linger(c); break;
      }
    }
  }

  // A failed TLS call: wait when it wants the socket again, close otherwise.
  Next WaitOrClose(Conn& c, int result) {
    int err = SSL_get_error(c.ssl, result);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return Next::Wait;
    ERR_clear_error();
    Close(c);
    return Next::Wait;
  }

  Next Handshake(Conn& c) {
    int r = SSL_accept(c.ssl);
    if (r != 1) return WaitOrClose(c, r);
    c.phase = Phase::Reading;
    c.deadline = Clock::now() + shared_.limits.head_timeout;
    c.head_started = true;
    return Next::Again;
  }

  Next Read(Conn& c) {
    if (!c.interim.empty()) {
      int w = SSL_write(c.ssl, c.interim.data(), static_cast<int>(c.interim.size()));
      if (w <= 0) return WaitOrClose(c, w);
      c.interim.erase(0, static_cast<size_t>(w));
      if (!c.interim.empty()) return Next::Again;
    }
    auto state = c.reader.Consume(c.in);
    if (state == RequestReader::State::Error) {
      Refuse(c, c.reader.ErrorStatus(), c.reader.ErrorText());
      return Next::Again;
    }
    if (state == RequestReader::State::Done) {
      Dispatch(c);
      return Next::Wait;
    }
    if (!c.head_started && !c.in.empty()) {
      c.head_started = true;
      c.deadline = Clock::now() + shared_.limits.head_timeout;
    }
    if (c.reader.HeadDone() && !c.body_started) {
      c.body_started = true;
      c.deadline = Clock::now() + shared_.limits.body_timeout;
      if (c.reader.ExpectsContinue()) {
        c.interim = "HTTP/1.1 100 Continue\r\n\r\n";
        return Next::Again;
      }
    }
    char buf[kReadChunk];
    int r = SSL_read(c.ssl, buf, sizeof buf);
    if (r <= 0) return WaitOrClose(c, r);
    c.in.append(buf, static_cast<size_t>(r));
    return Next::Again;
  }

  Next Write(Conn& c) {
    if (c.out_pos >= c.out.size()) return NextOut(c);
    size_t left = c.out.size() - c.out_pos;
    int w = SSL_write(c.ssl, c.out.data() + c.out_pos, static_cast<int>(std::min<size_t>(left, 1 << 20)));
    if (w <= 0) return WaitOrClose(c, w);
    c.out_pos += static_cast<size_t>(w);
    c.deadline = Clock::now() + shared_.limits.write_timeout;
    return Next::Again;
  }

  // The answer's bytes so far are out: the file's next piece, the close, or the next request.
  Next NextOut(Conn& c) {
    c.out.clear();
    c.out_pos = 0;
    if (c.file && c.file_sent < c.file->length) {
      int64_t want = std::min<int64_t>(kFileChunk, c.file->length - c.file_sent);
      if (c.file->cut_after >= 0) {
        if (c.file_sent >= c.file->cut_after) {  // the fault switch: drop mid-body
          Close(c);
          return Next::Wait;
        }
        want = std::min<int64_t>(want, c.file->cut_after - c.file_sent);
      }
      c.out.resize(static_cast<size_t>(want));
      ssize_t got = pread(*c.file->fd, c.out.data(), static_cast<size_t>(want),
                          static_cast<off_t>(c.file->offset + c.file_sent));
      if (got <= 0) {
        Close(c);
        return Next::Wait;
      }
      c.out.resize(static_cast<size_t>(got));
      c.file_sent += got;
      return Next::Again;
    }
    c.file.reset();
    if (c.close_after) {
      SSL_shutdown(c.ssl);
      ::shutdown(c.fd, SHUT_WR);
      c.phase = Phase::Lingering;
      c.deadline = Clock::now() + kLinger;
      return Next::Again;
    }
    // Ready for the next request on this connection; bytes already read belong to it.
    c.reader.Reset();
    c.phase = Phase::Reading;
    c.head_started = false;
    c.body_started = false;
    c.deadline = Clock::now() + shared_.limits.idle_timeout;
    return Next::Again;
  }

  Next Linger(Conn& c) {
    char buf[kReadChunk];
    while (true) {
      ssize_t r = recv(c.fd, buf, sizeof buf, 0);
      if (r > 0) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Next::Wait;
      Close(c);
      return Next::Wait;
    }
  }

  Shared& shared_;
  Workers& workers_;
  int epfd_ = -1;
  int wakefd_ = -1;
  std::thread thread_;
  // Touched only by the loop's own thread, and by the destructor once that has ended, so it needs
  // no lock.
  std::unordered_map<uint64_t, std::unique_ptr<Conn>> conns_;
  // Guards the two lists below, through which other threads hand over answers and connections.
  std::mutex done_mutex_;
  std::vector<std::pair<uint64_t, HttpResponse>> done_;
  std::vector<std::pair<int, std::string>> incoming_;
  bool listening_ = true;
  Clock::time_point relisten_at_;
};

HttpServer::HttpServer(const std::string& cert_path, const std::string& key_path, ServerLimits limits,
                       Handler handler, Logger logger)
    : shared_(std::make_unique<Shared>()) {
  shared_->limits = limits;
  shared_->budget = std::make_unique<BodyBudget>(limits.body_budget);
  shared_->limits.request.budget = shared_->budget.get();
  shared_->handler = std::move(handler);
  shared_->logger = std::move(logger);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx) throw std::runtime_error("cannot make a TLS context: " + OpenSslError());
  shared_->ctx = ctx;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Partial writes let a large answer go out as the socket takes it; released buffers keep an
  // idle connection small.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  if (SSL_CTX_use_certificate_chain_file(ctx, cert_path.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, key_path.c_str(), SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    throw std::runtime_error("cannot load the server certificate: " + OpenSslError());
  }
}

HttpServer::~HttpServer() {
  Stop();
  // Tasks post their answers to the loops, so the workers must end before the loops are destroyed.
  // The loops in turn still free TLS connections and use Shared, so the socket and the context go
  // last.
  if (workers_) workers_->Stop();
  loops_.clear();
  if (shared_->listen_fd >= 0) close(shared_->listen_fd);
  SSL_CTX_free(shared_->ctx);
}

// Takes a numeric address, not a host name; a colon marks it as IPv6. The socket does not block,
// so a loop that loses the race for a connection is not stuck in accept.
int HttpServer::Bind(const std::string& address, int port) {
  bool v6 = address.find(':') != std::string::npos;
  int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("cannot make a socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage sa{};
  socklen_t len = 0;
  if (v6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(sa);
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, address.c_str(), &a.sin6_addr) != 1) {
      close(fd);
      throw std::runtime_error("not an address: " + address);
    }
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(sa);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) {
      close(fd);
      throw std::runtime_error("not an address: " + address);
    }
    len = sizeof a;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || listen(fd, 1024) != 0) {
    close(fd);
    throw std::runtime_error("cannot bind " + address + ":" + std::to_string(port) + ": " + std::strerror(errno));
  }
  // Asks the socket for its port, because with port 0 the system chooses one and the caller needs
  // to know it.
  len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  shared_->listen_fd = fd;
  return ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(sa).sin6_port
                                        : reinterpret_cast<sockaddr_in&>(sa).sin_port);
}

void HttpServer::Run() {
  if (shared_->listen_fd < 0) throw std::runtime_error("the server is not bound");
  workers_ = std::make_unique<Workers>(shared_->limits.workers);
  {
    std::lock_guard lock(shared_->loops_mutex);
    if (shared_->stopping.load() || shared_->draining.load()) return;
    for (int i = 0; i < shared_->limits.event_loops; ++i) {
      loops_.push_back(std::make_unique<Loop>(*shared_, *workers_));
      shared_->loops.push_back(loops_.back().get());
    }
    for (auto& l : loops_) l->Start();
  }
  for (auto& l : loops_) l->Join();
  // Requests still in the workers finish; their answers have nowhere to go.
  workers_->Stop();
}

void HttpServer::Drain(std::chrono::milliseconds grace) {
  size_t loops = 0;
  {
    std::lock_guard lock(shared_->loops_mutex);
    if (shared_->draining.load()) return;
    shared_->drain_deadline_ns.store((Clock::now() + grace).time_since_epoch().count());
    shared_->draining.store(true);
    loops = shared_->loops.size();
    for (auto& l : loops_) l->Wake();
  }
  // Once no loop watches the listening socket, the connections already waiting in its backlog are
  // taken (and served) before it closes: closing first would reset them.
  auto give_up = Clock::now() + std::chrono::seconds(2);
  while (static_cast<size_t>(shared_->unwatched.load()) < loops && Clock::now() < give_up && !shared_->stopping.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(shared_->loops_mutex);
  if (shared_->listen_fd >= 0 && !shared_->stopping.load() && loops > 0 &&
      static_cast<size_t>(shared_->unwatched.load()) >= loops) {
    while (true) {
      sockaddr_storage sa{};
      socklen_t len = sizeof sa;
      int fd = accept4(shared_->listen_fd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) break;
      std::string address = PeerAddress(sa);
      if (!shared_->Admit(address)) {
        close(fd);
        continue;
      }
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      shared_->loops[shared_->next_loop.fetch_add(1) % loops]->Adopt(fd, std::move(address));
    }
    close(shared_->listen_fd);
    shared_->listen_fd = -1;
  }
  shared_->listener_closed.store(true);
  for (auto& l : loops_) l->Wake();
}

// Only signals and does not wait: Run returns once the loops have ended and the queued requests
// are done. The wake spares idle loops the rest of their tick.
void HttpServer::Stop() {
  std::lock_guard lock(shared_->loops_mutex);
  shared_->stopping.store(true);
  for (auto& l : loops_) l->Wake();
}

}  // namespace service
