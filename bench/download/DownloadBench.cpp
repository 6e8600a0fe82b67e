// Verified download of one large package from a tavi-service of its own, three ways in one run:
//
//   curl      `curl --cacert CA -o FILE URL` then `md5sum FILE` (the peer)
//   curl|tee  `curl --cacert CA URL | tee FILE | md5sum`: the peer hashing while it receives
//   client    DownloadManager::Download on a headless App stepped as fast as it goes
//   60 Hz     the same, stepped at 60 frames a second with real sleeps, as a windowed run is
//
// Every run starts from an empty cache directory on the same file system as curl's file and
// ends only once the digest was checked. "bytes in" is the part until the last byte was
// written (for the peer, curl alone): the transfer without the check. Each way runs ROUNDS times, interleaved; the best round
// of each counts (the machine is shared). MB is 10^6 bytes.
//
//   bench_download [MEGABYTES=200] [ROUNDS=3]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/App.h"
#include "platform/Clock.h"
#include "platform/Crypto.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "service/ServiceProcess.h"
#include "services/CacheHelper.h"
#include "services/DownloadManager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kAsset = "TAVI/bench/large.ab";

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Output of a shell command; empty when it fails.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) out.clear();
  return out;
}

struct Run {
  double seconds = 0;
  double first_byte = 0;  // until the first byte was written (client only)
  double bytes_in = 0;    // until the last byte was written (curl: curl alone)
  double longest_frame = 0;
  bool ok = false;
};

Run CurlRun(const service_test::ServiceProcess& svc, const std::string& file, const std::string& md5) {
  fs::remove(file);
  const std::string url = svc.BaseUrl() + "/assets/" + kAsset;
  Run r;
  auto start = Clock::now();
  int rc = std::system(("curl -s --cacert " + Quote(svc.CaPath()) + " -o " + Quote(file) + " " + Quote(url)).c_str());
  r.bytes_in = Seconds(start);
  std::string sum = rc == 0 ? Capture("md5sum " + Quote(file)) : std::string();
  r.seconds = Seconds(start);
  r.ok = sum.substr(0, 32) == md5;
  fs::remove(file);
  return r;
}

// The peer that hashes as the bytes arrive, as the client does.
Run CurlTeeRun(const service_test::ServiceProcess& svc, const std::string& file, const std::string& md5) {
  fs::remove(file);
  const std::string url = svc.BaseUrl() + "/assets/" + kAsset;
  Run r;
  auto start = Clock::now();
  std::string sum = Capture("curl -s --cacert " + Quote(svc.CaPath()) + " " + Quote(url) +
                            " | tee " + Quote(file) + " | md5sum");
  r.seconds = Seconds(start);
  r.bytes_in = r.seconds;  // the file is complete when the sum is
  r.ok = sum.substr(0, 32) == md5;
  fs::remove(file);
  return r;
}

enum class Pace { AsFastAsPossible, SixtyHertz };

Run ClientRun(const std::string& cache_dir, Pace pace, std::size_t size) {
  fs::remove_all(cache_dir);
  fs::create_directories(cache_dir);
  DownloadManager::ForgetRunState();
  CacheHelper::ForgetRunState();
  platform::App app;
  app.SetAudioClock(std::make_shared<platform::ManualClock>(0.0));
  std::optional<std::string> path, error;
  Run r;
  auto start = Clock::now();
  auto sub = DownloadManager::Download(kAsset).Subscribe(
      [&](const DownloadManager::DownloadEvent& e) {
        if (e.path) path = *e.path;
        if (!e.progress) return;
        if ((*e.progress)[0] > 0 && r.first_byte == 0) r.first_byte = Seconds(start);
        // Progress stops one short of the size: the rest is the check.
        if ((*e.progress)[0] == static_cast<int>(size) - 1 && r.bytes_in == 0) r.bytes_in = Seconds(start);
      },
      [&](const platform::rx::Error& e) { error = e.message; });
  const auto frame = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
  auto next = Clock::now();
  while (!path && !error) {
    auto frame_start = Clock::now();
    app.Step(1.0 / 60);
    r.longest_frame = std::max(r.longest_frame, Seconds(frame_start));
    if (pace == Pace::SixtyHertz) {
      // A presented frame waits for the display, however little work it had.
      next += frame;
      std::this_thread::sleep_until(next);
    }
    if (Seconds(start) > 120) {
      error = "gave up after 120 s";
      break;
    }
  }
  r.seconds = Seconds(start);
  sub.Dispose();
  for (int i = 0; i < 3; ++i) app.Step(1.0 / 60);
  std::error_code ec;
  r.ok = path && !error && fs::file_size(*path, ec) == size;
  if (error) std::fprintf(stderr, "client download failed: %s\n", error->c_str());
  fs::remove_all(cache_dir);
  return r;
}

// One way of downloading and the runs it made.
struct Way {
  const char* name;
  std::vector<Run> runs;
};

// The client's settings against `svc`; everything the client writes lives beside the service's
// folders, on the same file system.
platform::Settings UseClientSettings(const service_test::ServiceProcess& svc, const std::string& work) {
  fs::create_directories(work + "/data");
  platform::Settings settings;
  settings.service_host = "127.0.0.1:" + std::to_string(svc.Port());
  settings.ca_file = svc.CaPath();
  settings.data_dir = work + "/data";
  settings.cache_dir = work + "/cache";
  platform::Settings::SetCurrent(settings);
  platform::SettingsStore::SetInstance(std::make_unique<platform::SettingsStore>(work + "/data/settings.db"));
  CacheHelper::SetCacheDirectory("");
  return settings;
}

double Best(const Way& w, double Run::*field) {
  double s = 1e30;
  for (const Run& r : w.runs) s = std::min(s, r.*field);
  return s;
}

// From the first byte to the last: the stream alone, without the steps before it (asking for
// the description, opening the file), each of which waits for a frame.
double BestStream(const Way& w) {
  double s = 1e30;
  for (const Run& r : w.runs) s = std::min(s, r.bytes_in - r.first_byte);
  return s;
}

void PrintSummary(const Way (&ways)[4], std::size_t size, std::size_t megabytes, int rounds) {
  const double peer = Best(ways[0], &Run::seconds), tee = Best(ways[1], &Run::seconds),
               fast = Best(ways[2], &Run::seconds), paced = Best(ways[3], &Run::seconds),
               peer_in = Best(ways[0], &Run::bytes_in);
  std::printf("\nverified download of %zu MB from tavi-service, best of %d\n", megabytes, rounds);
  std::printf("%-28s %10s %10s %10s %10s %12s %14s\n", "way", "seconds", "MB/s", "vs curl", "vs tee", "bytes in s",
              "bytes in vs curl");
  for (auto& w : ways) {
    double s = Best(w, &Run::seconds), in = Best(w, &Run::bytes_in);
    std::printf("%-28s %10.3f %10.1f %9.2fx %9.2fx %12.3f %13.2fx\n", w.name, s, size / 1e6 / s, peer / s, tee / s, in,
                peer_in / in);
  }
  std::printf("60 Hz rate / as-fast rate: %.2f for the whole call, ", fast / paced);
  std::printf("%.2f for the stream (1.00: not tied to frames)\n", BestStream(ways[2]) / BestStream(ways[3]));
  std::printf("stream from first to last byte: as fast as possible %.1f MB/s, 60 Hz %.1f MB/s\n",
              size / 1e6 / BestStream(ways[2]), size / 1e6 / BestStream(ways[3]));
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::size_t size = megabytes * 1000 * 1000;

  service_test::ServiceProcess svc;
  std::printf("publishing %zu MB of random bytes...\n", megabytes);
  {
    std::string bytes = platform::Crypto::RandomBytes(size);
    svc.AddAsset(kAsset, bytes);
  }
  const std::string md5 = Capture("md5sum " + Quote(svc.ContentDir() + "/" + kAsset)).substr(0, 32);
  svc.Start();
  const std::string work = svc.Root() + "/client";
  const platform::Settings settings = UseClientSettings(svc, work);

  Way ways[4] = {{"curl + md5sum", {}},
                 {"curl | tee | md5sum", {}},
                 {"client, as fast as possible", {}},
                 {"client, 60 Hz with sleeps", {}}};
  bool all_ok = true;
  for (int round = 0; round < rounds; ++round) {
    ways[0].runs.push_back(CurlRun(svc, work + "/curl.out", md5));
    ways[1].runs.push_back(CurlTeeRun(svc, work + "/curl.out", md5));
    ways[2].runs.push_back(ClientRun(settings.cache_dir, Pace::AsFastAsPossible, size));
    ways[3].runs.push_back(ClientRun(settings.cache_dir, Pace::SixtyHertz, size));
    for (auto& w : ways) {
      const Run& r = w.runs.back();
      all_ok = all_ok && r.ok;
      std::printf("round %d  %-28s %7.3f s  %8.1f MB/s  (first byte %.3f s, bytes in %.3f s, longest frame %.1f ms)%s\n",
                  round + 1, w.name, r.seconds, size / 1e6 / r.seconds, r.first_byte, r.bytes_in,
                  r.longest_frame * 1000, r.ok ? "" : "  FAILED");
    }
  }
  PrintSummary(ways, size, megabytes, rounds);
  if (!all_ok) std::printf("SOME RUNS FAILED\n");
  return all_ok ? 0 : 1;
}
