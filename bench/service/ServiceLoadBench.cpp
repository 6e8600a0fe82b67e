// Load on tavi-service over loopback HTTPS: concurrent clients doing key-data sets and gets, then
// ranged asset reads, compared with the curl command downloading the same file from the same server.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Totals {
  long requests = 0;
  long failures = 0;
  double bytes = 0;
  std::vector<double> latencies_ms;
};

void Report(const char* name, const Totals& t, double seconds) {
  auto lat = t.latencies_ms;
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double p) { return lat.empty() ? 0.0 : lat[std::min(lat.size() - 1, size_t(p * lat.size()))]; };
  std::printf("%-28s %8ld requests %6ld failed %10.0f req/s  p50 %7.2f ms  p99 %7.2f ms", name, t.requests,
              t.failures, t.requests / seconds, pct(0.50), pct(0.99));
  if (t.bytes > 0) std::printf("  %8.1f MB/s", t.bytes / seconds / 1e6);
  std::printf("\n");
}

size_t Sink(char*, size_t size, size_t n, void* user) {
  *static_cast<double*>(user) += double(size * n);
  return size * n;
}
size_t Keep(char* d, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(d, size * n);
  return size * n;
}

// Each client keeps one connection open for the whole run, as the application does.
template <typename Step>
Totals RunClients(int clients, double seconds, Step step) {
  std::vector<Totals> per(clients);
  std::vector<std::thread> threads;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      CURL* curl = curl_easy_init();
      std::mt19937 rng(c);
      while (Clock::now() < end) {
        auto t0 = Clock::now();
        bool ok = step(curl, c, rng, per[c]);
        per[c].latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        ++per[c].requests;
        per[c].failures += !ok;
      }
      curl_easy_cleanup(curl);
    });
  }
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

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 32;
  curl_global_init(CURL_GLOBAL_ALL);

  service_test::ServiceProcess svc;
  const size_t asset_size = 64u << 20;
  {
    std::string bytes(asset_size, '\0');
    std::mt19937_64 rng(1);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      uint64_t v = rng();
      std::memcpy(&bytes[i], &v, 8);
    }
    svc.AddAsset("TAVI/bench.ab", bytes);
  }
  svc.Start();
  const std::string base = svc.BaseUrl(), ca = svc.CaPath();
  std::printf("tavi-service at %s, %d clients, %.0f s per phase\n", base.c_str(), clients, seconds);

  // One learner per client, logged in through the QR flow.
  std::vector<std::string> sessions;
  {
    service_test::HttpsClient http(base, ca);
    for (int i = 0; i < clients; ++i) {
      json c = json::parse(http.PostNoBody("/ott/v1/get_wxpublic_code").body);
      std::string url = c.at("url");
      http.Post(url.substr(base.size()) + "/confirm", "");
      json r = json::parse(http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", c["session"]}}.dump()).body);
      sessions.push_back(r.at("session_token"));
    }
  }

  auto setup = [&](CURL* curl, const std::string& url) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  };

  Totals kv = RunClients(clients, seconds, [&](CURL* curl, int c, std::mt19937& rng, Totals&) {
    bool set = rng() % 2 == 0;
    std::string key = "key_" + std::to_string(rng() % 8);
    json body = {{"session_token", sessions[c]}, {"app_tag", "TAVI"}, {"key", key}};
    if (set) body["data"] = std::string(100, char('a' + rng() % 26));
    std::string text = body.dump(), reply;
    setup(curl, base + (set ? "/ott/v1/set_key_data" : "/ott/v1/get_key_data"));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(text.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return ok && (status == 200 || status == 204);
  });
  Report("key data get/set", kv, seconds);

  const std::string asset_url = base + "/assets/TAVI/bench.ab";
  Totals ranged = RunClients(clients, seconds, [&](CURL* curl, int, std::mt19937& rng, Totals& t) {
    // Resume points anywhere in the file; each read takes the rest of it.
    std::string range = std::to_string(rng() % asset_size) + "-";
    setup(curl, asset_url);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.bytes);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return ok && status == 206;
  });
  Report("ranged asset reads", ranged, seconds);

  Totals single = RunClients(1, seconds, [&](CURL* curl, int, std::mt19937&, Totals& t) {
    setup(curl, asset_url);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Sink);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t.bytes);
    long status = 0;
    bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return ok && status == 200;
  });
  Report("whole file, 1 client", single, seconds);

  // The curl command on the same file, best of three.
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    std::string cmd = "curl -sS --cacert '" + ca + "' -o /dev/null -w '%{speed_download}' '" + asset_url + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {0};
    if (p && std::fgets(buf, sizeof buf, p)) best = std::max(best, std::atof(buf));
    if (p) pclose(p);
  }
  std::printf("%-28s %70.1f MB/s\n", "curl command, whole file", best / 1e6);
  svc.Stop();
  curl_global_cleanup();
  return kv.failures == 0 && ranged.failures == 0 ? 0 : 1;
}
