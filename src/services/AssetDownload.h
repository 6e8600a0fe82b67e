#pragma once
// AssetDownload: one DownloadAsset subscription, step by step. Start opens the local file
// (cut to the asset's size when longer); Attempt verifies a file that is already full length or
// fetches the rest of it with a ranged request, repeated after a passing failure as RetryPolicy
// allows; Verify checks the size and the MD5; Fail either gives the file one more attempt (cut
// to 0 first when it was full length) or ends the result. Nothing is written past the size the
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
// Nothing the subscription holds refers back to this object: the pending exchange, wait or
// next step keeps it alive, and it dies with the last of them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Crypto.h"
#include "platform/FileStream.h"
#include "platform/rx/Observable.h"
#include "services/AssetInfo.h"
#include "services/ResponseEvent.h"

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

  AssetDownload(std::string path, std::string local, Progress cb_progress, Subscriber s);

 private:
  void Start(const AssetInfo& info, bool offline);
  void Attempt();
  void Fetch();
  void FetchFailed(const std::string& error, bool transient);
  void Verify();
  void Fail(const std::string& error);
  void Succeed();
  // Removes the local file (and its note) after a final failed check.
  void Discard();

  // Brings the digest up to `length` bytes of the file; false when the file cannot be read.
  bool HashUpTo(std::int64_t length);
  void RestartDigest();
  void WriteNote() const;

  std::string path_;
  std::string local_;
  Progress cb_progress_;
  Subscriber s_;
  AssetInfo info_;
  bool offline_ = false;
  std::unique_ptr<platform::FileStream> file_;
  int attempt_ = 0;
  // The exchange repeats of the current attempt and when its first exchange began.
  int fetches_ = 0;
  double fetch_started_ = 0;
  long status_ = 0;
  // The current response ran past the declared size and was stopped.
  bool overrun_ = false;
  // The digest covers the file's first hashed_ bytes.
  std::unique_ptr<platform::Md5Stream> md5_;
  std::int64_t hashed_ = 0;
};
