#pragma once
// AssetDownload: one DownloadAsset subscription, step by step. Start opens the local file
// (cut to the asset's size when longer); Attempt verifies a file that is already full length or
// fetches the rest of it with a ranged request, repeated after a passing failure as RetryPolicy
// allows (not after a time-out: the second attempt is that one's repeat); Verify checks the
// size and the MD5; Fail either gives the file one more attempt (cut to 0 first when it was
// full length) or ends the result. Nothing is written past the size the
// service declares: a response that runs on is stopped there and fails the size check, and a
// file that fails its last size or MD5 check is removed.
//
// The MD5 is computed as the bytes are written: the part of the file that was already there is
// read once, each received chunk goes to the digest as it goes to the file, so the file is never
// read a second time to check it.
//
// Each verified asset leaves a note beside its file (size and MD5). When the service cannot be
// reached, a file whose note still matches its bytes is the asset: the TV keeps working offline.
//
// Threads. The chain runs on a download worker, a thread of this download's own, one piece of
// work at a time, so it never waits for a frame: the description request and the reading of a
// good answer, then everything that touches the file — opening, cutting, hashing what is
// already there, the ranged fetch with each chunk written and hashed as it arrives, the final
// size and MD5 check and the note. Only progress (at most one pending call per frame), the
// outcome of a piece that did not end well and the result reach the main thread, through the
// App's posts. Decisions after a failure (a repeat after a passing one, the second attempt,
// removing a refused file, the verified copy without the service) are the main thread's. The worker owns the file and the digest while a piece runs, the main
// thread between pieces. Disposing the subscription stops the worker's transfer, waits for the
// worker and closes the file before it returns; a partial file stays for resuming.
//
// Nothing the subscription holds refers back to this object: the pending exchange, wait, work
// or next step keeps it alive, and it dies with the last of them.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Crypto.h"
#include "platform/FileStream.h"
#include "platform/HttpRequest.h"
#include "platform/rx/Observable.h"
#include "services/AssetInfo.h"
#include "services/ResponseEvent.h"

namespace platform {
class App;
}

class AssetDownload : public std::enable_shared_from_this<AssetDownload> {
 public:
  using Subscriber = platform::rx::Subscriber<std::string>;
  using Progress = std::function<void(int, int)>;

  // Runs one download for `s`: asks for the asset's description, then brings the file in.
  static void Run(const std::string& path, Progress cb_progress, const Subscriber& s);

  // Compares a computed digest with the expected one, logging "md5 mismatch: …" when they differ.
  static bool DigestMatches(const std::string& computed, const std::string& hash);
  // The note left beside a verified file, and reading it back.
  static std::string NotePath(const std::string& local);
  static std::optional<AssetInfo> ReadNote(const std::string& local);

  AssetDownload(std::string path, std::string local, Progress cb_progress, Subscriber s, platform::App* app);
  ~AssetDownload();

 private:
  // What one piece of work on the worker came to.
  struct Outcome {
    enum class Kind {
      InfoFailed,   // the description request failed: `error`
      InfoAnswered, // the service's answer is not a description: `response`
      Verified,     // the file is whole, checked, closed and noted
      Failed,       // the attempt failed: `error`
      FetchFailed,  // one exchange failed: `error`, perhaps only passingly (`transient`)
      Ended,        // the result ends with `error`, no second attempt
      Cancelled,    // the subscription went; nothing more is done
    };
    Outcome() = default;
    Outcome(Kind k, std::string e = {}, bool t = false, std::optional<ResponseData> r = std::nullopt)
        : kind(k), error(std::move(e)), transient(t), response(std::move(r)) {}
    Kind kind = Kind::Cancelled;
    std::string error;
    bool transient = false;
    std::optional<ResponseData> response;
  };

  // Main thread.
  void AskInfo();
  void InfoFailed(const std::string& error, const std::optional<ResponseData>& response);
  void Start(const AssetInfo& info, bool offline);
  void Attempt();
  void Fetch();
  void Work(Outcome (AssetDownload::*piece)());
  void Finished(const Outcome& outcome);
  void FetchFailed(const std::string& error, bool transient);
  void Fail(const std::string& error);
  void Succeed();
  // Removes the local file (and its note) after a final failed check.
  void Discard();
  // The subscription went: stops the transfer, waits for the worker, closes the file.
  void Cancel();
  // Ends the result with `error`.
  void End(const std::string& error);
  // Nothing more will be posted: the App's hook that watches for its end goes.
  void Release();

  // Worker.
  Outcome InfoWork();
  Outcome BeginWork();
  Outcome AttemptWork();
  Outcome FetchWork();
  Outcome VerifyWork();
  std::optional<std::string> OpenFile();
  // Sends `request` and drains it on this thread; false when the download was cancelled.
  bool Exchange(const std::shared_ptr<platform::HttpRequest>& request);
  void ReportProgress(long long done);
  // Runs `task` on the main thread at the next frame; dropped once the App is gone.
  void PostToMain(std::function<void()> task);
  // Brings the digest up to `length` bytes of the file; false when the file cannot be read.
  bool HashUpTo(std::int64_t length);
  void RestartDigest();
  void WriteNote() const;

  std::string path_;
  std::string local_;
  Progress cb_progress_;
  Subscriber s_;
  // The App the worker posts to. A frame hook of that App holds a guard that clears it when
  // the App goes, so a worker that outlives the App posts nothing into freed memory.
  struct Mailbox {
    std::mutex mutex;
    platform::App* app = nullptr;
  };
  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  std::uint64_t hook_ = 0;
  // The description request: its URL and body, how often it was sent, since when (frame time),
  // and whether a passing failure may be asked again.
  std::string info_url_;
  std::string info_body_;
  int info_asks_ = 0;
  double info_started_ = 0;
  bool info_repeats_ = true;
  AssetInfo info_;
  bool offline_ = false;
  std::unique_ptr<platform::FileStream> file_;
  int attempt_ = 0;
  // The exchange repeats of the current attempt and when its first exchange began.
  int fetches_ = 0;
  double fetch_started_ = 0;
  // The digest covers the file's first hashed_ bytes.
  std::unique_ptr<platform::Md5Stream> md5_;
  std::int64_t hashed_ = 0;

  std::thread worker_;
  std::atomic<bool> cancelled_{false};
  // The worker's exchange in flight, for Cancel to stop.
  std::mutex request_mutex_;
  std::shared_ptr<platform::HttpRequest> request_;
  // The latest progress, and whether a post that will hand it over is waiting.
  std::atomic<long long> progress_done_{0};
  std::atomic<bool> progress_posted_{false};
};
