// Load on tavi-service over loopback HTTPS. For 1, 8, 32 and 128 clients: our own curl clients on
// the key-value mix (half sets, half gets of eight keys per learner) and ranged reads of a 4 MiB
// package from a random resume point, each followed by `wrk` with the same mix against the same
// server in the same run, so the two measurements can be read side by side.
//
//   service_load_bench [--seconds S] [--clients 1,8,32,128] [--binary PATH] [--plain]
//                      [--database URL|postgresql] [--instances N] [--key-value-only] [--traces-only]
//
// --plain starts the service with no options beyond the directories (for builds that do not
// know the connection and quota options); --binary runs another build of tavi-service.
// --database postgresql starts a throwaway PostgreSQL cluster (durable commits off, as SQLite's
// WAL with synchronous=NORMAL) for the run. With several instances the clients are spread over
// them evenly; wrk, which speaks to one address, then sits out.
//
// Trace uploads (a batch of five records per request, one device per client) are measured on
// the setup given and, in the same run, on one instance on SQLite, the embedded default: the
// last column is the first rate over the second. --traces-only measures nothing else.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/HttpsClient.h"
#include "service/PostgresCluster.h"
#include "service/ServiceProcess.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Each client thread fills one of these, and RunClients then adds them into one for the whole
// phase.
struct Totals {
  long requests = 0;
  long failures = 0;
  double bytes = 0;
  // One entry per request, in milliseconds, failed requests included, so slow failures raise the
  // percentiles too.
  std::vector<double> latencies_ms;
};

// The result of one phase, from either load generator. A default-made one has ok false, which
// PrintRow shows as dashes.
struct Figures {
  double rps = 0, p50 = 0, p99 = 0;
  long failures = 0;
  bool ok = false;
  double cores = 0;  // CPU the service instances used, in cores
};

// CPU seconds used so far by the processes `pids` (user and system).
double CpuSeconds(const std::vector<pid_t>& pids) {
  double total = 0;
  for (pid_t pid : pids) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    // The second field of the stat line is the process name in parentheses, which may itself hold
    // spaces or brackets. Reading therefore starts after the last closing bracket and the space
    // behind it, which is field 3.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      // Fields 14 and 15 are user and system time in clock ticks. At 100 ticks a second, 200 and
      // 50 ticks add 2.5 seconds.
      if (i == 14 || i == 15) total += std::atof(field.c_str()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return total;
}

// Turns raw counts into a rate and percentiles. The cores field keeps its default of 0 here and is
// filled in by the measured lambda in main.
Figures Summarise(const Totals& t, double seconds) {
  auto lat = t.latencies_ms;
  std::sort(lat.begin(), lat.end());
  // Picks by rank without interpolating. With 150 sorted latencies p50 is index 75 and p99 is
  // index 148 (148.5 cut down). The min keeps the index inside the list, and an empty list gives
  // 0.
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))]; };
  return {t.requests / seconds, pct(0.50), pct(0.99), t.failures, true};
}

void PrintRow(const char* mix, int clients, const Figures& ours, const Figures& wrk) {
  std::printf("%-12s %4d | %9.0f %8.2f %8.2f %6ld %5.1f | ", mix, clients, ours.rps, ours.p50, ours.p99, ours.failures,
              ours.cores);
  if (wrk.ok)
    std::printf("%9.0f %8.2f %8.2f %6ld %5.1f\n", wrk.rps, wrk.p50, wrk.p99, wrk.failures, wrk.cores);
  else
    std::printf("%9s %8s %8s %6s %5s\n", "-", "-", "-", "-", "-");
  // Shows each row as soon as its phase ends, even when the output goes to a pipe or a file.
  std::fflush(stdout);
}

// Write callback for the ranged reads: counts the bytes and drops them, so a 4 MiB body is never
// held in memory.
size_t Sink(char*, size_t size, size_t n, void* user) {
  *static_cast<double*>(user) += double(size * n);
  // libcurl aborts the transfer when the callback returns a different number from what it was
  // given.
  return size * n;
}
// Write callback that collects a reply. libcurl may deliver one body in several pieces without a
// terminating zero, hence the append with an explicit length.
size_t Keep(char* d, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(d, size * n);
  return size * n;
}

// Posts the body on a handle already aimed at its URL; the answer's status, or 0 when the
// exchange failed.
long Post(CURL* curl, const std::string& text) {
  std::string reply;
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(text.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  long status = 0;
  if (curl_easy_perform(curl) != CURLE_OK) return 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Each client keeps one connection open for the whole phase, as the application does.
template <typename Step>
Totals RunClients(int clients, double seconds, Step step) {
  // Sized before any thread starts and never resized, so each thread can write to its own slot
  // without a lock.
  std::vector<Totals> per(clients);
  std::vector<std::thread> threads;
  // All clients share this deadline. It is checked between requests, so one begun just before it
  // still runs to its end.
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < clients; ++c) {
    // The client number is captured by value because the loop goes on changing it. The other
    // captures are references to locals, which stay alive until the joins below.
    threads.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      // Seeding with the client number gives every client its own sequence and repeats the same
      // sequences in the next run.
      std::mt19937 rng(c);
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        // The step makes one request on the handle it is given. Reusing that handle is what lets
        // libcurl keep the connection open between requests.
        bool ok = step(curl, c, rng, per[c]);
        per[c].latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++per[c].requests;
        per[c].failures += !ok;
      }
      curl_easy_cleanup(curl);
    });
  }
  // The slots may be read only once every thread has finished writing to them.
  for (auto& t : threads) t.join();
  Totals all;
  for (auto& p : per) {
    all.requests += p.requests;
    all.failures += p.failures;
    all.bytes += p.bytes;
    all.latencies_ms.insert(all.latencies_ms.end(), p.latencies_ms.begin(), p.latencies_ms.end());
  }
  return all;
}

// Converts a wrk time to milliseconds: "850us" gives 0.85 and "1.20s" gives 1200. The order of the
// tests matters, since "us" and "ms" also contain the "s" looked for last.
double WrkMillis(const std::string& v) {
  double x = std::atof(v.c_str());
  if (v.find("us") != std::string::npos) return x / 1000;
  if (v.find("ms") != std::string::npos) return x;
  if (v.find('s') != std::string::npos) return x * 1000;
  return x;
}

// Runs wrk with a Lua script and reads its request rate, 50th and 99th percentiles.
Figures RunWrk(const std::string& url, const std::string& script, int clients, double seconds) {
  Figures f;
  // wrk refuses to run with fewer connections than threads, so 1 client gets 1 thread, while 8 or
  // more get 4.
  int threads = std::min(clients, 4);
  // The duration is cut to whole seconds, so 2.5 becomes 2. Error output is merged in so that it
  // can be printed if wrk fails.
  std::string cmd = "wrk --latency -t" + std::to_string(threads) + " -c" + std::to_string(clients) + " -d" +
                    std::to_string(static_cast<int>(seconds)) + "s -s '" + script + "' '" + url + "' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // A non-zero status also covers a shell that cannot find wrk. The figures returned then still
  // have ok false.
  if (pclose(p) != 0) {
    std::fprintf(stderr, "wrk failed:\n%s\n", out.c_str());
    return f;
  }
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string a, b;
    ls >> a >> b;
    if (a == "50%") f.p50 = WrkMillis(b);
    if (a == "99%") f.p99 = WrkMillis(b);
    if (a == "Requests/sec:") f.rps = std::atof(b.c_str());
    // wrk prints this line only when there were such responses. The number follows the colon.
    if (line.find("Non-2xx or 3xx responses:") != std::string::npos) f.failures += std::atol(line.c_str() + line.find(':') + 1);
    if (line.find("Socket errors:") != std::string::npos) {
      // "Socket errors: connect 0, read 0, write 0, timeout 0"
      for (const char* what : {"connect ", "read ", "write ", "timeout "}) {
        // Finds each word and adds the number right after it: "connect 0, read 3, write 0, timeout
        // 2" adds 5.
        size_t at = line.find(what);
        if (at != std::string::npos) f.failures += std::atol(line.c_str() + at + std::strlen(what));
      }
    }
  }
  // Output without a request rate counts as no measurement.
  f.ok = f.rps > 0;
  return f;
}

std::vector<int> ParseList(const std::string& s) {
  std::vector<int> out;
  std::stringstream ss(s);
  for (std::string part; std::getline(ss, part, ',');) out.push_back(std::atoi(part.c_str()));
  return out;
}

struct BenchOptions {
  double seconds = 5;
  std::vector<int> client_counts = {1, 8, 32, 128};
  std::string binary;
  std::string database;
  int instances = 1;
  bool plain = false;
  bool key_value_only = false;
  bool traces_only = false;
};

// Exits with 2 on a bad option.
BenchOptions ReadOptions(int argc, char** argv) {
  BenchOptions o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--seconds") o.seconds = std::atof(value().c_str());
    else if (a == "--clients") o.client_counts = ParseList(value());
    else if (a == "--binary") o.binary = value();
    else if (a == "--database") o.database = value();
    else if (a == "--instances") o.instances = std::max(1, std::atoi(value().c_str()));
    else if (a == "--plain") o.plain = true;
    else if (a == "--key-value-only") o.key_value_only = true;
    else if (a == "--traces-only") o.traces_only = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      std::exit(2);
    }
  }
  return o;
}

constexpr size_t kAssetSize = 4u << 20;

// The service instances under load, with the package the ranged reads take.
struct Services {
  std::unique_ptr<service_test::PostgresCluster> cluster;
  std::vector<std::unique_ptr<service_test::ServiceProcess>> processes;
  std::string database;
  std::string ca;
  std::vector<std::string> bases;
  std::vector<pid_t> pids;
  std::vector<std::string> args;  // what every instance was started with
};

void StartServices(const BenchOptions& o, Services& s) {
  s.database = o.database;
  if (s.database == "postgresql") {
    s.cluster = std::make_unique<service_test::PostgresCluster>(service_test::PostgresCluster::Durability::LikeProduction);
    s.database = s.cluster->CreateDatabase();
  }
  // The load comes from one loopback address: lift the per-address caps that would otherwise
  // (rightly) refuse it.
  std::vector<std::string>& args = s.args;
  if (!o.plain) {
    args = {"--max-connections-per-address", "4096", "--account-quota", "100000", "--login-quota", "100000",
            "--trace-quota", "100000000000", "--trace-bytes-quota", "1000000000000000"};
    if (!s.database.empty()) args.insert(args.end(), {"--database", s.database});
  }
  auto& svcs = s.processes;
  svcs.push_back(std::make_unique<service_test::ServiceProcess>(args));
  {
    std::string bytes(kAssetSize, '\0');
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&bytes[i], &v, 8);
    }
    svcs[0]->AddAsset("TAVI/bench.ab", bytes);
  }
  svcs[0]->Start();
  // Further instances share the first one's database, certificates and content.
  for (int i = 1; i < o.instances; ++i) {
    svcs.push_back(std::make_unique<service_test::ServiceProcess>(args));
    svcs.back()->ShareDirectoriesOf(*svcs[0]);
    svcs.back()->Start();
  }
  s.ca = svcs[0]->CaPath();
  for (auto& sp : svcs) s.bases.push_back(sp->BaseUrl());
  for (auto& sp : svcs) s.pids.push_back(sp->Pid());
}

// One learner per client, logged in through the QR flow; their session tokens.
std::vector<std::string> LogInLearners(const std::string& base, const std::string& ca, int count) {
  std::vector<std::string> sessions;
  service_test::HttpsClient http(base, ca);
  for (int i = 0; i < count; ++i) {
    json c = json::parse(http.PostNoBody("/ott/v1/get_wxpublic_code").body);
    std::string url = c.at("url");
    service_test::ConfirmOnPhone(http, base, url.substr(base.size()));
    json r = json::parse(http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", c["session"]}}.dump()).body);
    sessions.push_back(r.at("session_token"));
  }
  return sessions;
}

// wrk scripts for the same two mixes.
void WriteWrkScripts(const std::vector<std::string>& sessions, const std::string& kv_script,
                     const std::string& range_script) {
  std::ofstream kv(kv_script);
  kv << "local sessions = {";
  for (size_t i = 0; i < sessions.size(); ++i) kv << (i ? "," : "") << "\"" << sessions[i] << "\"";
  kv << "}\n"
        "local n = 0\n"
        "request = function()\n"
        "  n = n + 1\n"
        "  local s = sessions[(n % #sessions) + 1]\n"
        "  local key = \"key_\" .. math.random(0, 7)\n"
        "  if math.random(0, 1) == 0 then\n"
        "    local body = '{\"session_token\":\"' .. s .. '\",\"app_tag\":\"TAVI\",\"key\":\"' .. key ..\n"
        "      '\",\"data\":\"' .. string.rep(string.char(97 + math.random(0, 25)), 100) .. '\"}'\n"
        "    return wrk.format(\"POST\", \"/ott/v1/set_key_data\", nil, body)\n"
        "  end\n"
        "  local body = '{\"session_token\":\"' .. s .. '\",\"app_tag\":\"TAVI\",\"key\":\"' .. key .. '\"}'\n"
        "  return wrk.format(\"POST\", \"/ott/v1/get_key_data\", nil, body)\n"
        "end\n";
  std::ofstream range(range_script);
  range << "request = function()\n"
           "  local from = math.random(0, "
        << kAssetSize - 1
        << ")\n"
           "  return wrk.format(\"GET\", \"/assets/TAVI/bench.ab\", {[\"Range\"] = \"bytes=\" .. from .. \"-\"})\n"
           "end\n";
}

void PrintHeader() {
  std::printf("%-12s %4s | %9s %8s %8s %6s %5s | %9s %8s %8s %6s %5s\n", "", "", "curl", "", "", "", "", "wrk", "",
              "", "", "");
  std::printf("%-12s %4s | %9s %8s %8s %6s %5s | %9s %8s %8s %6s %5s\n", "mix", "cli", "req/s", "p50 ms", "p99 ms",
              "failed", "cores", "req/s", "p50 ms", "p99 ms", "failed", "cores");
}

// Our curl clients against the services: one request of the mix per step.
class Load {
 public:
  Load(const Services& services, std::vector<std::string> sessions)
      : s_(services), sessions_(std::move(sessions)) {}

  // Runs a phase and notes the CPU the service used meanwhile.
  template <typename Phase>
  Figures Measured(Phase phase) const {
    double cpu0 = CpuSeconds(s_.pids);
    auto t0 = Clock::now();
    Figures f = phase();
    f.cores = (CpuSeconds(s_.pids) - cpu0) / std::chrono::duration<double>(Clock::now() - t0).count();
    return f;
  }

  // Half sets, half gets of eight keys per learner.
  bool KeyValueStep(CURL* curl, int c, std::mt19937& rng) const {
    bool set = rng() % 2 == 0;
    std::string key = "key_" + std::to_string(rng() % 8);
    json body = {{"session_token", sessions_[c]}, {"app_tag", "TAVI"}, {"key", key}};
    if (set) body["data"] = std::string(100, char('a' + rng() % 26));
    Setup(curl, c, set ? "/ott/v1/set_key_data" : "/ott/v1/get_key_data");
    long status = Post(curl, body.dump());
    return status == 200 || status == 204;
  }

  // Resume points anywhere in the package; each read takes the rest of it.
  bool RangedStep(CURL* curl, int c, std::mt19937& rng, Totals& t) const {
    std::string range = std::to_string(rng() % kAssetSize) + "-";
    Setup(curl, c, "/assets/TAVI/bench.ab");
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.bytes);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return ok && status == 206;
  }

 private:
  void Setup(CURL* curl, int client, const std::string& path) const {
    std::string url = s_.bases[client % s_.bases.size()] + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, s_.ca.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  }

  const Services& s_;
  std::vector<std::string> sessions_;
};

}  // namespace

// Trace uploads to the given instances, in turn: a batch of five records per request.
Figures UploadRate(const std::vector<std::string>& to, const std::string& ca_path, int clients, double seconds,
                   long& failures) {
  Totals t = RunClients(clients, seconds, [&](CURL* curl, int c, std::mt19937& rng, Totals&) {
    json batch = {{"device_id", "bench-device-" + std::to_string(c)}, {"device_info", ""}, {"app_info", "TAVI 1.0.4"}};
    json traces = json::array();
    for (int i = 0; i < 5; ++i) {
      traces.push_back({{"create_time", "2027-01-02T10:00:0" + std::to_string(i) + "Z"},
                        {"trace_type", 0},
                        {"user_type", 0},
                        {"user_id", 1000 + c},
                        {"tags", "page_reading"},
                        {"msg", "{\"page\":\"card\",\"seconds\":" + std::to_string(rng() % 60) + "}"},
                        {"att", ""}});
    }
    batch["traces"] = traces;
    std::string url = to[c % to.size()] + "/tracer/v1/upload2_h";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca_path.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    return Post(curl, batch.dump()) == 200;
  });
  failures += t.failures;
  return Summarise(t, seconds);
}

// The trace uploads here and on the embedded default, one instance on SQLite, side by side.
void CompareTraceUploads(const BenchOptions& o, const Services& svcs, long& failures) {
  const bool on_sqlite = svcs.database.empty() || svcs.database.rfind("sqlite:", 0) == 0;
  std::unique_ptr<service_test::ServiceProcess> peer;
  if (!on_sqlite) {
    std::vector<std::string> peer_args = svcs.args;
    for (size_t i = 0; i + 1 < peer_args.size(); ++i) {
      if (peer_args[i] == "--database") peer_args.erase(peer_args.begin() + i, peer_args.begin() + i + 2);
    }
    peer = std::make_unique<service_test::ServiceProcess>(peer_args);
    peer->Start();
  }
  std::printf("\n%-12s %4s | %9s %8s %8s %6s | %9s %8s %8s %6s | %6s\n", "trace upload", "cli",
              ("batch/s " + std::to_string(o.instances) + "x").c_str(), "p50 ms", "p99 ms", "failed", "sqlite 1x",
              "p50 ms", "p99 ms", "failed", "ratio");
  for (int clients : o.key_value_only ? std::vector<int>{} : o.client_counts) {
    Figures here = UploadRate(svcs.bases, svcs.ca, clients, o.seconds, failures);
    Figures there = peer ? UploadRate({peer->BaseUrl()}, peer->CaPath(), clients, o.seconds, failures) : here;
    std::printf("%-12s %4d | %9.0f %8.2f %8.2f %6ld | %9.0f %8.2f %8.2f %6ld | %6.2f\n", "", clients, here.rps,
                here.p50, here.p99, here.failures, there.rps, there.p50, there.p99, there.failures,
                there.rps > 0 ? here.rps / there.rps : 0.0);
    std::fflush(stdout);
  }
  if (peer) peer->Stop();
}

int main(int argc, char** argv) {
  const BenchOptions o = ReadOptions(argc, argv);
  if (!o.binary.empty()) setenv("TAVI_SERVICE_BINARY", o.binary.c_str(), 1);
  curl_global_init(CURL_GLOBAL_ALL);
  const int max_clients = *std::max_element(o.client_counts.begin(), o.client_counts.end());
  const double seconds = o.seconds;

  Services svcs;
  StartServices(o, svcs);
  const std::string& database = svcs.database;
  std::printf("tavi-service %s, %d instance(s)%s, %.0f s per phase\n", svcs.bases[0].c_str(), o.instances,
              database.empty() ? "" : (" on " + database.substr(0, database.find(':'))).c_str(), seconds);
  std::vector<std::string> sessions = LogInLearners(svcs.bases[0], svcs.ca, max_clients);

  char dir_tmpl[] = "/tmp/tavi-bench-XXXXXX";
  std::string dir = mkdtemp(dir_tmpl);
  const std::string kv_script = dir + "/kv.lua", range_script = dir + "/range.lua";
  WriteWrkScripts(sessions, kv_script, range_script);
  const Load load(svcs, std::move(sessions));

  PrintHeader();
  long failures = 0;
  for (int clients : o.traces_only ? std::vector<int>{} : o.client_counts) {
    Totals kv;
    Figures ours_kv = load.Measured([&] {
      kv = RunClients(clients, seconds, [&](CURL* curl, int c, std::mt19937& rng, Totals&) {
        return load.KeyValueStep(curl, c, rng);
      });
      return Summarise(kv, seconds);
    });
    Figures wrk_kv = o.instances == 1
                         ? load.Measured([&] { return RunWrk(svcs.bases[0], kv_script, clients, seconds); })
                         : Figures{};
    PrintRow("key-value", clients, ours_kv, wrk_kv);
    failures += kv.failures;
  }
  for (int clients : o.key_value_only || o.traces_only ? std::vector<int>{} : o.client_counts) {
    Totals ranged;
    Figures ours_range = load.Measured([&] {
      ranged = RunClients(clients, seconds, [&](CURL* curl, int c, std::mt19937& rng, Totals& t) {
        return load.RangedStep(curl, c, rng, t);
      });
      return Summarise(ranged, seconds);
    });
    Figures wrk_range = o.instances == 1
                            ? load.Measured([&] { return RunWrk(svcs.bases[0], range_script, clients, seconds); })
                            : Figures{};
    PrintRow("ranged 4 MiB", clients, ours_range, wrk_range);
    failures += ranged.failures;
  }
  CompareTraceUploads(o, svcs, failures);
  std::remove(kv_script.c_str());
  std::remove(range_script.c_str());
  rmdir(dir.c_str());
  for (auto& s : svcs.processes) s->Stop();
  curl_global_cleanup();
  return failures == 0 ? 0 : 1;
}
