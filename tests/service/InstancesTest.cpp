// Three tavi-service instances on one PostgreSQL database behind a real haproxy, passing TLS
// through or ending it and speaking HTTPS to the instances, as an operator runs them: the public URL is the balancer's, every step of a QR login
// and what follows it is answered by another instance, and a rolling restart (SIGTERM, start
// again, next) under 32 writing clients costs them no error and loses no acknowledged write.
//
// The run's record (which instance answered each step, the restart's figures, haproxy's log) is
// added to $TAVI_INSTANCES_LOG, or instances.log in the working directory.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/HttpsClient.h"
#include "service/PostgresCluster.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// A free loopback port for the balancer's front (bound once, released, then given to haproxy).
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

bool HaproxyAvailable() { return std::system("command -v haproxy >/dev/null 2>&1") == 0; }

enum class Balancing { Passthrough, TlsAtBalancer };

// haproxy in the foreground, round robin over the instances, health-checked every 100 ms (a
// connect); a
// connection an instance refuses is tried on another. With TLS ended at haproxy it serves the
// instances' certificate and checks theirs against the service's CA.
class Haproxy {
 public:
  Haproxy(const std::string& dir, int front, const std::vector<int>& ports, Balancing mode, const std::string& tls)
      : log_(dir + "/haproxy.log") {
    const bool http = mode == Balancing::TlsAtBalancer;
    if (http) {
      std::ofstream(dir + "/front.pem") << Slurp(tls + "/server.pem") << Slurp(tls + "/server-key.pem");
      ::chmod((dir + "/front.pem").c_str(), 0600);
    }
    std::ofstream cfg(dir + "/haproxy.cfg");
    cfg << "global\n  maxconn 4096\n  log stderr format raw local0 info\n"
        << "defaults\n  mode " << (http ? "http" : "tcp") << "\n  log global\n  option " << (http ? "httplog" : "tcplog")
        << "\n  timeout connect 2s\n  timeout check 2s\n  timeout client 60s\n  timeout server 60s\n  retries 3\n  option redispatch 1\n";
    if (http) cfg << "  option forwardfor\n";
    cfg << "frontend tavi\n  bind 127.0.0.1:" << front << (http ? " ssl crt " + dir + "/front.pem" : "")
        << "\n  default_backend instances\n"
        << "backend instances\n  balance roundrobin\n";
    for (size_t i = 0; i < ports.size(); ++i) {
      cfg << "  server i" << i << " 127.0.0.1:" << ports[i] << " check inter 100ms fall 1 rise 1";
      // Checks connect only: a TLS handshake every 100 ms per instance is real load on a small
      // machine, and a check that times out takes a healthy instance out.
      if (http) cfg << " ssl verify required ca-file " << tls << "/ca.pem no-check-ssl";
      cfg << "\n";
    }
    cfg.close();
    pid_ = fork();
    if (pid_ == 0) {
      int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      execlp("haproxy", "haproxy", "-db", "-f", (dir + "/haproxy.cfg").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Haproxy() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  std::string Log() const { return Slurp(log_); }

 private:
  std::string log_;
  pid_t pid_ = -1;
};

class InstancesTest : public ::testing::TestWithParam<Balancing> {
 protected:
  void SetUp() override {
    if (!HaproxyAvailable()) GTEST_SKIP() << "haproxy is not installed";
    if (!PostgresCluster::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
    cluster_ = std::make_unique<PostgresCluster>();
    const std::string database = cluster_->CreateDatabase();
    front_ = FreePort();
    public_ = "https://127.0.0.1:" + std::to_string(front_);
    // All connections come from loopback here, as from one large household.
    std::vector<std::string> args = {"--database", database, "--public-url", public_, "--account-quota", "1000",
                                     "--login-quota", "1000", "--max-connections-per-address", "1000",
                                     "--stop-timeout", "10000", "--requests-per-connection", "300"};
    if (GetParam() == Balancing::TlsAtBalancer) args.insert(args.end(), {"--trusted-proxy", "127.0.0.1"});
    for (int i = 0; i < 3; ++i) {
      svcs_.push_back(std::make_unique<ServiceProcess>(args));
      if (i == 0) svcs_[0]->AddAsset("TAVI/v1.0.1/words/contents.ab", std::string(5000, 'w'));
      if (i > 0) svcs_[i]->ShareDirectoriesOf(*svcs_[0]);
      svcs_[i]->Start();
      svcs_[i]->KeepPort();
      ports_.push_back(svcs_[i]->Port());
    }
    dir_ = svcs_[0]->Root();
    haproxy_ = std::make_unique<Haproxy>(dir_, front_, ports_, GetParam(), svcs_[0]->DataDir() + "/tls");
    // Up once the balancer answers.
    for (int i = 0; i < 100; ++i) {
      HttpsClient probe(public_, Ca());
      if (probe.PostNoBody("/ott/v1/get_wxpublic_code").status == 200) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    const char* path = std::getenv("TAVI_INSTANCES_LOG");
    log_.open(path && *path ? path : "instances.log", std::ios::app);
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    log_ << "=== " << test->test_suite_name() << "." << test->name() << "\n";
  }
  void TearDown() override {
    if (haproxy_) log_ << "\n--- haproxy's log\n" << haproxy_->Log();
  }

  std::string Ca() const { return svcs_[0]->CaPath(); }

  // Which instance answered the one request made since `before` (its logs' line counts).
  int AnsweredBy(const std::vector<size_t>& before) const {
    int who = -1;
    for (size_t i = 0; i < svcs_.size(); ++i) {
      if (Lines(svcs_[i]->Log()) > before[i]) who = who == -1 ? static_cast<int>(i) : -2;
    }
    return who;
  }
  std::vector<size_t> LogLines() const {
    std::vector<size_t> out;
    for (const auto& s : svcs_) out.push_back(Lines(s->Log()));
    return out;
  }

  std::unique_ptr<PostgresCluster> cluster_;
  std::vector<std::unique_ptr<ServiceProcess>> svcs_;
  std::vector<int> ports_;
  std::unique_ptr<Haproxy> haproxy_;
  int front_ = 0;
  std::string public_, dir_;
  std::ofstream log_;
};

TEST_P(InstancesTest, EachStepOfALoginIsAnsweredByAnotherInstanceThroughTheBalancer) {
  // Each step on a connection of its own, as a TV, a phone and a downloader make them; the
  // balancer deals connections out in turn.
  std::vector<int> who;
  auto step = [&](const std::string& name, auto request) {
    auto before = LogLines();
    HttpsClient http(public_, Ca());
    HttpResult r = request(http);
    // The instance writes its log line once it has answered.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    who.push_back(AnsweredBy(before));
    log_ << name << ": " << r.status << " from instance " << who.back() << "\n";
    return r;
  };
  HttpResult code = step("login code", [](HttpsClient& h) { return h.PostNoBody("/ott/v1/get_wxpublic_code"); });
  ASSERT_EQ(code.status, 200);
  json c = json::parse(code.body);
  const std::string url = c.at("url"), session = c.at("session");
  ASSERT_EQ(url.rfind(public_ + "/ott/scan/", 0), 0u) << url;
  const std::string path = url.substr(public_.size());
  EXPECT_EQ(step("QR image", [&](HttpsClient& h) { return h.Post("/ott/v1/proxy", json{{"url", url}}.dump()); }).status,
            200);
  LoginPage page;
  EXPECT_EQ(step("phone page", [&](HttpsClient& h) { return (page = OpenLoginPage(h, path)).page; }).status, 200);
  HttpResult confirm = step("confirm", [&](HttpsClient& h) {
    return PostConfirm(h, path, page.form_token, page.form_cookie, {"Origin: " + public_, "Sec-Fetch-Site: same-origin"});
  });
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  std::string phone = confirm.Header("Set-Cookie");
  phone = phone.substr(0, phone.find(';'));
  HttpResult poll = step("poll", [&](HttpsClient& h) {
    return h.Post("/ott/v1/get_wxpublic_code_result", json{{"session", session}}.dump());
  });
  EXPECT_EQ(poll.status, 200) << poll.body;
  HttpResult info = step("asset info", [](HttpsClient& h) {
    return h.Post("/ott/v2/get_asset_info2",
                  json{{"app_version", "TAVI-1.0.4"}, {"asset_path", "TAVI/v1.0.1/words/contents.ab"}}.dump());
  });
  ASSERT_EQ(info.status, 200) << info.body;
  const std::string asset = json::parse(info.body).at("url");
  ASSERT_EQ(asset.rfind(public_ + "/assets/", 0), 0u) << asset;
  HttpResult file = step("asset", [&](HttpsClient& h) { return h.Get(asset.substr(public_.size())); });
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), 5000u);
  EXPECT_EQ(step("report", [&](HttpsClient& h) { return h.Get("/ott/scan/report", {"Cookie: " + phone}); }).status, 200);

  for (size_t i = 0; i < who.size(); ++i) {
    EXPECT_GE(who[i], 0) << "step " << i << " was not answered by exactly one instance";
    if (i > 0) {
      EXPECT_NE(who[i], who[i - 1]) << "steps " << i - 1 << " and " << i << " came to the same instance";
    }
  }
}

// One client of the restart: its own learner, one kept-alive connection, writing its counter.
struct Writer {
  std::string session;
  long acknowledged = -1;  // the last value the service answered 200 for
  long attempted = -1;
  long errors = 0;
  long writes = 0;
};

TEST_P(InstancesTest, ARollingRestartUnder32WritingClientsCostsNoErrorAndNoWrite) {
  constexpr int kClients = 32;
  std::vector<Writer> writers(kClients);
  {
    HttpsClient http(public_, Ca());
    for (auto& w : writers) {
      json c = json::parse(http.PostNoBody("/ott/v1/get_wxpublic_code").body);
      std::string url = c.at("url");
      ASSERT_EQ(ConfirmOnPhone(http, public_, url.substr(public_.size())).status, 200);
      HttpResult r = http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", c["session"]}}.dump());
      ASSERT_EQ(r.status, 200) << r.body;
      w.session = json::parse(r.body).at("session_token");
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  std::mutex errors_mutex;
  std::vector<std::string> error_texts;
  for (auto& w : writers) {
    threads.emplace_back([&, &w = w] {
      CURL* curl = curl_easy_init();
      const std::string url = public_ + "/ott/v1/set_key_data";
      std::string reply;
      while (!stop.load()) {
        const long value = w.attempted + 1;
        std::string body =
            json{{"session_token", w.session}, {"app_tag", "TAVI"}, {"key", "counter"}, {"data", std::to_string(value)}}
                .dump();
        reply.clear();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, Ca().c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
          static_cast<std::string*>(u)->append(d, s * n);
          return s * n;
        });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        w.attempted = value;
        ++w.writes;
        if (rc == CURLE_OK && status == 200) {
          w.acknowledged = value;
        } else {
          ++w.errors;
          std::lock_guard lock(errors_mutex);
          error_texts.push_back(std::string(curl_easy_strerror(rc)) + " status " + std::to_string(status));
        }
      }
      curl_easy_cleanup(curl);
    });
  }
  auto started = Clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<size_t> at_restart(svcs_.size());
  for (size_t i = 0; i < svcs_.size(); ++i) {
    auto t0 = Clock::now();
    ASSERT_EQ(kill(svcs_[i]->Pid(), SIGTERM), 0);
    int code = svcs_[i]->WaitForExit(15);
    double stopped = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_EQ(code, 0) << "instance " << i << " did not exit 0 after SIGTERM";
    svcs_[i]->Start();
    at_restart[i] = Lines(svcs_[i]->Log());
    log_ << "instance " << i << ": SIGTERM, exited " << code << " after " << stopped << " s, started again on port "
         << svcs_[i]->Port() << "\n";
    ASSERT_EQ(svcs_[i]->Port(), ports_[i]);
    // The balancer's health check sees it again within a few of its 100 ms checks; connections
    // closed by the next instance's stop then land on it too.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  // Kept-alive connections are closed after their 300th answer, so the clients spread over
  // all three again: wait for a second in which the instance restarted last took a sixth of the
  // requests (a fair share is a third).
  const size_t last = svcs_.size() - 1;
  auto last_restart = Clock::now();
  bool spread = false;
  while (!spread && Clock::now() - last_restart < std::chrono::seconds(60)) {
    std::vector<size_t> a = LogLines();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<size_t> b = LogLines();
    size_t all = 0;
    for (size_t i = 0; i < a.size(); ++i) all += b[i] - a[i];
    spread = all > 0 && 6 * (b[last] - a[last]) >= all;
  }
  log_ << "instance " << last << (spread ? " took a sixth of the requests or more " : " still took few requests ")
       << std::chrono::duration<double>(Clock::now() - last_restart).count() << " s after its restart\n";
  EXPECT_TRUE(spread) << "the clients did not come back to the instance restarted last";
  stop.store(true);
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();

  // Read back through the balancer: every learner holds its last acknowledged value (or the
  // one after it, had that failed after being stored).
  long errors = 0, lost = 0, writes = 0, failed_but_stored = 0;
  HttpsClient http(public_, Ca());
  for (auto& w : writers) {
    errors += w.errors;
    writes += w.writes;
    HttpResult r = http.Post("/ott/v1/get_key_data",
                             json{{"session_token", w.session}, {"app_tag", "TAVI"}, {"key", "counter"}}.dump());
    long stored = r.status == 200 ? std::atol(r.body.c_str()) : -1;
    if (stored < w.acknowledged) ++lost;
    if (stored > w.acknowledged) ++failed_but_stored;
  }
  // How the writes spread over the instances after the restart.
  std::vector<size_t> after = LogLines();
  log_ << "rolling restart: " << kClients << " clients, " << writes << " writes in " << seconds << " s, " << errors
       << " client errors, " << lost << " learners missing an acknowledged write, " << failed_but_stored
       << " learners holding a write their client was told failed\n";
  for (size_t i = 0; i < svcs_.size(); ++i) {
    log_ << "instance " << i << ": " << after[i] - at_restart[i] << " requests since its restart\n";
  }
  for (const auto& e : error_texts) log_ << "error: " << e << "\n";
  EXPECT_EQ(errors, 0);
  EXPECT_EQ(lost, 0);
  EXPECT_GT(writes, 1000) << "the clients hardly wrote";
}

INSTANTIATE_TEST_SUITE_P(Balancers, InstancesTest, ::testing::Values(Balancing::Passthrough, Balancing::TlsAtBalancer),
                         [](const auto& info) {
                           return std::string(info.param == Balancing::Passthrough ? "TlsPassthrough" : "TlsAtHaproxy");
                         });

}  // namespace
}  // namespace service_test
