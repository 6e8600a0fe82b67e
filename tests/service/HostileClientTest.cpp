// The real tavi-service binary against clients that misbehave: oversized and trickled bodies,
// silent and slow connections, too many connections, quota abuse, forged log lines and paths
// outside the catalog. Other clients must keep being served throughout.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A sanitizer's shadow memory and quarantine make the service's resident size say nothing about
// what it holds, so memory bounds are checked only in plain builds.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kMemoryBoundMiB = 1e9;
constexpr bool kMemoryMeasurable = false;
#else
constexpr double kMemoryBoundMiB = 64.0;
constexpr bool kMemoryMeasurable = true;
#endif

double SecondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A TCP connection to the service from a chosen loopback source address (all of 127/8 is local),
// so that tests can stand for many clients.
int ConnectFrom(const std::string& source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{};
  src.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  // The source port is left at 0, so the system picks a free one and many connections can share
  // one address. On success the caller owns the returned descriptor and must close it; -1 means no
  // connection.
  if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in dst{};
  dst.sin_family = AF_INET;
  dst.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &dst.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the service closes `fd` within `seconds` (end of stream or reset; bytes such as a TLS
// close alert are read past).
bool ClosedWithin(int fd, double seconds) {
  // Polls in slices of 20 ms until the deadline. What it reads is thrown away, so a TLS layer on
  // the same descriptor cannot read those bytes any more. A negative descriptor is ignored by poll
  // and therefore counts as not closed.
  auto start = Clock::now();
  while (SecondsSince(start) < seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    // A result of 0 is an orderly end of stream, and an error other than "nothing to read yet"
    // means the connection is gone, for example after a reset.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
  }
  return false;
}

// A TLS connection made with OpenSSL directly, for sending bytes as slowly as a test wants.
class TlsConnection {
 public:
  TlsConnection(SSL_CTX* ctx, const std::string& source, int port) : fd_(ConnectFrom(source, port)) {
    if (fd_ < 0) return;
    ssl_ = SSL_new(ctx);
    SSL_set_fd(ssl_, fd_);
    if (SSL_connect(ssl_) != 1) {
      SSL_free(ssl_);
      ssl_ = nullptr;
    }
  }
  ~TlsConnection() {
    if (ssl_) SSL_free(ssl_);
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ssl_ != nullptr; }
  int fd() const { return fd_; }
  bool Send(const std::string& bytes) { return ssl_ && SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0; }
  // The head of the answer, if one arrives within `seconds` (empty otherwise).
  std::string AnswerHead(double seconds) {
    // Non-blocking meanwhile: a readable socket may hold only TLS housekeeping, no answer.
    int flags = fcntl(fd_, F_GETFL);
    fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    auto start = Clock::now();
    while (head_.find("\r\n\r\n") == std::string::npos && SecondsSince(start) < seconds) {
      char buf[4096];
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n > 0) {
        head_.append(buf, n);
        continue;
      }
      int err = SSL_get_error(ssl_, n);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) break;
      pollfd p{fd_, POLLIN, 0};
      poll(&p, 1, 10);
    }
    fcntl(fd_, F_SETFL, flags);
    return head_.find("\r\n\r\n") == std::string::npos ? std::string() : head_.substr(0, head_.find("\r\n\r\n"));
  }
  // Reads the status code of the answer.
  int Status() {
    std::string got;
    char buf[4096];
    while (got.find("\r\n") == std::string::npos) {
      int n = SSL_read(ssl_, buf, sizeof buf);
      if (n <= 0) return 0;
      got.append(buf, n);
    }
    return std::atoi(got.c_str() + 9);
  }

 private:
  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::string head_;
};

class HostileClientTest : public ::testing::Test {
 protected:
  void StartWith(std::vector<std::string> args = {}) {
    // Writing to a connection the service has closed is part of these tests.
    signal(SIGPIPE, SIG_IGN);
    // A test may call StartWith more than once. Each call replaces the service and its client, so
    // counters kept by the earlier process do not carry over.
    svc_ = std::make_unique<ServiceProcess>(std::move(args));
    svc_->Start();
    http_ = std::make_unique<HttpsClient>(svc_->BaseUrl(), svc_->CaPath());
    if (ctx_) SSL_CTX_free(ctx_);
    // The context trusts the certificate file of the service just started, so it has to be rebuilt
    // whenever the service is replaced. The old one is freed first to avoid a leak.
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx_, svc_->CaPath().c_str(), nullptr);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  void TearDown() override {
    if (ctx_) SSL_CTX_free(ctx_);
  }

  // The service's peak resident memory so far, and its resident memory now, in MiB.
  double PeakMemoryMiB() const { return StatusMiB("VmHWM:"); }
  double ResidentMiB() const { return StatusMiB("VmRSS:"); }
  // Starts the peak over from the resident size now, so that one step's peak can be told apart.
  void ResetPeakMemory() const { std::ofstream("/proc/" + std::to_string(svc_->Pid()) + "/clear_refs") << "5"; }
  double StatusMiB(const std::string& field) const {
    std::ifstream in("/proc/" + std::to_string(svc_->Pid()) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + field.size()) / 1024.0;
    }
    return -1;
  }

  HttpResult Post(const std::string& path, const json& body) { return http_->Post(path, body.dump()); }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<HttpsClient> http_;
  SSL_CTX* ctx_ = nullptr;
};

// Progress of one generated body: sent grows with each callback and does not pass limit.
struct Upload {
  size_t limit = 0;
  size_t sent = 0;
};

size_t ReadZeros(char* buf, size_t size, size_t n, void* user) {
  auto* u = static_cast<Upload*>(user);
  // Gives out as much as fits in the buffer or is still left. Once sent reaches limit this is 0,
  // which tells libcurl that the body is complete; with a 64 KiB buffer, 2 MiB takes 32 calls and
  // then one that returns 0.
  size_t give = std::min(size * n, u->limit - u->sent);
  std::memset(buf, ' ', give);
  u->sent += give;
  return give;
}

// A chunked POST of `bytes` spaces; returns the status and how much the client got to send.
std::pair<long, size_t> ChunkedPost(const ServiceProcess& svc, const std::string& path, size_t bytes, bool expect) {
  CURL* curl = curl_easy_init();
  Upload u{bytes, 0};
  std::string url = svc.BaseUrl() + path, reply;
  curl_slist* headers = curl_slist_append(nullptr, "Transfer-Encoding: chunked");
  // For an upload like this libcurl would by default announce the body and wait for "100
  // Continue". A header with an empty value removes that announcement, so the body starts at once.
  if (!expect) headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, svc.CaPath().c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadZeros);
  curl_easy_setopt(curl, CURLOPT_READDATA, &u);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  // The reply body is dropped, as libcurl would otherwise print it to standard output. The plus
  // sign turns the lambda into a plain function pointer, which a variadic call needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t s, size_t n, void*) { return s * n; });
  // The result is not checked, because the service may close the connection in the middle of the
  // upload. A status received before that can still be read below; without one it stays 0.
  curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // libcurl uses the header list during the transfer without copying it, so it may be freed only
  // after the transfer has ended.
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return {status, u.sent};
}

TEST_F(HostileClientTest, OversizedBodiesAre413AtOnceWhateverTheFramingAndMemoryStaysSmall) {
  StartWith();
  const size_t hundred_mb = 100u << 20;
  auto start = Clock::now();
  auto [status, sent] = ChunkedPost(*svc_, "/ott/v1/set_key_data", hundred_mb, false);
  EXPECT_EQ(status, 413);
  // The count covers everything handed to libcurl, including data still in socket buffers when the
  // refusal arrives. The bound is therefore generous, yet far below the full 100 MiB.
  EXPECT_LT(sent, 40u << 20) << "refused while the body came in, not after all of it";
  EXPECT_LT(SecondsSince(start), 10.0);
  EXPECT_LT(PeakMemoryMiB(), kMemoryBoundMiB);
  std::cout << "chunked 100 MB: " << status << " after " << sent / 1048576.0 << " MiB sent; service peak "
            << PeakMemoryMiB() << " MiB\n";

  // The same with the client waiting for "100 Continue", and with a declared length.
  EXPECT_EQ(ChunkedPost(*svc_, "/tracer/v1/upload2_h", hundred_mb, true).first, 413);
  HttpResult declared = http_->Post("/tracer/v1/upload2_h", std::string((8u << 20) + 1, ' '));
  EXPECT_EQ(declared.status, 413);
  // Closing matters because the rest of the refused body may still be on its way, and on a reused
  // connection it would be taken for the next request.
  EXPECT_EQ(declared.Header("Connection"), "close");
  EXPECT_LT(PeakMemoryMiB(), kMemoryBoundMiB);

  // Four at once.
  std::vector<std::thread> four;
  std::atomic<int> refused{0};
  for (int i = 0; i < 4; ++i) {
    // Each thread adds 1 for a 413 and 0 otherwise. The counter is atomic because four threads
    // write to it.
    four.emplace_back([&] { refused += ChunkedPost(*svc_, "/ott/v1/set_key_data", hundred_mb, false).first == 413; });
  }
  for (auto& t : four) t.join();
  EXPECT_EQ(refused, 4);
  EXPECT_LT(PeakMemoryMiB(), kMemoryBoundMiB);
  std::cout << "four at once: service peak " << PeakMemoryMiB() << " MiB\n";

  // A chunked body within the limit is read and handled (here: not JSON, so 400).
  EXPECT_EQ(ChunkedPost(*svc_, "/tracer/v1/upload2_h", 2u << 20, true).first, 400);
  EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 200) << "the service still answers";
}

// 256 connections from four addresses (within the per-address cap), each sending a body of the
// largest size slowly: only what fits in the body budget (64 MiB, eight such bodies) is taken in;
// the others are answered 503 with Retry-After while their bodies are still coming, and once the
// connections are gone the service's memory is back where it was.
TEST_F(HostileClientTest, ManySlowLargeBodiesShareOneBudgetAndTheirMemoryGoesBack) {
  StartWith();
  const int port = svc_->Port();
  const size_t body = 8u << 20;
  const double budget_mib = 64, resident_before = ResidentMiB();
  const std::string head =
      "POST /tracer/v1/upload2_h HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  const std::string piece(256u << 10, ' ');
  // Twice: the allocator must give back a second burst as well as the first. The first one's
  // bodies are dropped unfinished; the second one's are finished and answered.
  for (int burst = 0; burst < 2; ++burst) {
    std::vector<std::unique_ptr<TlsConnection>> conns;
    for (int i = 0; i < 256; ++i) {
      conns.push_back(std::make_unique<TlsConnection>(ctx_, "127.0.0." + std::to_string(2 + i / 64), port));
      ASSERT_TRUE(conns.back()->ok()) << i;
    }
    for (auto& c : conns) c->Send(head + piece);
    // Answers to come while the bodies are a thirty-second part sent: for all but what the
    // budget holds, within five seconds (at once, in fact).
    std::vector<TlsConnection*> taken;
    for (auto& c : conns) taken.push_back(c.get());
    int busy = 0;
    auto start = Clock::now();
    for (double until = 5.0; SecondsSince(start) < until;) {
      std::vector<TlsConnection*> still;
      for (auto* c : taken) {
        std::string answer = c->AnswerHead(0.002);
        if (answer.empty()) {
          still.push_back(c);
          continue;
        }
        EXPECT_EQ(answer.rfind("HTTP/1.1 503 ", 0), 0u) << answer;
        EXPECT_NE(answer.find("\r\nRetry-After: "), std::string::npos) << answer;
        ++busy;
      }
      taken.swap(still);
      if (taken.size() <= 8 && until == 5.0) until = SecondsSince(start) + 0.5;  // one more look
    }
    EXPECT_GE(busy, 256 - 8) << "refused while their bodies came in";
    // The bodies that were taken in come in whole but for their last byte, and stay.
    for (size_t sent = piece.size(); sent + piece.size() < body; sent += piece.size()) {
      for (auto* c : taken) c->Send(piece);
    }
    for (auto* c : taken) c->Send(piece.substr(0, piece.size() - 1));
    const double peak = PeakMemoryMiB();
    std::cout << "burst " << burst + 1 << ", 256 slow 8 MiB bodies: " << busy << " refused with 503, "
              << taken.size() << " taken in; service resident " << resident_before << " MiB before, peak " << peak
              << " MiB\n";
    if (kMemoryMeasurable) { EXPECT_LT(peak, resident_before + budget_mib + 48) << "the budget bounds what bodies hold"; }
    // While the budget is spent, requests without a body are served and bodies wait their turn.
    EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 200);
    HttpResult small = http_->Post("/ott/v2/check_new", R"({"app_version":"1.0.4"})");
    EXPECT_EQ(small.status, 503);
    EXPECT_FALSE(small.Header("Retry-After").empty());
    if (burst == 1) {
      for (auto* c : taken) c->Send(" ");
      auto sent = Clock::now();
      for (auto* c : taken) {
        EXPECT_EQ(c->AnswerHead(std::max(0.1, 30 - SecondsSince(sent))).rfind("HTTP/1.1 400 ", 0), 0u)
            << "a finished body is handled (spaces are no JSON)";
      }
    }

    conns.clear();
    double resident_after = ResidentMiB();
    for (int i = 0; kMemoryMeasurable && i < 50 && resident_after > resident_before + 24; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      resident_after = ResidentMiB();
    }
    std::cout << "after the connections closed: service resident " << resident_after << " MiB\n";
    if (kMemoryMeasurable) { EXPECT_LT(resident_after, resident_before + 24) << "the bodies' memory went back"; }
    EXPECT_EQ(http_->Post("/ott/v2/check_new", R"({"app_version":"1.0.4"})").status, 204) << "the budget is free again";
  }
}

// A JSON body costs far more memory parsed than as bytes: "{}," is three bytes but an object in
// memory. Bodies of countless tiny values are refused before they are built, and the values of the
// bodies being handled share the service's memory budget, so neither a few large bodies nor many
// small ones at once inflate the service; a real trace batch of the largest size still goes in.
TEST_F(HostileClientTest, JsonBodiesOfCountlessTinyValuesDoNotInflateTheService) {
  // The traces' byte quota would stop the largest bodies first; it is not what is tried here.
  StartWith({"--trace-bytes-quota", "1000000000"});
  const double budget_mib = 64;
  auto tiny_values = [](const std::string& head, size_t count) {
    std::string body = head + "[";
    body.reserve(head.size() + 3 * count + 3);
    for (size_t i = 0; i < count; ++i) body += i ? ",{}" : "{}";
    return body + "]}";
  };
  struct Case {
    const char* name;
    const char* path;
    std::string body;
    int copies;
    std::vector<long> statuses;  // what each may be answered
  };
  const size_t most = (8u << 20) / 3 - 64;
  std::vector<Case> cases = {
      {"key value, 8 MiB of {}", "/ott/v1/set_key_data",
       tiny_values(R"({"session_token":"x","app_tag":"TAVI","key":"k","data":"d","pad":)", most), 8, {413}},
      {"traces, 8 MiB of {}", "/tracer/v1/upload2_h", tiny_values(R"({"traces":)", most), 8, {413}},
      {"key value, 64 KiB of {}", "/ott/v1/set_key_data",
       tiny_values(R"({"session_token":"x","app_tag":"TAVI","key":"k","data":"d","pad":)", 21000), 16, {413}},
      // Under the traces' count: taken in as the budget allows (a batch of empty objects is then
      // refused for its missing members), the rest told to come back.
      {"traces, 250000 {}", "/tracer/v1/upload2_h", tiny_values(R"({"traces":)", 250000), 16, {400, 503}},
  };
  for (const auto& c : cases) {
    ResetPeakMemory();
    const double resident = ResidentMiB();
    std::vector<std::thread> threads;
    std::vector<long> got(c.copies);
    for (int i = 0; i < c.copies; ++i) {
      threads.emplace_back([&, i] {
        HttpsClient http(svc_->BaseUrl(), svc_->CaPath());
        got[i] = http.Post(c.path, c.body).status;
      });
    }
    for (auto& t : threads) t.join();
    for (long status : got) {
      EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end()) << c.name << ": " << status;
    }
    std::cout << c.name << ", " << c.copies << " at once: service peak " << PeakMemoryMiB() << " MiB (resident "
              << resident << " MiB before)\n";
    if (kMemoryMeasurable) { EXPECT_LT(PeakMemoryMiB(), resident + budget_mib + 48) << c.name; }
  }

  // The largest batch the app sends (1 MiB) of the smallest traces.
  json traces = json::array();
  json trace = {{"create_time", "2024-05-01T08:00:00Z"}, {"trace_type", 0}, {"user_type", -1},
                {"user_id", -1},  {"tags", ""}, {"msg", ""}, {"att", ""}};
  for (size_t bytes = 0; bytes + trace.dump().size() + 1 < (1u << 20) - 100; bytes += trace.dump().size() + 1) {
    traces.push_back(trace);
  }
  json batch = {{"device_id", "dev"}, {"device_info", ""}, {"app_info", "TAVI"}, {"traces", traces}};
  EXPECT_EQ(Post("/tracer/v1/upload2_h", batch).status, 200) << traces.size() << " traces";
}

TEST_F(HostileClientTest, IdleAndTricklingConnectionsDoNotDelayOtherClients) {
  StartWith();
  const int port = svc_->Port();
  // 500 connections that never start TLS, 25 from each of 20 addresses (under the per-address cap).
  std::vector<int> idle;
  for (int i = 0; i < 500; ++i) {
    int fd = ConnectFrom("127.0.1." + std::to_string(1 + i / 25), port);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  // 200 that finish TLS and then send their request head a byte at a time.
  std::vector<std::unique_ptr<TlsConnection>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<TlsConnection>(ctx_, "127.0.2." + std::to_string(1 + i / 25), port));
    ASSERT_TRUE(slow.back()->ok()) << i;
  }
  std::atomic<bool> stop{false};
  // Until this thread is joined, the code below uses EXPECT and not ASSERT. An ASSERT would return
  // early and destroy a running std::thread, which ends the whole test program.
  std::thread trickle([&] {
    // The blank line that would end the head is left out, so these requests stay unfinished. The
    // 65 bytes at one per 100 ms last at least 6.5 s, longer than five requests of under 1 s each.
    const std::string head = "POST /ott/v1/set_key_data HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n";
    for (size_t at = 0; !stop && at < head.size(); ++at) {
      for (auto& c : slow) c->Send(head.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  for (int i = 0; i < 5; ++i) {
    HttpsClient fresh(svc_->BaseUrl(), svc_->CaPath());  // a new connection and handshake each time
    auto t0 = Clock::now();
    HttpResult r = fresh.PostNoBody("/ott/v1/get_wxpublic_code");
    double took = SecondsSince(t0);
    EXPECT_EQ(r.status, 200);
    EXPECT_LT(took, 1.0) << "request " << i;
  }
  stop = true;
  // The thread uses the connections in slow, so it must have ended before they are destroyed at
  // the end of the test.
  trickle.join();
  for (int fd : idle) close(fd);
}

// SIGTERM as an operator's rolling restart sends it: the request in flight is answered (and told
// the connection closes), a kept-alive connection waiting for its next request is closed, no new
// connection is taken meanwhile, and the service exits 0.
TEST_F(HostileClientTest, SigtermAnswersRequestsInFlightAndTakesNoNewConnections) {
  StartWith({"--latency", "1200"});
  const std::string request = "POST /ott/v2/check_new HTTP/1.1\r\nHost: t\r\nContent-Length: 23\r\n\r\n{\"app_version\":\"1.0.0\"}";
  TlsConnection kept(ctx_, "127.0.0.1", svc_->Port());
  ASSERT_TRUE(kept.ok());
  ASSERT_TRUE(kept.Send(request));
  std::string first = kept.AnswerHead(5);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first.find("Connection: close"), std::string::npos) << first;

  TlsConnection busy(ctx_, "127.0.0.1", svc_->Port());
  ASSERT_TRUE(busy.ok());
  ASSERT_TRUE(busy.Send(request));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto stop = Clock::now();
  ASSERT_EQ(kill(svc_->Pid(), SIGTERM), 0);

  EXPECT_TRUE(ClosedWithin(kept.fd(), 0.8)) << "an idle kept-alive connection is closed at once";
  int late = ConnectFrom("127.0.0.1", svc_->Port());
  EXPECT_LT(late, 0) << "a connection made after the stop began was taken";
  if (late >= 0) close(late);
  std::string answer = busy.AnswerHead(5);
  ASSERT_FALSE(answer.empty()) << "the request in flight was dropped";
  EXPECT_EQ(answer.rfind("HTTP/1.1 204", 0), 0u) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_GT(SecondsSince(stop), 0.5) << "answered only once its work was done";
  EXPECT_EQ(svc_->WaitForExit(5), 0);
}

TEST_F(HostileClientTest, ConnectionsOverTheCapsAreRefusedAtOnce) {
  StartWith({"--max-connections-per-address", "8", "--max-connections", "20"});
  const int port = svc_->Port();
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(ConnectFrom("127.0.3.1", port));
  // A connect succeeds as soon as the kernel has queued it, before the service has accepted it.
  // The pause lets the service count the held connections first. For the same reason a refusal
  // shows up as a close and not as a failed connect.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int over_address = ConnectFrom("127.0.3.1", port);
  EXPECT_TRUE(ClosedWithin(over_address, 1.0)) << "ninth from one address";
  // Twelve more, each from an address of its own, bring the total to 8 + 12 = 20 without reaching
  // any address's cap. The next one also uses a fresh address, so only the total can refuse it.
  for (int i = 0; i < 12; ++i) held.push_back(ConnectFrom("127.0.3." + std::to_string(2 + i), port));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  int over_total = ConnectFrom("127.0.3.100", port);
  EXPECT_TRUE(ClosedWithin(over_total, 1.0)) << "twenty-first in all";
  for (int fd : held) EXPECT_FALSE(ClosedWithin(fd, 0.01)) << "those within the caps stay open";
  close(over_address);
  close(over_total);
  for (int fd : held) close(fd);
  // Closed connections give their places back.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 200);
}

TEST_F(HostileClientTest, EachPhaseHasItsTimeLimit) {
  StartWith({"--handshake-timeout", "300", "--head-timeout", "300", "--body-timeout", "300", "--idle-timeout", "300"});
  const int port = svc_->Port();
  struct Case {
    const char* name;
    std::string head;  // sent at once after TLS; then one byte every 100 ms
    bool tls;
  } cases[] = {
      {"silent, no handshake", "", false},
      {"trickled head", "POST /ott/v1/login HTTP/1.1\r\n", true},
      {"trickled body", "POST /ott/v1/login HTTP/1.1\r\nContent-Length: 100\r\n\r\n{", true},
      {"idle after an answer", "POST /ott/v1/get_wxpublic_code HTTP/1.1\r\n\r\n", true},
  };
  for (const auto& tc : cases) {
    auto t0 = Clock::now();
    std::unique_ptr<TlsConnection> tls;
    int raw = -1;
    if (tc.tls) {
      tls = std::make_unique<TlsConnection>(ctx_, "127.0.0.1", port);
      ASSERT_TRUE(tls->ok()) << tc.name;
      tls->Send(tc.head);
    } else {
      raw = ConnectFrom("127.0.0.1", port);
    }
    int fd = tls ? tls->fd() : raw;
    bool closed = false;
    // Up to 30 rounds of 0.1 s, with ClosedWithin doing the waiting. A byte every 100 ms always
    // arrives within the 300 ms limit, so a timer that restarted on each byte would keep the
    // connection open past the upper bound checked below.
    for (int i = 0; i < 30 && !closed; ++i) {
      // The idle case must stay silent after its answer, because more bytes would begin a new
      // request and test a different limit.
      if (tls && std::string(tc.name) != "idle after an answer") tls->Send("a");
      closed = ClosedWithin(fd, 0.1);
    }
    double took = SecondsSince(t0);
    EXPECT_TRUE(closed) << tc.name;
    // The lower bound sits a little under the 300 ms limit to allow for timer differences, and it
    // rules out a service that simply closes at once.
    EXPECT_GT(took, 0.25) << tc.name;
    EXPECT_LT(took, 1.5) << tc.name;
    // A TLS connection closes its own descriptor, so only the plain one is closed here.
    if (raw >= 0) close(raw);
  }
}

TEST_F(HostileClientTest, QuotasAnswer429WithRetryAfter) {
  StartWith({"--account-quota", "2", "--login-quota", "4", "--trace-quota", "2", "--trace-bytes-quota", "100000"});
  auto expect_429 = [](const HttpResult& r, long max_wait, const char* what) {
    EXPECT_EQ(r.status, 429) << what;
    long wait = std::atol(r.Header("Retry-After").c_str());
    EXPECT_GE(wait, 1) << what;
    EXPECT_LE(wait, max_wait) << what;
  };
  // QR logins started per address.
  std::vector<std::string> paths;
  for (int i = 0; i < 4; ++i) {
    HttpResult code = http_->PostNoBody("/ott/v1/get_wxpublic_code");
    ASSERT_EQ(code.status, 200) << i;
    paths.push_back(json::parse(code.body).at("url").get<std::string>().substr(svc_->BaseUrl().size()));
  }
  expect_429(http_->PostNoBody("/ott/v1/get_wxpublic_code"), 600, "fifth login");
  // Accounts made per address: two new learners, then no third; a known phone still logs in.
  HttpResult first = ConfirmOnPhone(*http_, svc_->BaseUrl(), paths[0]);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(ConfirmOnPhone(*http_, svc_->BaseUrl(), paths[1]).status, 200);
  HttpResult third = ConfirmOnPhone(*http_, svc_->BaseUrl(), paths[2]);
  expect_429(third, 3600, "third account");
  EXPECT_NE(third.body.find("请稍后再试"), std::string::npos) << "the phone sees a page it can read";
  std::string cookie = first.Header("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(ConfirmOnPhone(*http_, svc_->BaseUrl(), paths[2], cookie).status, 200);

  // Trace batches per device, then per address, then bytes per address.
  auto batch = [](const std::string& device, size_t msg_bytes) {
    json traces = json::array({{{"create_time", "2024-05-01T08:00:00Z"}, {"trace_type", 0}, {"user_type", -1},
                                {"user_id", -1}, {"tags", "app_start"}, {"msg", std::string(msg_bytes, 'm')},
                                {"att", ""}}});
    return json{{"device_id", device}, {"device_info", ""}, {"app_info", "TAVI;1.0.4;Pilo;OTT"}, {"traces", traces}};
  };
  EXPECT_EQ(Post("/tracer/v1/upload2_h", batch("dev-a", 10)).status, 200);
  EXPECT_EQ(Post("/tracer/v1/upload2_h", batch("dev-a", 10)).status, 200);
  expect_429(Post("/tracer/v1/upload2_h", batch("dev-a", 10)), 600, "third batch of a device");
  int accepted = 2;
  for (int d = 0; d < 30 && accepted < 30; ++d) {
    HttpResult r = Post("/tracer/v1/upload2_h", batch("dev-" + std::to_string(d), 10));
    if (r.status != 200) {
      expect_429(r, 600, "batches of one address");
      break;
    }
    ++accepted;
  }
  EXPECT_EQ(accepted, 19) << "twenty batches per address (ten times a device's), one of them refused above";
}

TEST_F(HostileClientTest, ForwardedAddressesCountOnlyFromATrustedProxy) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, long>> requests;  // X-Forwarded-For, status
  } cases[] = {
      {{"--login-quota", "1", "--trusted-proxy", "127.0.0.9,127.0.0.1"},
       {{"10.0.0.1", 200}, {"10.0.0.1", 429}, {"10.0.0.2", 200}, {"192.168.0.7, 10.0.0.2", 429}}},
      // From an untrusted peer the header is the client's own word: ignored.
      {{"--login-quota", "1"}, {{"10.0.0.1", 200}, {"10.0.0.2", 429}}},
  };
  for (const auto& tc : cases) {
    // Each case gets a new service, so the single login used up in the first case does not affect
    // the second.
    StartWith(tc.args);
    for (const auto& [forwarded, status] : tc.requests) {
      HttpResult r = http_->Post("/ott/v1/get_wxpublic_code", "", {"X-Forwarded-For: " + forwarded});
      EXPECT_EQ(r.status, status) << tc.args.size() << " " << forwarded;
    }
  }
}

TEST_F(HostileClientTest, TraceBytesPerAddressAndTheStoreSizeAreBounded) {
  StartWith({"--trace-bytes-quota", "30000", "--trace-store-max-bytes", "5000"});
  auto batch = [](int i) {
    json traces = json::array({{{"create_time", "2024-05-01T08:00:00Z"}, {"trace_type", 0}, {"user_type", -1},
                                {"user_id", -1}, {"tags", "batch-" + std::to_string(i)},
                                {"msg", std::string(1500, 'm')}, {"att", ""}}});
    return json{{"device_id", "dev-" + std::to_string(i)}, {"device_info", ""}, {"app_info", "TAVI"}, {"traces", traces}};
  };
  int stored = 0;
  // A message alone is 1500 bytes, so with the JSON around it fewer than 20 batches fit into 30000
  // bytes. The loop should therefore meet a 429 well before its own end.
  for (int i = 0; i < 30; ++i) {
    HttpResult r = Post("/tracer/v1/upload2_h", batch(i));
    if (r.status == 429) break;
    ASSERT_EQ(r.status, 200) << i;
    ++stored;
  }
  EXPECT_GE(stored, 10);
  EXPECT_LT(stored, 30) << "the bytes one address may send run out";

  std::string out;
  ASSERT_EQ(svc_->RunTool({"trace-stats", "--data-dir", svc_->DataDir()}, out), 0);
  json stats = json::parse(out);
  EXPECT_LE(stats.at("bytes").get<int64_t>(), 5000);
  // Every accepted batch has to be either kept or counted as dropped, so none disappears
  // unrecorded.
  EXPECT_EQ(stats.at("batches").get<int64_t>() + stats.at("dropped_batches").get<int64_t>(), stored);
  // At most three messages of 1500 bytes fit into 5000 bytes, since four already need 6000. All
  // but three of the accepted batches must therefore have been dropped.
  EXPECT_GE(stats.at("dropped_batches").get<int64_t>(), stored - 3);
  ASSERT_EQ(svc_->RunTool({"traces", "--last", "100", "--data-dir", svc_->DataDir()}, out), 0);
  EXPECT_NE(out.find("batch-" + std::to_string(stored - 1)), std::string::npos) << "the newest stays";
  EXPECT_EQ(out.find("\"batch-0\""), std::string::npos) << "the oldest went first";
}

TEST_F(HostileClientTest, RequestsCannotWriteLogLinesOfTheirOwn) {
  StartWith();
  const std::string forged = "POST /ott/v1/set_key_data 200 0ms";
  // In a path, %0a decodes to a line feed and %0d to a carriage return. Written to the log as they
  // are, they would start a new line that looks like a real POST entry.
  EXPECT_EQ(http_->Get("/assets/x%0aPOST%20/ott/v1/set_key_data%20200%200ms").status, 404);
  EXPECT_EQ(http_->Get("/assets/x%0d%0a" + std::string("POST%20/ott/v1/login%20200%200ms")).status, 404);
  EXPECT_EQ(http_->Get("/ott/scan/%0aPOST%20/x").status, 404);
  // The service is stopped before its log is read, so all three entries are complete.
  svc_->Stop();
  std::istringstream log(svc_->Log());
  int lines = 0;
  for (std::string line; std::getline(log, line);) {
    ++lines;
    // The test sends nothing but GET requests, so a line that starts in any other way must have
    // come from inside a path. The count of three below also catches a line that was split.
    EXPECT_EQ(line.rfind("GET ", 0), 0u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    EXPECT_NE(line.rfind(forged, 0), 0u) << line;
  }
  EXPECT_EQ(lines, 3) << svc_->Log();
  // The line feed is expected as the four visible characters of a hex escape, followed by the
  // decoded rest of the path and the real status, all within one entry.
  EXPECT_NE(svc_->Log().find("/assets/x\\x0aPOST /ott/v1/set_key_data 200 0ms 404 "), std::string::npos)
      << svc_->Log();
}

TEST_F(HostileClientTest, AssetsServeOnlyCatalogEntries) {
  StartWith();
  svc_->AddAsset("TAVI/listed.ab", "listed");
  // These files are written straight into the content directory and not through AddAsset, so they
  // exist on disk without being in the catalog.
  for (const char* name : {".hidden", "TAVI/.secret.ab", "TAVI/unlisted.ab"}) {
    std::ofstream(svc_->ContentDir() + "/" + name) << "not for clients";
  }
  struct Case {
    const char* path;
    long status;
  } cases[] = {{"/assets/TAVI/listed.ab", 200}, {"/assets/catalog.json", 404}, {"/assets/.hidden", 404},
               {"/assets/TAVI/.secret.ab", 404}, {"/assets/TAVI/unlisted.ab", 404}, {"/assets/TAVI/", 404}};
  for (const auto& tc : cases) {
    HttpResult r = http_->Get(tc.path);
    EXPECT_EQ(r.status, tc.status) << tc.path;
    // The bodies are checked as well as the status, so an answer of 404 that still carried a
    // file's content or the catalog's text would fail.
    EXPECT_EQ(r.body.find("not for clients"), std::string::npos) << tc.path;
    EXPECT_EQ(r.body.find("\"assets\""), std::string::npos) << tc.path;
  }
}

}  // namespace
}  // namespace service_test
