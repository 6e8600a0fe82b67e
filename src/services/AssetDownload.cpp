#include "services/AssetDownload.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/App.h"
#include "platform/Fs.h"
#include "platform/HttpClient.h"
#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"
#include "services/AssetPath.h"
#include "services/CacheHelper.h"
#include "services/ConnectionState.h"
#include "services/DownloadHandlerCustom.h"
#include "services/NetworkHelper.h"
#include "services/RetryPolicy.h"

using platform::Log;
using platform::rx::Error;

namespace {

bool IsDownloadStatus(long status) { return status == 200 || status == 206; }

}  // namespace

bool AssetDownload::DigestMatches(const std::string& computed, const std::string& hash) {
  if (computed != hash) Log::Warning("md5 mismatch: " + computed + " != " + hash);
  return computed == hash;
}

std::string AssetDownload::NotePath(const std::string& local) { return local + ".verified"; }

std::optional<AssetInfo> AssetDownload::ReadNote(const std::string& local) {
  std::ifstream in(NotePath(local));
  AssetInfo info;
  // An MD5 in hex has 32 characters. A missing note fails at the extraction, so absent and
  // malformed notes both give nullopt.
  if (!(in >> info.size >> info.md5) || info.size < 0 || info.md5.size() != 32) return std::nullopt;
  return info;
}

// A note that cannot be written is only logged: the download itself still succeeds.
void AssetDownload::WriteNote() const {
  // Written aside and renamed, so a note is either whole or absent.
  std::string note = NotePath(local_), temp = note + ".part";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << info_.size << " " << info_.md5 << "\n";
    if (!out) {
      Log::Warning("DownloadAsset: cannot note the verified \"" + path_ + "\"");
      return;
    }
  }
  std::error_code ec;
  // The inner block has closed the stream by now, so no open handle remains on the file being
  // renamed.
  std::filesystem::rename(temp, note, ec);
  if (ec) Log::Warning("DownloadAsset: cannot note the verified \"" + path_ + "\": " + ec.message());
}

AssetDownload::AssetDownload(std::string path, std::string local, Progress cb_progress, Subscriber s,
                             platform::App* app)
    : path_(std::move(path)), local_(std::move(local)), cb_progress_(std::move(cb_progress)), s_(std::move(s)) {
  mailbox_->app = app;
  struct Guard {
    std::shared_ptr<Mailbox> box;
    ~Guard() {
      std::lock_guard lock(box->mutex);
      box->app = nullptr;
    }
  };
  auto guard = std::make_shared<Guard>();
  guard->box = mailbox_;
  hook_ = app->AddFrameHook(platform::FramePhase::Input, [guard] {});
}

AssetDownload::~AssetDownload() {
  // The worker may hold the last reference as it ends.
  if (!worker_.joinable()) return;
  if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
  else worker_.join();
}

void AssetDownload::Run(const std::string& path, Progress cb_progress, const Subscriber& s) {
  const std::string cache_dir = CacheHelper::CacheDirectory();
  // Asset paths come from content too: a path that would write outside the cache directory is
  // refused before anything is asked or written.
  auto checked = AssetPath::LocalPath(cache_dir, path);
  if (!checked) {
    Log::Warning("DownloadAsset: " + checked.error());
    s.OnError(Error{"DownloadAsset/path"});
    return;
  }
  platform::App* app = platform::App::Current();
  if (!app) {
    // The worker hands everything back through the running App's posts.
    s.OnError(Error{"DownloadAsset: no running App"});
    return;
  }
  auto job = std::make_shared<AssetDownload>(path, checked.value(), std::move(cb_progress), s, app);
  // The transfer stops and the file is closed whatever ends the result: success, error or
  // cancellation.
  std::weak_ptr<AssetDownload> weak = job;
  s.subscription().OnDispose([weak] {
    if (auto j = weak.lock()) j->Cancel();
  });
  job->info_body_ = CacheHelper::AssetInfoBody(path);
  job->AskInfo();
}

// --- main thread ---

// The description is asked again after a passing failure (RetryPolicy), where one ask would do:
// a TV box's network drops for seconds at a time, and a package not described is a screen that
// cannot open. This is its only layer of repeats.
void AssetDownload::AskInfo() {
  if (s_.IsDisposed()) return;
  if (info_asks_ == 0) {
    info_started_ = RetryPolicy::Now();
    // Known to be without the service: asking again only delays the verified copy.
    info_repeats_ = !ConnectionState::IsOffline();
  }
  ++info_asks_;
  try {
    info_url_ = CacheHelper::AssetInfoUrl();
  } catch (const std::exception& e) {
    InfoFailed(e.what(), std::nullopt);
    return;
  }
  Work(&AssetDownload::InfoWork);
}

// The description request failed, or the service answered with something else than a
// description: ask again after a passing failure, as the policy allows; else the verified copy
// stands in, or the result fails.
void AssetDownload::InfoFailed(const std::string& error, const std::optional<ResponseData>& response) {
  const bool transient = !response || RetryPolicy::IsTransientStatus(response->status_code);
  if (info_repeats_ && transient) {
    if (auto delay = RetryPolicy::DelayBefore(info_asks_ + 1, RetryPolicy::Now() - info_started_)) {
      auto self = shared_from_this();
      s_.subscription().Add(platform::rx::Timer(*delay).Subscribe([self](const platform::rx::Unit&) { self->AskInfo(); }));
      return;
    }
  }
  Error e{error};
  if (response) {
    CacheHelper::ServiceAnswered(response->status_code);
    auto info = CacheHelper::ReadAssetInfo(*response);
    if (info) {
      Start(info.value(), false);
      return;
    }
    e = Error{info.error()};
  }
  // Without the service, a copy verified earlier is still the asset.
  if (auto note = ReadNote(local_)) {
    Log::Warning("DownloadAsset: \"" + path_ + "\": " + e.message + "; using the copy verified before");
    Start(*note, true);
    return;
  }
  End(e.message);
}

void AssetDownload::Start(const AssetInfo& info, bool offline) {
  info_ = info;
  offline_ = offline;
  Work(&AssetDownload::BeginWork);
}

void AssetDownload::Attempt() {
  if (s_.IsDisposed()) return;
  Work(&AssetDownload::AttemptWork);
}

void AssetDownload::Fetch() {
  if (s_.IsDisposed()) return;
  Work(&AssetDownload::FetchWork);
}

void AssetDownload::Work(Outcome (AssetDownload::*piece)()) {
  if (worker_.joinable()) worker_.join();
  auto self = shared_from_this();
  try {
    worker_ = std::thread([self, piece] {
      Outcome outcome = ((*self).*piece)();
      self->PostToMain([self, outcome] { self->Finished(outcome); });
    });
  } catch (const std::system_error& e) {
    Log::Warning(std::string("DownloadAsset: no worker: ") + e.what());
    End("DownloadAsset/worker");
  }
}

void AssetDownload::Finished(const Outcome& outcome) {
  if (worker_.joinable()) worker_.join();
  if (s_.IsDisposed()) return;
  switch (outcome.kind) {
    case Outcome::Kind::InfoFailed:
    case Outcome::Kind::InfoAnswered: InfoFailed(outcome.error, outcome.response); break;
    case Outcome::Kind::Verified: Succeed(); break;
    case Outcome::Kind::Failed: Fail(outcome.error); break;
    case Outcome::Kind::FetchFailed: FetchFailed(outcome.error, outcome.transient); break;
    case Outcome::Kind::Ended: End(outcome.error); break;
    case Outcome::Kind::Cancelled: break;
  }
}

void AssetDownload::FetchFailed(const std::string& error, bool transient) {
  if (s_.IsDisposed()) return;
  if (transient) {
    // Asks about the coming fetch, hence the + 1, and the time since the attempt's first one. No
    // delay means the allowance is used up, and the attempt fails.
    if (auto delay = RetryPolicy::DelayBefore(fetches_ + 1, RetryPolicy::Now() - fetch_started_)) {
      Log::Warning("DownloadAsset: \"" + path_ + "\": " + error + "; fetching the rest again in a moment");
      auto self = shared_from_this();
      s_.subscription().Add(platform::rx::Timer(*delay).Subscribe([self](const platform::rx::Unit&) { self->Fetch(); }));
      return;
    }
  }
  Fail(error);
}

void AssetDownload::Fail(const std::string& error) {
  if (s_.IsDisposed()) return;
  if (attempt_ >= 2) {
    // A file that failed its last check holds bytes nobody vouches for: it goes, rather than
    // staying in the cache to be hashed (and refused) again at every start. A partial file that
    // only lacks bytes stays to be resumed.
    if (error == "DownloadAsset/size" || error == "DownloadAsset/md5") Discard();
    End(error);
    return;
  }
  Log::Warning("DownloadAsset: \"" + path_ + "\" failed (" + error + "), trying once more");
  // A full-length file that failed cannot be resumed: start it again from nothing.
  if (file_ && file_->Length() >= info_.size) {
    if (auto cut = file_->SetLength(0); !cut) Log::Warning("DownloadAsset: " + cut.error());
    RestartDigest();
  }
  Attempt();
}

void AssetDownload::Succeed() {
  if (offline_) ConnectionState::MarkOffline("the service did not describe \"" + path_ + "\"");
  Log::Info("DownloadAsset Done: \"" + path_ + "\"");
  Release();
  s_.OnNext(local_);
  s_.OnCompleted();
}

void AssetDownload::End(const std::string& error) {
  Release();
  s_.OnError(Error{error});
}

void AssetDownload::Release() {
  if (hook_ == 0) return;
  platform::App* app = nullptr;
  {
    std::lock_guard lock(mailbox_->mutex);
    app = mailbox_->app;
  }
  if (app) app->RemoveFrameHook(hook_);
  hook_ = 0;
}

void AssetDownload::PostToMain(std::function<void()> task) {
  std::lock_guard lock(mailbox_->mutex);
  if (mailbox_->app) mailbox_->app->Post(std::move(task));
}

void AssetDownload::Discard() {
  if (file_) file_->Close();
  std::error_code ec;
  std::filesystem::remove(local_, ec);
  if (ec) Log::Warning("DownloadAsset: cannot remove \"" + local_ + "\": " + ec.message());
  std::filesystem::remove(NotePath(local_), ec);
}

void AssetDownload::Cancel() {
  cancelled_ = true;
  {
    std::lock_guard lock(request_mutex_);
    if (request_) platform::HttpClient::Instance().Stop(*request_);
  }
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
  if (file_) file_->Close();
  Release();
}

// --- worker ---

std::optional<std::string> AssetDownload::OpenFile() {
  std::filesystem::path dir = std::filesystem::path(local_).parent_path();
  if (!platform::Fs::CreateDirectories(dir.string())) return "DownloadAsset/file";
  // The directories may have been made by someone else meanwhile: check again, then open
  // without following a link.
  auto again = AssetPath::LocalPath(CacheHelper::CacheDirectory(), path_);
  auto opened = again ? platform::FileStream::OpenReadWrite(local_)
                      : platform::Result<std::unique_ptr<platform::FileStream>>::Fail(again.error());
  if (!opened) {
    Log::Warning("DownloadAsset: " + opened.error());
    return "DownloadAsset/file";
  }
  file_ = std::move(opened.value());
  // A note that no longer describes what the service publishes would vouch for other bytes.
  if (!offline_) {
    auto note = ReadNote(local_);
    if (note && (note->size != info_.size || note->md5 != info_.md5)) {
      std::error_code ec;
      std::filesystem::remove(NotePath(local_), ec);
    }
  }
  if (file_->Length() > info_.size) {
    if (auto cut = file_->SetLength(info_.size); !cut) {
      Log::Warning("DownloadAsset: " + cut.error());
      return "DownloadAsset/file";
    }
  }
  RestartDigest();
  return std::nullopt;
}

bool AssetDownload::Exchange(const std::shared_ptr<platform::HttpRequest>& request) {
  request->Send();
  {
    std::lock_guard lock(request_mutex_);
    if (cancelled_) platform::HttpClient::Instance().Stop(*request);
    request_ = request;
  }
  platform::HttpClient::Instance().Drain(request);
  {
    std::lock_guard lock(request_mutex_);
    request_.reset();
  }
  return !cancelled_;
}

AssetDownload::Outcome AssetDownload::InfoWork() {
  if (cancelled_) return {};
  auto request = NetworkHelper::CreateRequest(info_url_, "POST");
  request->SetRawBody(std::vector<std::uint8_t>(info_body_.begin(), info_body_.end()));
  request->delivery = platform::HttpDelivery::Worker;
  auto response = std::make_shared<ResponseData>();
  request->receiver = std::make_shared<DownloadHandlerCustom>(
      [](std::uint64_t) {},
      [response](const std::uint8_t* data, std::size_t len) {
        response->data.insert(response->data.end(), data, data + len);
        return true;
      },
      [] {});
  if (!Exchange(request)) return {};
  if (request->isNetworkError()) {
    Log::Warning("NetworkHelper: " + request->error());
    return {Outcome::Kind::InfoFailed, request->error(), true};
  }
  response->status_code = static_cast<int>(request->responseCode());
  response->content_type = request->GetResponseHeader("Content-Type");
  // Every answer, one the repeats pass over too.
  CacheHelper::LogResponseData("GetAssetInfo", *response);
  // Only a good description goes on here; anything else is for the main thread to judge.
  if (response->status_code != 200) return {Outcome::Kind::InfoAnswered, "GetAssetInfo", false, *response};
  auto info = CacheHelper::ReadAssetInfo(*response);
  if (!info) return {Outcome::Kind::InfoAnswered, info.error(), false, *response};
  PostToMain([] { CacheHelper::ServiceAnswered(200); });
  info_ = info.value();
  offline_ = false;
  return BeginWork();
}

AssetDownload::Outcome AssetDownload::BeginWork() {
  if (info_.size < 0) {
    Log::Warning("DownloadAsset: the service gives a negative size for \"" + path_ + "\"");
    return {Outcome::Kind::Ended, "DownloadAsset/size"};
  }
  Log::Info("DownloadAsset to: \"" + local_ + "\"");
  return AttemptWork();
}

AssetDownload::Outcome AssetDownload::AttemptWork() {
  if (cancelled_) return {};
  ++attempt_;
  fetches_ = 0;
  // The repeats' time budget runs on frame time, which is the main thread's to read.
  auto self = shared_from_this();
  PostToMain([self] { self->fetch_started_ = RetryPolicy::Now(); });
  if (!file_) {
    if (auto error = OpenFile()) return {Outcome::Kind::Ended, *error};
  }
  const std::int64_t length = file_->Length();
  if (length < 0) return {Outcome::Kind::Failed, "DownloadAsset/file"};
  if (length >= info_.size) return VerifyWork();
  // Only a whole file can stand in for the service; a partial one waits for it.
  if (offline_) return {Outcome::Kind::Ended, "DownloadAsset/offline"};
  return FetchWork();
}

AssetDownload::Outcome AssetDownload::FetchWork() {
  if (cancelled_) return {};
  ++fetches_;
  const std::int64_t length = file_->Length();
  if (length < 0 || !HashUpTo(length)) return cancelled_ ? Outcome{} : Outcome{Outcome::Kind::Failed, "DownloadAsset/file"};
  file_->SeekToEnd();
  auto request = NetworkHelper::CreateRequest(info_.url, "GET");
  request->SetRequestHeader("Range", "bytes=" + std::to_string(length) + "-");
  request->delivery = platform::HttpDelivery::Worker;
  // What the receiver found; read once the exchange is over. The receiver belongs to the
  // request, which dies with this call: it may refer to this frame's locals.
  std::optional<std::string> write_error;
  bool overrun = false;
  long long total = 0, received = 0;
  bool progress_done = false;
  platform::HttpRequest* r = request.get();
  request->receiver = std::make_shared<DownloadHandlerCustom>(
      [&total](std::uint64_t content_length) { total = static_cast<long long>(content_length); },
      [&, r](const std::uint8_t* data, std::size_t len) {
        // An error page is not part of the file, nor a step of its progress.
        if (r->responseCode() != 0 && !IsDownloadStatus(r->responseCode())) return true;
        // Nothing is written past the declared size: a response that goes on is wrong however
        // it ends, so the exchange stops at once rather than filling the disk with what it sends.
        const std::int64_t room = std::max<std::int64_t>(info_.size - file_->Position(), 0);
        const std::size_t fits =
            static_cast<std::size_t>(std::min<std::int64_t>(room, static_cast<std::int64_t>(len)));
        const bool appends = file_->Position() == hashed_;
        if (auto written = file_->Write(data, fits); !written) {
          write_error = written.error();
          return false;
        }
        if (appends) {
          md5_->Update(data, fits);
          hashed_ += static_cast<std::int64_t>(fits);
        }
        if (fits < len) {
          overrun = true;
          return false;
        }
        received += static_cast<long long>(len);
        if (!progress_done) {
          progress_done = received >= total;
          // `received` and `total` count this response only: done is the position in the file.
          ReportProgress(static_cast<long long>(info_.size) + received - total);
        }
        return true;
      },
      [] {});
  const auto sent_at = std::chrono::steady_clock::now();
  if (!Exchange(request)) return {};
  const bool timed_out =
      request->timeout > 0 &&
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sent_at).count() >= request->timeout - 0.05;
  if (overrun) {
    Log::Warning("DownloadAsset: \"" + path_ + "\" is longer than the " + std::to_string(info_.size) +
                 " bytes described; stopped there");
    return {Outcome::Kind::Failed, "DownloadAsset/size"};
  }
  // A response cut short still counts as a passing failure: the next fetch resumes.
  if (write_error) {
    Log::Warning("NetworkHelper: " + *write_error);
    return {Outcome::Kind::FetchFailed, *write_error, true};
  }
  if (request->isNetworkError()) {
    Log::Warning("NetworkHelper: " + request->error());
    // A fetch that ran into its time limit is not repeated inside its attempt: the second
    // attempt is its one repeat, so a stalled transfer fails after two time limits, not four.
    return {Outcome::Kind::FetchFailed, request->error(), !timed_out};
  }
  const long status = request->responseCode();
  if (IsDownloadStatus(status)) return VerifyWork();
  return {Outcome::Kind::FetchFailed, "DownloadAsset/download",
          RetryPolicy::IsTransientStatus(static_cast<int>(status))};
}

AssetDownload::Outcome AssetDownload::VerifyWork() {
  if (file_->Length() != info_.size) return {Outcome::Kind::Failed, "DownloadAsset/size"};
  if (!HashUpTo(info_.size)) return cancelled_ ? Outcome{} : Outcome{Outcome::Kind::Failed, "DownloadAsset/file"};
  std::string computed = md5_->FinalHex();
  RestartDigest();
  if (!DigestMatches(computed, info_.md5)) return {Outcome::Kind::Failed, "DownloadAsset/md5"};
  file_->Close();
  if (!offline_) WriteNote();
  return {Outcome::Kind::Verified, {}};
}

void AssetDownload::ReportProgress(long long done) {
  if (!cb_progress_) return;
  const int size = info_.size;
  progress_done_ = std::clamp<long long>(done, 0, std::max(size - 1, 0));
  // One post carries the latest value; the ones that came meanwhile are folded into it.
  if (progress_posted_.exchange(true)) return;
  auto self = shared_from_this();
  PostToMain([self] {
    self->progress_posted_ = false;
    if (self->s_.IsDisposed()) return;
    self->cb_progress_(static_cast<int>(self->progress_done_.load()), self->info_.size);
  });
}

bool AssetDownload::HashUpTo(std::int64_t length) {
  if (hashed_ > length) RestartDigest();
  if (hashed_ == length) return true;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const std::int64_t resume = file_->Position();
  file_->Seek(hashed_);
  while (hashed_ < length) {
    if (cancelled_) {
      file_->Seek(resume);
      return false;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(length - hashed_, buffer.size()));
    std::ptrdiff_t n = file_->Read(buffer.data(), want);
    if (n <= 0) {
      Log::Warning("md5: cannot read " + file_->path());
      file_->Seek(resume);
      return false;
    }
    md5_->Update(buffer.data(), static_cast<std::size_t>(n));
    hashed_ += n;
  }
  file_->Seek(resume);
  return true;
}

void AssetDownload::RestartDigest() {
  md5_ = std::make_unique<platform::Md5Stream>();
  hashed_ = 0;
}
