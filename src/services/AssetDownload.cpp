#include "services/AssetDownload.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/rx/FrameStreams.h"
#include "services/AssetPath.h"
#include "services/CacheHelper.h"
#include "services/ConnectionState.h"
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
  if (!(in >> info.size >> info.md5) || info.size < 0 || info.md5.size() != 32) return std::nullopt;
  return info;
}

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
  std::filesystem::rename(temp, note, ec);
  if (ec) Log::Warning("DownloadAsset: cannot note the verified \"" + path_ + "\": " + ec.message());
}

AssetDownload::AssetDownload(std::string path, std::string local, Progress cb_progress, Subscriber s)
    : path_(std::move(path)), local_(std::move(local)), cb_progress_(std::move(cb_progress)), s_(std::move(s)) {}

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
  auto job = std::make_shared<AssetDownload>(path, checked.value(), std::move(cb_progress), s);
  // The file is closed whatever ends the result: success, error or cancellation.
  std::weak_ptr<AssetDownload> weak = job;
  s.subscription().OnDispose([weak] {
    if (auto j = weak.lock(); j && j->file_) j->file_->Close();
  });
  s.subscription().Add(CacheHelper::GetAssetInfo(path).Subscribe(
      [job](const AssetInfo& info) { job->Start(info, false); },
      [job](const Error& e) {
        // Without the service, a copy verified earlier is still the asset.
        if (auto note = ReadNote(job->local_)) {
          Log::Warning("DownloadAsset: \"" + job->path_ + "\": " + e.message + "; using the copy verified before");
          job->Start(*note, true);
          return;
        }
        job->s_.OnError(e);
      }));
}

void AssetDownload::Start(const AssetInfo& info, bool offline) {
  info_ = info;
  offline_ = offline;
  if (info.size < 0) {
    Log::Warning("DownloadAsset: the service gives a negative size for \"" + path_ + "\"");
    s_.OnError(Error{"DownloadAsset/size"});
    return;
  }
  Log::Info("DownloadAsset to: \"" + local_ + "\"");
  std::filesystem::path dir = std::filesystem::path(local_).parent_path();
  if (!platform::Fs::CreateDirectories(dir.string())) {
    s_.OnError(Error{"DownloadAsset/file"});
    return;
  }
  // The directories may have been made by someone else meanwhile: check again, then open
  // without following a link.
  auto again = AssetPath::LocalPath(CacheHelper::CacheDirectory(), path_);
  auto opened = again ? platform::FileStream::OpenReadWrite(local_)
                      : platform::Result<std::unique_ptr<platform::FileStream>>::Fail(again.error());
  if (!opened) {
    Log::Warning("DownloadAsset: " + opened.error());
    s_.OnError(Error{"DownloadAsset/file"});
    return;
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
      s_.OnError(Error{"DownloadAsset/file"});
      return;
    }
  }
  RestartDigest();
  auto self = shared_from_this();
  s_.subscription().Add(platform::rx::AfterFrames(0, [self] { self->Attempt(); }));
}

void AssetDownload::Attempt() {
  if (s_.IsDisposed()) return;
  ++attempt_;
  const std::int64_t length = file_->Length();
  if (length < 0) {
    Fail("DownloadAsset/file");
    return;
  }
  if (length >= info_.size) {
    Verify();
    return;
  }
  if (offline_) {
    // Only a whole file can stand in for the service; a partial one waits for it.
    s_.OnError(Error{"DownloadAsset/offline"});
    return;
  }
  fetches_ = 0;
  fetch_started_ = RetryPolicy::Now();
  Fetch();
}

void AssetDownload::Fetch() {
  if (s_.IsDisposed()) return;
  ++fetches_;
  const std::int64_t length = file_->Length();
  if (length < 0 || !HashUpTo(length)) {
    Fail("DownloadAsset/file");
    return;
  }
  file_->SeekToEnd();
  status_ = 0;
  auto request = NetworkHelper::CreateRequest(info_.url, "GET");
  request->SetRequestHeader("Range", "bytes=" + std::to_string(length) + "-");
  auto self = shared_from_this();
  // Weakly: the request's receiver holds this subscription's callbacks.
  std::weak_ptr<platform::HttpRequest> weak_request = request;
  s_.subscription().Add(
      NetworkHelper::GetResponse(request, std::nullopt, std::nullopt, false)
          .Subscribe(
              [self, weak_request](const ResponseEventPtr& event) {
                if (auto response = std::dynamic_pointer_cast<ResponseData>(event)) {
                  self->status_ = response->status_code;
                  return;
                }
                // An error page is not part of the file, nor a step of its progress.
                auto request = weak_request.lock();
                long code = request ? request->responseCode() : 0;
                if (code != 0 && !IsDownloadStatus(code)) return;
                if (auto chunk = std::dynamic_pointer_cast<DataEvent>(event)) {
                  // Nothing is written past the declared size: a response that goes on is
                  // wrong however it ends, so the exchange stops at once rather than filling
                  // the disk with what it sends.
                  const std::int64_t room = std::max<std::int64_t>(self->info_.size - self->file_->Position(), 0);
                  const std::size_t fits = static_cast<std::size_t>(
                      std::min<std::int64_t>(room, static_cast<std::int64_t>(chunk->data.size())));
                  const bool appends = self->file_->Position() == self->hashed_;
                  auto written = self->file_->Write(chunk->data.data(), fits);
                  // Thrown out of the event, it ends the exchange with this text.
                  if (!written) throw std::runtime_error(written.error());
                  if (appends) {
                    self->md5_->Update(chunk->data.data(), fits);
                    self->hashed_ += static_cast<std::int64_t>(fits);
                  }
                  if (fits < chunk->data.size()) {
                    self->overrun_ = true;
                    throw std::runtime_error("DownloadAsset/size");
                  }
                } else if (auto progress = std::dynamic_pointer_cast<NetworkHelper::DownloadEvent>(event)) {
                  if (!self->cb_progress_) return;
                  const int size = self->info_.size;
                  long long done = static_cast<long long>(size) + progress->received - progress->total;
                  done = std::clamp<long long>(done, 0, std::max(size - 1, 0));
                  self->cb_progress_(static_cast<int>(done), size);
                }
              },
              [self](const Error& e) {
                if (self->overrun_) {
                  self->overrun_ = false;
                  Log::Warning("DownloadAsset: \"" + self->path_ + "\" is longer than the " +
                               std::to_string(self->info_.size) + " bytes described; stopped there");
                  self->Fail("DownloadAsset/size");
                  return;
                }
                // A response cut short still counts as a passing failure: the next fetch resumes.
                self->FetchFailed(e.message, true);
              },
              [self] {
                if (IsDownloadStatus(self->status_)) {
                  self->Verify();
                  return;
                }
                self->FetchFailed("DownloadAsset/download", RetryPolicy::IsTransientStatus(static_cast<int>(self->status_)));
              }));
}

void AssetDownload::FetchFailed(const std::string& error, bool transient) {
  if (s_.IsDisposed()) return;
  if (transient) {
    if (auto delay = RetryPolicy::DelayBefore(fetches_ + 1, RetryPolicy::Now() - fetch_started_)) {
      Log::Warning("DownloadAsset: \"" + path_ + "\": " + error + "; fetching the rest again in a moment");
      auto self = shared_from_this();
      s_.subscription().Add(platform::rx::Timer(*delay).Subscribe([self](const platform::rx::Unit&) { self->Fetch(); }));
      return;
    }
  }
  Fail(error);
}

void AssetDownload::Verify() {
  if (file_->Length() != info_.size) {
    Fail("DownloadAsset/size");
    return;
  }
  if (!HashUpTo(info_.size)) {
    Fail("DownloadAsset/file");
    return;
  }
  std::string computed = md5_->FinalHex();
  RestartDigest();
  if (!DigestMatches(computed, info_.md5)) {
    Fail("DownloadAsset/md5");
    return;
  }
  Succeed();
}

void AssetDownload::Fail(const std::string& error) {
  if (s_.IsDisposed()) return;
  if (attempt_ >= 2) {
    // A file that failed its last check holds bytes nobody vouches for: it goes, rather than
    // staying in the cache to be hashed (and refused) again at every start. A partial file that
    // only lacks bytes stays to be resumed.
    if (error == "DownloadAsset/size" || error == "DownloadAsset/md5") Discard();
    s_.OnError(Error{error});
    return;
  }
  Log::Warning("DownloadAsset: \"" + path_ + "\" failed (" + error + "), trying once more");
  // A full-length file that failed cannot be resumed: start it again from nothing.
  if (file_->Length() >= info_.size) {
    if (auto cut = file_->SetLength(0); !cut) Log::Warning("DownloadAsset: " + cut.error());
    RestartDigest();
  }
  auto self = shared_from_this();
  s_.subscription().Add(platform::rx::AfterFrames(0, [self] { self->Attempt(); }));
}

void AssetDownload::Succeed() {
  file_->Close();
  if (offline_) ConnectionState::MarkOffline("the service did not describe \"" + path_ + "\"");
  else WriteNote();
  Log::Info("DownloadAsset Done: \"" + path_ + "\"");
  s_.OnNext(local_);
  s_.OnCompleted();
}

void AssetDownload::Discard() {
  file_->Close();
  std::error_code ec;
  std::filesystem::remove(local_, ec);
  if (ec) Log::Warning("DownloadAsset: cannot remove \"" + local_ + "\": " + ec.message());
  std::filesystem::remove(NotePath(local_), ec);
}

bool AssetDownload::HashUpTo(std::int64_t length) {
  if (hashed_ > length) RestartDigest();
  if (hashed_ == length) return true;
  std::vector<std::uint8_t> buffer(64 * 1024);
  const std::int64_t resume = file_->Position();
  file_->Seek(hashed_);
  while (hashed_ < length) {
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
