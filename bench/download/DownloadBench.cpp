// A verified download of a large asset from tavi-service over loopback HTTPS: ours
// (CacheHelper::DownloadAsset: asset description, ranged GET into the cache, size and MD5
// check) in a frame loop at 60 frames per second of real time, as a windowed run has it, and
// with frames as fast as they go; beside it, in the same run, the peer: `curl --cacert` into a
// file, then `md5sum` of it. Printed: seconds and MB/s of each, and the peer's time over ours.
//
//   bench_download [MEGABYTES]     (default 200)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "platform/App.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "service/ServiceProcess.h"
#include "services/CacheHelper.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string Bytes(size_t n) {
  std::string out(n, '\0');
  std::mt19937_64 random(42);
  for (size_t i = 0; i + 8 <= n; i += 8) {
    std::uint64_t v = random();
    for (int k = 0; k < 8; ++k) out[i + k] = static_cast<char>(v >> (8 * k));
  }
  return out;
}

// One DownloadAsset into a fresh cache directory; frames paced at `frame_seconds` of real time
// (0: as fast as they go). Returns the seconds it took, or a negative number on failure.
double Ours(const std::string& asset, const std::string& cache, double frame_seconds) {
  fs::remove_all(cache);
  fs::create_directories(cache);
  CacheHelper::SetCacheDirectory(cache);
  platform::App app;
  bool done = false, failed = false;
  auto start = Clock::now();
  auto sub = CacheHelper::DownloadAsset(asset, {}).Subscribe(
      [&](const std::string&) { done = true; },
      [&](const platform::rx::Error& e) {
        std::fprintf(stderr, "bench_download: %s\n", e.message.c_str());
        failed = true;
      });
  auto next = Clock::now();
  while (!done && !failed && Clock::now() - start < std::chrono::minutes(5)) {
    app.Step(frame_seconds > 0 ? frame_seconds : 1.0 / 60);
    if (frame_seconds > 0) {
      next += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(frame_seconds));
      std::this_thread::sleep_until(next);
    }
  }
  double took = Seconds(Clock::now() - start);
  sub.Dispose();
  return done ? took : -1;
}

double Peer(const service_test::ServiceProcess& service, const std::string& asset, const std::string& file) {
  std::string cmd = "curl -sS --fail --cacert '" + service.CaPath() + "' -o '" + file + "' '" + service.BaseUrl() +
                    "/assets/" + asset + "' && md5sum '" + file + "' >/dev/null";
  auto start = Clock::now();
  int rc = std::system(cmd.c_str());
  double took = Seconds(Clock::now() - start);
  return rc == 0 ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
  size_t megabytes = argc > 1 ? static_cast<size_t>(std::atol(argv[1])) : 200;
  if (megabytes == 0) {
    std::fprintf(stderr, "usage: bench_download [MEGABYTES]\n");
    return 2;
  }
  platform::Log::ClearSinks();  // the table is the output
  service_test::ServiceProcess service;
  const std::string asset = "bench/large.bin";
  {
    std::string bytes = Bytes(megabytes << 20);
    service.AddAsset(asset, bytes);
  }
  service.Start();
  platform::Settings settings = platform::Settings::FromEnvironment();
  settings.service_host = "127.0.0.1:" + std::to_string(service.Port());
  settings.ca_file = service.CaPath();
  settings.data_dir = service.Root() + "/app-data";
  settings.cache_dir = service.Root() + "/app-cache";
  fs::create_directories(settings.data_dir);
  platform::Settings::SetCurrent(settings);

  const double mb = static_cast<double>(megabytes << 20) / 1e6;
  struct Row {
    const char* what;
    double seconds;
  };
  Row rows[] = {
      {"curl --cacert + md5sum (peer)", Peer(service, asset, service.Root() + "/peer.bin")},
      {"DownloadAsset, 60 frames a second", Ours(asset, settings.cache_dir, 1.0 / 60)},
      {"DownloadAsset, frames as fast as they go", Ours(asset, settings.cache_dir, 0)},
  };
  std::printf("\nverified download of %zu MiB from tavi-service over loopback HTTPS\n\n", megabytes);
  std::printf("| run | seconds | MB/s | peer time / this time |\n|---|---:|---:|---:|\n");
  for (const Row& r : rows) {
    if (r.seconds < 0) {
      std::printf("| %s | failed | | |\n", r.what);
      continue;
    }
    std::printf("| %s | %.2f | %.0f | %.2fx |\n", r.what, r.seconds, mb / r.seconds,
                rows[0].seconds > 0 ? rows[0].seconds / r.seconds : 0.0);
  }
  return 0;
}
