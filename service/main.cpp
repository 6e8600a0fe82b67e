// tavi-service: serves by default; `mint-code` and `traces` are tools for the same data directory.
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "service/Secrets.h"
#include "service/Service.h"
#include "service/Store.h"

namespace {

constexpr const char* kUsage =
    "usage: tavi-service [--port P] --data-dir D [--content-dir C] [--host NAME] [--bind ADDR]\n"
    "                    [--public-url https://HOST[:PORT]] [--stop-timeout MS] [--requests-per-connection N]\n"
    "                    [--latest-version V [--notice-text T]]\n"
    "                    [--fault-rate R] [--latency MS] [--cut-after BYTES]\n"
    "                    [--database sqlite:PATH | --database postgresql://…]\n"
    "                    [--max-connections N] [--max-connections-per-address N] [--workers N]\n"
    "                    [--handshake-timeout MS] [--head-timeout MS] [--body-timeout MS] [--idle-timeout MS]\n"
    "                    [--body-budget BYTES] [--login-poll-timeout MS]\n"
    "                    [--trusted-proxy ADDR[,ADDR…]]\n"
    "                    [--account-quota N] [--login-quota N] [--trace-quota N]\n"
    "                    [--trace-bytes-quota BYTES] [--trace-store-max-bytes BYTES]\n"
    "       tavi-service mint-code ACCOUNT_ID (--data-dir D | --database URL)\n"
    "       tavi-service traces [--last N] (--data-dir D | --database URL)\n"
    "       tavi-service trace-stats (--data-dir D | --database URL)\n";

// The tools' options: the database (given, or the data directory's default) and --last.
std::unique_ptr<service::Store> OpenStore(const std::vector<std::string>& args, size_t from, std::string* last) {
  std::string dir, database;
  // Options come as name and value pairs, so an odd remainder means the last name has no value;
  // without this check the loop would skip it silently. `from` must not exceed args.size(),
  // because the subtraction is unsigned.
  if ((args.size() - from) % 2 != 0) throw std::invalid_argument("an option lacks its value");
  for (size_t i = from; i + 1 < args.size(); i += 2) {
    if (args[i] == "--data-dir") dir = args[i + 1];
    else if (args[i] == "--database") database = args[i + 1];
    else if (last && args[i] == "--last") *last = args[i + 1];
    else throw std::invalid_argument("unknown option " + args[i]);
  }
  // --database wins when both are given. With only `--data-dir /srv/t` the URL becomes
  // sqlite:/srv/t/tavi-service.db.
  if (database.empty()) {
    if (dir.empty()) throw std::invalid_argument("--data-dir or --database is required");
    database = "sqlite:" + dir + "/tavi-service.db";
  }
  return service::Store::Open(database);
}

// Accepts the text only if stoll consumed it whole and the result is not negative: "12x" stops
// after 2 of 3 characters, "-5" is negative, and an empty or overflowing value makes stoll throw,
// which leaves n at -1.
int64_t WholeNumber(const std::string& s, const char* what) {
  size_t used = 0;
  long long n = -1;
  try {
    n = std::stoll(s, &used);
  } catch (const std::exception&) {
  }
  if (used != s.size() || n < 0) throw std::invalid_argument(std::string(what) + " wants a whole number");
  return n;
}

int MintCode(const std::vector<std::string>& args) {
  if (args.size() < 2) throw std::invalid_argument("mint-code needs an account id");
  int64_t account = WholeNumber(args[1], "ACCOUNT_ID");
  auto store = OpenStore(args, 2, nullptr);
  if (!store->AccountExists(account)) {
    std::cerr << "tavi-service: no account " << account << "\n";
    return 1;
  }
  // The store is given only the hash and a time kCodeSeconds ahead. The plain code goes to stdout
  // alone, so a lost one has to be replaced by minting another.
  std::string code = service::Secrets::RandomToken(16);
  store->AddCode(service::Secrets::Sha256(code), account,
                std::time(nullptr) + service::Service::kCodeSeconds);
  std::cout << code << "\n";
  return 0;
}

// Prints one JSON object per line; ordered_json keeps the keys in the order they are assigned
// here. `last` stays "20" unless OpenStore finds --last.
int Traces(const std::vector<std::string>& args) {
  std::string last = "20";
  auto store = OpenStore(args, 1, &last);
  for (const auto& t : store->LastTraces(WholeNumber(last, "--last"))) {
    nlohmann::ordered_json j;
    j["id"] = t.id;
    j["received"] = t.received;
    j["device_id"] = t.device_id;
    j["app_info"] = t.app_info;
    j["create_time"] = t.record.create_time;
    j["trace_type"] = t.record.trace_type;
    j["user_type"] = t.record.user_type;
    j["user_id"] = t.record.user_id;
    j["tags"] = t.record.tags;
    j["msg"] = t.record.msg;
    j["att"] = t.record.att;
    std::cout << j.dump() << "\n";
  }
  return 0;
}

int TraceStatsTool(const std::vector<std::string>& args) {
  auto stats = OpenStore(args, 1, nullptr)->GetTraceStats();
  nlohmann::ordered_json j;
  j["batches"] = stats.batches;
  j["bytes"] = stats.bytes;
  j["dropped_batches"] = stats.dropped_batches;
  std::cout << j.dump() << "\n";
  return 0;
}

// Every connection is a descriptor: take what the hard limit allows, and keep the connection
// cap below it.
void RaiseDescriptorLimit(service::ServiceOptions& options) {
  rlimit rl{};
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
  if (rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    // Read back, because setrlimit may have failed and the cap must follow the limit really in
    // force.
    getrlimit(RLIMIT_NOFILE, &rl);
  }
  // Keeps 256 descriptors for everything besides connections. With a limit of 1024 and 1000
  // connections asked for, 1256 is too many and the cap becomes 768; a limit of 200 gives the
  // floor of 16.
  if (rl.rlim_cur != RLIM_INFINITY && static_cast<rlim_t>(options.max_connections) + 256 > rl.rlim_cur) {
    options.max_connections = std::max<int>(16, static_cast<int>(rl.rlim_cur) - 256);
  }
}

// Request bodies are large and short-lived. The allocator would raise its threshold for mapping
// large blocks after the first ones are freed and from then on keep such bodies in its arenas,
// where the memory of a burst stays; a fixed threshold maps every body of this size and unmaps
// it when it is freed.
void MapLargeBlocks() {
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
}

int Serve(const std::vector<std::string>& command_line) {
  // A unit file may give the public URL in the environment; the command line wins.
  std::vector<std::string> args;
  if (const char* url = std::getenv("TAVI_PUBLIC_URL"); url && *url) args = {"--public-url", url};
  args.insert(args.end(), command_line.begin(), command_line.end());
  auto options = service::ServiceOptions::Parse(args);
  RaiseDescriptorLimit(options);
  MapLargeBlocks();
  // SIGINT/SIGTERM stop gracefully (see Drain), a second one at once. The signals are taken by
  // one waiting thread, not by whichever worker they happen to land on.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  service::Service svc(options);
  int port = svc.Bind();
  std::printf("listening on %s:%d\n", options.BindAddress().c_str(), port);
  std::fflush(stdout);
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    int sig = 0;
    sigwait(&set, &sig);
    if (ended.load()) return;
    svc.Drain();
    sigwait(&set, &sig);
    if (!ended.load()) svc.Stop();
  });
  bool ok = svc.Run();
  // Wake the waiter, which waits for a (further) signal.
  ended.store(true);
  if (waiter.joinable()) {
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
  }
  return ok ? 0 : 1;
}

}  // namespace

// The first argument picks a tool or the help text; anything else is passed whole to Serve. An
// invalid_argument gives status 2 and the usage text, and is caught first because it also derives
// from std::exception; other standard exceptions give 1.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
      std::cout << kUsage;
      return 0;
    }
    if (!args.empty() && args[0] == "mint-code") return MintCode(args);
    if (!args.empty() && args[0] == "traces") return Traces(args);
    if (!args.empty() && args[0] == "trace-stats") return TraceStatsTool(args);
    return Serve(args);
  } catch (const std::invalid_argument& e) {
    std::cerr << "tavi-service: " << e.what() << "\n" << kUsage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "tavi-service: " << e.what() << "\n";
    return 1;
  }
}
