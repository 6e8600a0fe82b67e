// Verified asset download against tavi-service (and a scripted peer where the reference service
// cannot be made to misbehave) over verified HTTPS: fresh, resumed, already complete, damaged,
// described wrongly, refused paths.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/FileStream.h"
#include "services/AssetDownload.h"
#include "services/AssetFixture.h"
#include "services/ConnectionState.h"
#include "services/RetryPolicy.h"
#include "services/ScriptedPeer.h"

namespace services_test {
namespace {

namespace fs = std::filesystem;

// Drives `CacheHelper::DownloadAsset` to its end and compares four traces of the run: the local
// file, the progress calls, the log lines and the requests the server counted. `Progress` records
// the callbacks, and the fixture's `Download` starts the call and waits for its outcome. A case
// first publishes or describes a file, then points the client at the server, puts any local file
// in place and downloads. `ScriptedAssetTest` replaces the service with handlers written in the
// test, for answers such as an ignored range or a run of 503s. Logs, connection state and the
// retry policy's random source outlive a single download, so loops clear them between cases.
struct Progress {
  std::vector<std::pair<int, int>> calls;
  // The callback keeps a pointer to this object, so the `Progress` must outlive the download it is
  // given to.
  std::function<void(int, int)> Callback() {
    return [this](int done, int total) { calls.emplace_back(done, total); };
  }
};

class AssetDownloadTest : public AssetFixture {
 protected:
  // `real_limit` is raised by tests that have to sit through the retry policy's waits.
  std::shared_ptr<Outcome<std::string>> Download(const std::string& path, Progress& progress,
                                                 double real_limit = 15.0) {
    return Run(CacheHelper::DownloadAsset(path, progress.Callback()), real_limit);
  }
  // Every progress call stays inside the file and below its end, and runs forward within a response.
  static void ExpectProgressInside(const Progress& p, int size) {
    for (auto [done, total] : p.calls) {
      EXPECT_EQ(total, size);
      EXPECT_GE(done, 0);
      // A call with `done` equal to `total` is not allowed, so a caller learns of completion from
      // the result and not from progress.
      EXPECT_LT(done, size);
    }
  }
};

TEST_F(AssetDownloadTest, FreshDownloadIsWrittenVerifiedAndLogged) {
  const std::string path = "TAVI/v9.0.0/fresh/words.ab";
  // 307,217 bytes, an odd length that is no multiple of 1024, so the last piece is a short one.
  const std::string bytes = Content(300 * 1024 + 17, 1);
  Publish(service(), path, bytes);
  Progress progress;
  auto out = Download(path, progress);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(out->values, std::vector<std::string>{LocalFile(path)});
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
  ASSERT_FALSE(progress.calls.empty());
  ExpectProgressInside(progress, static_cast<int>(bytes.size()));
  // Holds across the whole download here because one response brings the file; after a refetch
  // from 0 the numbers may go back.
  for (size_t i = 1; i < progress.calls.size(); ++i) EXPECT_GE(progress.calls[i].first, progress.calls[i - 1].first);
  EXPECT_TRUE(LogHas("DownloadAsset to: \"" + LocalFile(path) + "\""));
  EXPECT_TRUE(LogHas("DownloadAsset Done: \"" + path + "\""));
  EXPECT_TRUE(LogHas("GetAssetInfo: 200, {"));
  // Even a download from nothing asks for a range, hence 206 and not 200.
  EXPECT_EQ(Settled([&] { return CountGets(service(), path, 206); }, 1), 1);
}

// What is on disk before the call decides what is fetched; the result is always the verified file.
TEST_F(AssetDownloadTest, LocalFileStateDecidesWhatIsFetched) {
  const std::string bytes = Content(1000, 2);
  struct Case {
    const char* name;
    std::string on_disk;
    int gets;               // ranged file requests expected
    int first_progress_min; // lowest first progress call (-1: no calls at all)
    bool md5_warning;
  };
  const Case cases[] = {
      {"complete", bytes, 0, -1, false},
      {"longer", bytes + "trailing junk", 0, -1, false},
      {"partial", bytes.substr(0, 400), 1, 400, false},
      {"empty", "", 1, 0, false},
      {"damaged", [&] { auto b = bytes; b[500] ^= 0x5a; return b; }(), 1, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("TAVI/state/") + c.name + ".ab";
    Publish(service(), path, bytes);
    WriteLocal(path, c.on_disk);
    const int info_before = CountInfo(service());
    log_->clear();
    Progress progress;
    auto out = Download(path, progress);
    ASSERT_TRUE(out->completed) << out->error.value_or("");
    EXPECT_EQ(out->values, std::vector<std::string>{LocalFile(path)});
    EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
    EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before + 1), info_before + 1);
    EXPECT_EQ(Settled([&] { return CountGets(service(), path, 206); }, c.gets), c.gets);
    if (c.first_progress_min < 0) {
      EXPECT_TRUE(progress.calls.empty());
    } else {
      ASSERT_FALSE(progress.calls.empty());
      EXPECT_GE(progress.calls.front().first, c.first_progress_min);
    }
    ExpectProgressInside(progress, 1000);
    EXPECT_EQ(LogHas("md5 mismatch: "), c.md5_warning);
  }
}

TEST_F(AssetDownloadTest, CutTransferIsResumedWithARangedRequest) {
  // A service of its own, because the cut applies to the transfers it serves and would disturb the
  // other tests.
  service_test::ServiceProcess cutting({"--cut-after", "600"});
  cutting.Start();
  UseService(cutting);
  // 1000 bytes: the first exchange gets 600 and is cut; a repeat fetches the last 400.
  const std::string small = "TAVI/cut/small.ab";
  const std::string small_bytes = Content(1000, 3);
  Publish(cutting, small, small_bytes);
  Progress progress;
  auto out = Download(small, progress);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(ReadFile(LocalFile(small)), small_bytes);
  EXPECT_EQ(Settled([&] { return CountGets(cutting, small, 206); }, 2), 2);
  EXPECT_TRUE(LogHas("fetching the rest again"));
  // The cut is mended by asking for the rest, without the second attempt this message announces.
  EXPECT_FALSE(LogHas("trying once more"));
  ASSERT_FALSE(progress.calls.empty());
  // Progress counts from the start of the file, not of the response: the second response brings
  // 400 bytes but reports from 600 on.
  EXPECT_GE(progress.calls.back().first, 600);
  ExpectProgressInside(progress, 1000);

  // Far more than the repeats of both attempts can bring in 600 at a time: the call fails, the
  // partial file (whole cuts of 600) stays, and later calls resume it from its length.
  const std::string big = "TAVI/cut/big.ab";
  // 24,000 bytes, exactly 40 pieces of 600, which the request count at the end relies on.
  const std::string big_bytes = Content(600 * 40, 4);
  Publish(cutting, big, big_bytes);
  Progress first;
  auto failed = Download(big, first);
  ASSERT_TRUE(failed->error) << "completed unexpectedly";
  EXPECT_TRUE(failed->values.empty());
  std::string partial = ReadFile(LocalFile(big));
  // At least two pieces arrived, so the call went on after the first cut before it gave up.
  EXPECT_GE(partial.size(), 1200u);
  EXPECT_EQ(partial.size() % 600, 0u);
  // The length alone would not show a piece written at the wrong place; the partial file must be a
  // true beginning of the asset.
  EXPECT_EQ(partial, big_bytes.substr(0, partial.size()));
  int calls = 1;
  for (;;) {
    Progress next;
    auto again = Download(big, next);
    ++calls;
    ASSERT_FALSE(next.calls.empty());
    // `partial` still holds the file as the previous call left it, so a lower first number would
    // mean bytes fetched twice.
    EXPECT_GE(next.calls.front().first, static_cast<int>(partial.size()));
    ExpectProgressInside(next, static_cast<int>(big_bytes.size()));
    partial = ReadFile(LocalFile(big));
    if (again->completed) break;
    // Ends the loop with a failure if the calls stop making progress.
    ASSERT_LT(calls, 10) << "no end in sight";
  }
  EXPECT_EQ(partial, big_bytes);
  // Every exchange brought new bytes: none started over.
  EXPECT_EQ(Settled([&] { return CountGets(cutting, big, 206); }, 40), 40);
}

// Descriptions that do not match the served file end in the error of the check that caught it.
TEST_F(AssetDownloadTest, WrongDescriptionIsRejected) {
  const std::string bytes = Content(300, 5);
  const std::string good_md5 = platform::Crypto::Md5Hex(bytes);
  struct Case {
    const char* name;
    long size;
    std::string md5;
    std::string on_disk;
    std::string error;
    int file_requests;  // 206 and 416 answers together
  };
  const Case cases[] = {
      // Full length both times, wrong digest both times.
      {"wrong md5", 300, std::string(32, '0'), "", "DownloadAsset/md5", 2},
      // An upper-case digest is not the digest: the comparison is exact.
      {"upper-case md5", 300, [&] { auto m = good_md5; for (auto& ch : m) ch = std::toupper(ch); return m; }(), "",
       "DownloadAsset/md5", 2},
      // Too long after each fetch: cut to 0 and fetched again, too long again.
      {"size too small", 200, good_md5, "", "DownloadAsset/size", 2},
      // 300 bytes come, 1000 were promised; the second range starts past the end: 416.
      {"size too large", 1000, good_md5, "", "DownloadAsset/download", 2},
      // A partial file already past the served end: 416 twice.
      {"416 past the end", 1000, good_md5, Content(400, 6), "DownloadAsset/download", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_test::ServiceProcess svc;
    const std::string path = "TAVI/wrong/pkg.ab";
    WriteContentFile(svc, path, bytes);
    WriteCatalog(svc, path, c.size, c.md5);
    svc.Start();
    UseService(svc);
    std::error_code ec;
    fs::remove_all(CacheDir(), ec);
    if (!c.on_disk.empty()) WriteLocal(path, c.on_disk);
    log_->clear();
    Progress progress;
    auto out = Download(path, progress);
    ASSERT_TRUE(out->error) << "completed unexpectedly";
    EXPECT_EQ(*out->error, c.error);
    EXPECT_TRUE(out->values.empty());
    int requests = Settled([&] { return CountGets(svc, path, 206) + CountGets(svc, path, 416); }, c.file_requests);
    EXPECT_EQ(requests, c.file_requests);
    if (c.error == "DownloadAsset/md5") {
      EXPECT_TRUE(LogHas("md5 mismatch: " + good_md5 + " != " + c.md5));
    }
    // A file that failed its last check is not left in the cache; a partial one stays to be resumed.
    const bool checked = c.error == "DownloadAsset/md5" || c.error == "DownloadAsset/size";
    EXPECT_EQ(fs::exists(LocalFile(path)), !checked);
    if (c.name == std::string("416 past the end")) {
      EXPECT_EQ(Settled([&] { return CountGets(svc, path, 416); }, 2), 2);
      // The error page is not written into the partial file.
      EXPECT_EQ(ReadFile(LocalFile(path)), c.on_disk);
    }
  }
}

TEST_F(AssetDownloadTest, ServiceFailuresEndTheResultBeforeAnyFile) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;
    std::string log;
  };
  int closed_port = 0;
  {
    // A port nobody listens on once this socket is gone.
    ScriptedPeer gone(service().DataDir() + "/tls");
    closed_port = gone.Start();
  }
  const Case cases[] = {
      {"unknown asset", [] {}, "GetAssetInfo", "GetAssetInfo: 404, unknown asset"},
      {"no service", [&] { PointAt(closed_port, service().CaPath()); }, "", "NetworkHelper: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UseService(service());
    c.arrange();
    log_->clear();
    const std::string path = "TAVI/missing/nothing.ab";
    Progress progress;
    auto out = Download(path, progress);
    ASSERT_TRUE(out->error) << "completed unexpectedly";
    if (!c.error.empty()) {
      EXPECT_EQ(*out->error, c.error);
    }
    EXPECT_TRUE(LogHas(c.log)) << c.log;
    EXPECT_FALSE(fs::exists(LocalFile(path)));
    EXPECT_FALSE(LogHas("DownloadAsset to: "));
    EXPECT_TRUE(progress.calls.empty());
  }
}

// A peer that serves its own descriptions and files, and records the Range of every file request.
class ScriptedAssetTest : public AssetDownloadTest {
 protected:
  // `size` and `md5` are what the peer claims, and `file_handler` decides what it really sends;
  // the two need not agree.
  void StartPeer(std::function<void(const httplib::Request&, httplib::Response&)> file_handler, long size,
                 const std::string& md5) {
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    auto& srv = peer_->server();
    // The handler runs after this method has returned, so it copies `size` and `md5`. The port is
    // read at request time because it is known only once the peer has started.
    srv.Post("/ott/v2/get_asset_info2", [this, size, md5](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"url\":\"https://127.0.0.1:" + std::to_string(peer_->port()) + "/file\",\"md5\":\"" + md5 +
                          "\",\"size\":" + std::to_string(size) + "}",
                      "application/json");
    });
    srv.Get("/file", [this, file_handler](const httplib::Request& req, httplib::Response& res) {
      {
        // Handlers run on the server's threads while the test reads the list on its own.
        std::lock_guard lock(mutex_);
        ranges_.push_back(req.get_header_value("Range"));
      }
      // httplib would cut the response to the requested range by itself. With the parsed ranges
      // removed, the handler's body goes out whole, as from a server that ignores the header,
      // which has been recorded above.
      const_cast<httplib::Request&>(req).ranges.clear();
      file_handler(req, res);
    });
    PointAt(peer_->Start(), service().CaPath());
  }
  std::vector<std::string> Ranges() {
    // Returns a copy made under the lock, so the caller can compare it while the peer is still
    // running.
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  std::unique_ptr<ScriptedPeer> peer_;
  std::mutex mutex_;
  std::vector<std::string> ranges_;
};

TEST_F(ScriptedAssetTest, ServerIgnoringTheRangeLeadsToAWholeRefetch) {
  const std::string bytes = Content(1000, 7);
  StartPeer([bytes](const httplib::Request&, httplib::Response& res) { res.set_content(bytes, "application/octet-stream"); },
            1000, platform::Crypto::Md5Hex(bytes));
  const std::string path = "TAVI/peer/ignores.ab";
  // With 400 bytes on disk the client asks for the rest.
  WriteLocal(path, bytes.substr(0, 400));
  Progress progress;
  auto out = Download(path, progress);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
  // The whole 1000 bytes answer the request from 400, and together with the local 400 that is
  // 1400, too many. The size check rejects it, the file is cut to 0, and for the second request a
  // whole body is the right answer.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"bytes=400-", "bytes=0-"}));
  EXPECT_TRUE(LogHas("DownloadAsset/size"));
  ExpectProgressInside(progress, 1000);
}

// The catalog declares 50 338 bytes and the peer sends on and on: each response is stopped at the
// declared size, nothing beyond it reaches the disk, and the refused file is removed.
TEST_F(ScriptedAssetTest, ResponseLongerThanDescribedIsStoppedAndLeavesNoFile) {
  const long declared = 50338;
  const size_t endless = 300u << 20;
  const std::string block = Content(64 * 1024, 12);
  auto sent = std::make_shared<std::atomic<size_t>>(0);
  StartPeer([&, sent](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(endless, "application/octet-stream",
                             [&, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                               const size_t at = offset % block.size();
                               const size_t n = std::min(length, block.size() - at);
                               if (!sink.write(block.data() + at, n)) return false;
                               *sent += n;
                               return true;
                             });
  }, declared, platform::Crypto::Md5Hex(block.substr(0, static_cast<size_t>(declared))));
  const std::string path = "TAVI/peer/endless.ab";
  std::uintmax_t largest = 0;
  auto out = Run(CacheHelper::DownloadAsset(path, [&](int, int) {
                   std::error_code ec;
                   auto size = fs::file_size(LocalFile(path), ec);
                   if (!ec) largest = std::max(largest, size);
                 }),
                 30.0);
  ASSERT_TRUE(out->error) << "completed unexpectedly";
  EXPECT_EQ(*out->error, "DownloadAsset/size");
  EXPECT_TRUE(LogHas("is longer than the 50338 bytes described; stopped there"));
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"bytes=0-", "bytes=0-"}));
  EXPECT_LE(largest, static_cast<std::uintmax_t>(declared));
  EXPECT_FALSE(fs::exists(LocalFile(path)));
  // Two responses stopped early: what the peer managed to send is bounded by the client's
  // receive buffers, not by the 300 MB it offered.
  peer_.reset();
  EXPECT_LT(sent->load(), size_t{64} << 20) << "bytes sent by the peer";
}

TEST_F(ScriptedAssetTest, NotFoundTwiceFailsWithTheDownloadError) {
  StartPeer([](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content("gone", "text/plain");
  }, 1000, std::string(32, 'a'));
  const std::string path = "TAVI/peer/gone.ab";
  WriteLocal(path, Content(400, 8));
  Progress progress;
  auto out = Download(path, progress);
  ASSERT_TRUE(out->error);
  EXPECT_EQ(*out->error, "DownloadAsset/download");
  // Both attempts ask from 400: a failed request, unlike a wrong size or digest, does not throw
  // the partial file away.
  EXPECT_EQ(Ranges(), (std::vector<std::string>{"bytes=400-", "bytes=400-"}));
  // The partial file is kept as it was for the next run.
  EXPECT_EQ(ReadFile(LocalFile(path)), Content(400, 8));
}

// A file request that runs into its time limit is repeated once, by the second attempt, not
// again inside each attempt: a stalled transfer fails after two time limits.
TEST_F(ScriptedAssetTest, StalledTransferFailsAfterTwoTimeLimits) {
  NetworkHelper::s_request_timeout = 0.4;
  auto stalls = std::make_shared<std::atomic<bool>>(true);
  StartPeer([stalls](const httplib::Request&, httplib::Response& res) {
    for (int i = 0; i < 300 && *stalls; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    res.set_content("late", "application/octet-stream");
  }, 1000, std::string(32, 'a'));
  const std::string path = "TAVI/peer/stalled.ab";
  Progress progress;
  auto out = Download(path, progress, 20.0);
  *stalls = false;
  ASSERT_TRUE(out->error) << "completed unexpectedly";
  EXPECT_EQ(Ranges().size(), 2u) << "file requests, each ended by its time limit";
  EXPECT_FALSE(LogHas("fetching the rest again"));
  EXPECT_TRUE(LogHas("trying once more"));
}

TEST_F(ScriptedAssetTest, AssetInformationRequestCarriesTheAppVersionAndThePath) {
  std::string body;
  peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
  peer_->server().Post("/ott/v2/get_asset_info2", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    body = req.body;
    // The address in the answer is not contacted; the test stops at the parsed description.
    res.set_content("{\"url\":\"https://127.0.0.1:1/x\",\"md5\":\"00\",\"size\":7}", "application/json");
  });
  PointAt(peer_->Start(), service().CaPath());
  auto out = Run(CacheHelper::GetAssetInfo("TAVI/v1.0.1/words/contents.ab"));
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  ASSERT_EQ(out->values.size(), 1u);
  EXPECT_EQ(out->values[0].url, "https://127.0.0.1:1/x");
  EXPECT_EQ(out->values[0].md5, "00");
  EXPECT_EQ(out->values[0].size, 7);
  // `body` is written on a server thread, so it is read under the same lock.
  std::lock_guard lock(mutex_);
  const std::string prefix = "{\"app_version\":\"TAVI-" + CacheHelper::appDescription().version + "\",\"deviceModel\":\"";
  // `rfind` from position 0 can match only at the start, so this tests for a prefix. The device
  // model and system differ between machines, which is why just the fixed parts around them are
  // compared.
  EXPECT_EQ(body.rfind(prefix, 0), 0u) << body;
  const size_t os = body.find("\",\"operatingSystem\":\"");
  const size_t asset = body.find("\",\"asset_path\":\"TAVI/v1.0.1/words/contents.ab\"}");
  EXPECT_NE(os, std::string::npos) << body;
  EXPECT_NE(asset, std::string::npos) << body;
  EXPECT_LT(os, asset);
  // The device model starts where the prefix ends. If the next field began at that very position,
  // the model would be empty.
  EXPECT_GT(os, prefix.size()) << "an empty device model";
}

TEST_F(ScriptedAssetTest, EmptyAssetIsVerifiedWithoutAFileRequest) {
  StartPeer([](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); }, 0,
            platform::Crypto::Md5Hex(""));
  const std::string path = "TAVI/peer/empty.ab";
  Progress progress;
  auto out = Download(path, progress);
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  // The file must still be created, although no byte is ever written to it.
  EXPECT_TRUE(fs::exists(LocalFile(path)));
  EXPECT_EQ(fs::file_size(LocalFile(path)), 0u);
  // A range starting at 0 has nothing to name in an empty file, so the call must finish on the
  // description alone.
  EXPECT_TRUE(Ranges().empty());
  EXPECT_TRUE(progress.calls.empty());
}

TEST_F(ScriptedAssetTest, CancellingStopsTheTransferAndKeepsThePartialFile) {
  const std::string bytes = Content(64 * 1024, 9);
  StartPeer([bytes](const httplib::Request&, httplib::Response& res) {
    // The first chunk at once, the rest never within the test.
    res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
      // Only the first call, at offset 0, sends data.
      if (offset == 0) return sink.write(bytes.data(), 1000);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // Returning true without writing keeps the response open. Once the client has gone this
      // turns false, which ends the handler and lets the peer shut down.
      return sink.is_writable();
    });
  }, static_cast<long>(bytes.size()), platform::Crypto::Md5Hex(bytes));
  const std::string path = "TAVI/peer/cancel.ab";
  Progress progress;
  auto out = Watch(CacheHelper::DownloadAsset(path, progress.Callback()));
  // Cancelling sooner could leave nothing to keep. `exists` is asked first because `file_size`
  // throws for a missing file.
  PumpUntil([&] { return fs::exists(LocalFile(path)) && fs::file_size(LocalFile(path)) >= 1000; });
  subscriptions_.back().Dispose();
  // Runs some more frames so that a late value, error or write would show up before the checks.
  PumpFor(0.3);
  EXPECT_FALSE(out->ended());
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes.substr(0, 1000));
  EXPECT_FALSE(LogHas("DownloadAsset Done: "));
}

// The open file descriptors of this process that refer to `file`.
int OpenDescriptorsOf(const std::string& file) {
  int n = 0;
  std::error_code ec;
  const auto target = fs::weakly_canonical(file, ec);
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(fd.path(), link_ec) == target) ++n;
  }
  return n;
}

// Disposing stops the transfer at the peer and closes the file before Dispose returns; nothing is
// written or reported afterwards, and the partial file stays to be resumed.
TEST_F(ScriptedAssetTest, CancelledDownloadStopsItsTransferAndClosesItsFileAtOnce) {
  const std::string bytes = Content(1000 * 1000, 13);
  auto peer_stopped = std::make_shared<std::atomic<bool>>(false);
  StartPeer([bytes, peer_stopped](const httplib::Request&, httplib::Response& res) {
    // 1000 bytes every 20 ms: far from the end within the test.
    res.set_chunked_content_provider("application/octet-stream",
                                     [bytes, peer_stopped](size_t offset, httplib::DataSink& sink) {
                                       if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                       if (sink.write(bytes.data() + offset, 1000)) return true;
                                       *peer_stopped = true;
                                       return false;
                                     });
  }, static_cast<long>(bytes.size()), platform::Crypto::Md5Hex(bytes));
  const std::string path = "TAVI/peer/cancel-now.ab";
  Progress progress;
  auto out = Watch(CacheHelper::DownloadAsset(path, progress.Callback()));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(LocalFile(path)) && fs::file_size(LocalFile(path)) >= 3000; }));
  ASSERT_EQ(OpenDescriptorsOf(LocalFile(path)), 1);
  subscriptions_.back().Dispose();
  EXPECT_EQ(OpenDescriptorsOf(LocalFile(path)), 0);
  const auto kept = fs::file_size(LocalFile(path));
  const auto progress_calls = progress.calls.size();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (!*peer_stopped && std::chrono::steady_clock::now() < deadline) {
    app_->Step(1.0 / 60);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(*peer_stopped) << "the peer went on sending";
  PumpFor(0.2);
  EXPECT_FALSE(out->ended());
  EXPECT_EQ(progress.calls.size(), progress_calls);
  EXPECT_EQ(fs::file_size(LocalFile(path)), kept);
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes.substr(0, kept));
  EXPECT_FALSE(fs::exists(AssetDownload::NotePath(LocalFile(path))));
}

// A download whose App goes while its worker is still receiving hands nothing to anyone after
// that (what the worker reports is dropped, not posted into the gone App); disposing it later
// stops it and closes its file as usual.
TEST_F(ScriptedAssetTest, DownloadOutlivingItsAppHandsNothingOverAfterIt) {
  const std::string bytes = Content(1000 * 1000, 15);
  StartPeer([bytes](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return sink.write(bytes.data() + offset, 1000);
    });
  }, static_cast<long>(bytes.size()), platform::Crypto::Md5Hex(bytes));
  const std::string path = "TAVI/peer/outlives.ab";
  Progress progress;
  platform::rx::Subscription sub;
  std::uintmax_t size_when_gone = 0;
  {
    platform::App local;  // the current App until it goes
    sub = CacheHelper::DownloadAsset(path, progress.Callback()).Subscribe([](const std::string&) {},
                                                                         [](const platform::rx::Error&) {});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(fs::exists(LocalFile(path)) && fs::file_size(LocalFile(path)) >= 3000) &&
           std::chrono::steady_clock::now() < deadline) {
      local.Step(1.0 / 60);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(fs::file_size(LocalFile(path)), 3000u);
    size_when_gone = fs::file_size(LocalFile(path));
  }
  const auto calls = progress.calls.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_GT(fs::file_size(LocalFile(path)), size_when_gone) << "the worker stopped with its App";
  PumpFor(0.1);
  EXPECT_EQ(progress.calls.size(), calls);
  sub.Dispose();
  EXPECT_EQ(OpenDescriptorsOf(LocalFile(path)), 0);
}

// Once the description is in, the file is fetched, hashed, checked and noted with no frame at
// all; the next frame hands over the progress and then the result, on the main thread, in order.
TEST_F(AssetDownloadTest, DownloadGoesOnWhileNoFrameComes) {
  const std::string path = "TAVI/v9.0.0/frameless/words.ab";
  const std::string bytes = Content(3 * 1024 * 1024 + 5, 14);
  Publish(service(), path, bytes);
  const auto main_thread = std::this_thread::get_id();
  std::vector<std::string> order;  // "progress" and "value" as they came
  bool off_main = false;
  std::vector<int> done;
  subscriptions_.push_back(CacheHelper::DownloadAsset(path, [&](int d, int total) {
                             off_main |= std::this_thread::get_id() != main_thread;
                             EXPECT_EQ(total, static_cast<int>(bytes.size()));
                             done.push_back(d);
                             order.push_back("progress");
                           }).Subscribe([&](const std::string&) {
                             off_main |= std::this_thread::get_id() != main_thread;
                             order.push_back("value");
                           }, [&](const platform::rx::Error& e) { ADD_FAILURE() << e.message; },
                           [&] { order.push_back("completed"); }));
  ASSERT_TRUE(PumpUntil([&] { return fs::exists(LocalFile(path)); }));
  const size_t frames_before = order.size();
  // No frame from here on until the note is there.
  const std::string note = AssetDownload::NotePath(LocalFile(path));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(note) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(note)) << "the download waited for frames";
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
  EXPECT_EQ(order.size(), frames_before);  // nothing was handed over without a frame
  app_->Step(1.0 / 60);
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], "value");
  EXPECT_EQ(order.back(), "completed");
  EXPECT_FALSE(off_main);
  ASSERT_FALSE(done.empty());
  EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
  EXPECT_LT(done.back(), static_cast<int>(bytes.size()));
  for (size_t i = 0; i + 2 < order.size(); ++i) EXPECT_EQ(order[i], "progress");
}

// Passing failures are asked again, with waits that grow; refusals are not.
TEST_F(ScriptedAssetTest, PassingFailuresAreRepeatedAndRefusalsAreNot) {
  RetryPolicy::SetRandomSource([] { return 0.5; });  // no jitter: waits of 0.5, 1, 2, 2, 2 s
  struct Case {
    const char* name;
    std::vector<int> info_statuses;  // answers to the description requests, the last one repeated
    int file_failures;               // 503 answers to the file before the bytes come
    bool completes;
    int info_requests;
    int file_requests;
  };
  const Case cases[] = {
      {"two 500s, then the description", {500, 502, 200}, 0, true, 3, 1},
      {"a refusal is final", {404}, 0, false, 1, 0},
      {"5xx until the policy gives up", {503}, 0, false, 6, 0},
      {"the file after two 503s", {200}, 2, true, 1, 3},
  };
  const std::string bytes = Content(700, 11);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_->clear();
    auto info_count = std::make_shared<std::atomic<int>>(0);
    auto file_count = std::make_shared<std::atomic<int>>(0);
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    auto& srv = peer_->server();
    srv.Post("/ott/v2/get_asset_info2", [&, info_count](const httplib::Request&, httplib::Response& res) {
      size_t n = static_cast<size_t>((*info_count)++);
      res.status = c.info_statuses[std::min(n, c.info_statuses.size() - 1)];
      res.set_content("{\"url\":\"https://127.0.0.1:" + std::to_string(peer_->port()) + "/file\",\"md5\":\"" +
                          platform::Crypto::Md5Hex(bytes) + "\",\"size\":700}",
                      "application/json");
    });
    srv.Get("/file", [&, file_count](const httplib::Request&, httplib::Response& res) {
      if ((*file_count)++ < c.file_failures) {
        res.status = 503;
        res.set_content("busy", "text/plain");
        return;
      }
      res.set_content(bytes, "application/octet-stream");
    });
    PointAt(peer_->Start(), service().CaPath());
    const std::string path = std::string("TAVI/retry/") + std::to_string(&c - cases) + ".ab";
    Progress progress;
    double start = app_->time();
    auto out = Download(path, progress, 30.0);
    EXPECT_EQ(out->completed, c.completes) << out->error.value_or("");
    EXPECT_EQ(info_count->load(), c.info_requests);
    EXPECT_EQ(file_count->load(), c.file_requests);
    // One line per answer the peer gave, repeated or not.
    int info_lines = 0;
    for (const auto& l : log_->lines()) info_lines += l.text.rfind("GetAssetInfo: ", 0) == 0;
    EXPECT_EQ(info_lines, c.info_requests);
    if (c.completes) EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
    else EXPECT_EQ(*out->error, "GetAssetInfo");
    if (c.info_requests == 6) {
      // Five waits, 0.5 + 1 + 2 + 2 + 2 s of frame time, before the last answer is believed.
      EXPECT_GE(app_->time() - start, 7.5);
      EXPECT_LT(app_->time() - start, 10.0);
    }
    peer_.reset();
  }
  RetryPolicy::SetRandomSource({});
}

TEST(RetryPolicyTest, WaitsGrowWithJitterInsideTheBudget) {
  struct Case {
    double random;
    int next_attempt;
    double elapsed;
    std::optional<double> delay;
  };
  const Case cases[] = {
      {0.5, 2, 0, 0.5},  {0.5, 3, 1, 1.0},    {0.5, 4, 2, 2.0},   {0.5, 5, 3, 2.0},  {0.5, 6, 5, 2.0},
      {0.0, 2, 0, 0.375}, {0.999, 5, 0, 2.0 * 1.2495},           // a quarter either way
      {0.5, 7, 0, std::nullopt},                                  // six attempts at most
      {0.5, 4, 8.5, std::nullopt},                                // the wait would pass 10 s
      {0.5, 2, 31, 0.5},                                          // one repeat even after a time-out
      {0.5, 1, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.next_attempt) + " after " + std::to_string(c.elapsed));
    RetryPolicy::SetRandomSource([&] { return c.random; });
    auto delay = RetryPolicy::DelayBefore(c.next_attempt, c.elapsed);
    ASSERT_EQ(delay.has_value(), c.delay.has_value());
    if (delay) { EXPECT_NEAR(*delay, *c.delay, 1e-3); }
  }
  RetryPolicy::SetRandomSource({});
}

// A copy verified at its download stands in for the service when it cannot be reached.
TEST_F(AssetDownloadTest, VerifiedCopyIsUsedWithoutTheService) {
  const std::string path = "TAVI/offline/kept.ab";
  const std::string bytes = Content(500, 12);
  Publish(service(), path, bytes);
  Progress progress;
  ASSERT_TRUE(Download(path, progress)->completed);
  // The marker beside the file records that its bytes once passed the check; the offline cases
  // below depend on it.
  ASSERT_TRUE(fs::exists(LocalFile(path) + ".verified"));
  int closed_port = 0;
  {
    ScriptedPeer gone(service().DataDir() + "/tls");
    closed_port = gone.Start();
  }
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool completes;
  };
  // The cases work on the same file in this order. The first needs it untouched from the online
  // download, so it has to stay first.
  const Case cases[] = {
      {"the verified copy", [] {}, true},
      {"a damaged copy", [&] { WriteLocal(path, Content(500, 13)); }, false},
      {"a partial copy", [&] { WriteLocal(path, bytes.substr(0, 200)); }, false},
      {"a copy never verified", [&] {
         // The right bytes are not enough: without the marker nothing says they were ever checked
         // against a description.
         WriteLocal(path, bytes);
         fs::remove(LocalFile(path) + ".verified");
       }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    PointAt(closed_port, service().CaPath());
    // The state is shared by the process, so the first case's offline mark would otherwise still
    // be set in the later ones.
    ConnectionState::Reset();
    Progress offline;
    auto out = Download(path, offline, 30.0);
    EXPECT_EQ(out->completed, c.completes) << out->error.value_or("");
    // Offline is reported when a kept copy stands in for the service, not when the download simply
    // fails.
    EXPECT_EQ(ConnectionState::IsOffline(), c.completes);
    EXPECT_TRUE(offline.calls.empty());
  }
  // Back online, the service's answer counts again and the next exchange marks it.
  UseService(service());
  // The last case left the right bytes without a marker, so this run starts from a complete file
  // that has to be checked against the service's description.
  Progress online;
  auto out = Download(path, online);
  EXPECT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_FALSE(ConnectionState::IsOffline());
  EXPECT_EQ(ReadFile(LocalFile(path)), bytes);
}

// Asset paths that would put the file anywhere but below the cache directory.
TEST_F(AssetDownloadTest, PathsLeavingTheCacheDirectoryAreRefused) {
  const std::string outside = data_dir_ + "/outside";
  fs::create_directories(outside);
  fs::create_symlink(outside, CacheDir() + "/escape");
  fs::create_directories(CacheDir() + "/TAVI");
  // The target does not exist. Opening the link for writing would create it outside, which the
  // emptiness check at the end would notice.
  fs::create_symlink(outside + "/victim.ab", CacheDir() + "/TAVI/link.ab");
  Publish(service(), "TAVI/inside.ab", Content(10, 10));
  // Most of these can be refused by their text: parent or current directory parts, an empty part,
  // an absolute path, backslashes, or no file name. `escape/...` and `TAVI/link.ab` look well
  // formed and lead out only through the links made above, so the directories on disk have to be
  // examined too.
  const char* refused[] = {"../outside/x.ab",    "TAVI/../../outside/x.ab", "/etc/passwd", "TAVI//x.ab",
                           "TAVI/./x.ab",        "TAVI\\..\\x.ab",          "",            "escape/x.ab",
                           "escape/deeper/x.ab", "TAVI/link.ab",            "TAVI/"};
  const int info_before = CountInfo(service());
  for (const char* path : refused) {
    SCOPED_TRACE(path);
    Progress progress;
    auto out = Download(path, progress);
    ASSERT_TRUE(out->error);
    EXPECT_EQ(*out->error, "DownloadAsset/path");
  }
  // The count has not moved, so the paths were refused before the service was asked about them.
  EXPECT_EQ(Settled([&] { return CountInfo(service()); }, info_before), info_before);
  EXPECT_TRUE(fs::is_empty(outside));
  // The well-formed neighbour still downloads.
  Progress progress;
  auto ok = Download("TAVI/inside.ab", progress);
  EXPECT_TRUE(ok->completed) << ok->error.value_or("");
}

TEST_F(AssetDownloadTest, CheckAssetMD5ReadsFromThePositionAndComparesExactly) {
  const std::string file = data_dir_ + "/md5.bin";
  std::ofstream(file, std::ios::binary) << "abcdef";
  auto stream = platform::FileStream::OpenReadWrite(file);
  ASSERT_TRUE(stream) << stream.error();
  const std::string tail = platform::Crypto::Md5Hex("cdef");
  std::string upper = tail;
  for (auto& ch : upper) ch = std::toupper(ch);
  struct Case {
    std::int64_t position;
    std::string hash;
    bool equal;
  };
  const Case cases[] = {
      {2, tail, true},
      {0, tail, false},
      {0, platform::Crypto::Md5Hex("abcdef"), true},
      {2, upper, false},
      {6, platform::Crypto::Md5Hex(""), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    log_->clear();
    stream.value()->Seek(c.position);
    EXPECT_EQ(CacheHelper::CheckAssetMD5(*stream.value(), c.hash), c.equal);
    EXPECT_EQ(LogHas("md5 mismatch: "), !c.equal);
  }
}

}  // namespace
}  // namespace services_test
