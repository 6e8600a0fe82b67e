#pragma once
// CacheHelper: the application's facade to the service, all static. It keeps the learner's
// identity — the stored credential and the in-memory session token — and builds the account
// calls and the cloud key-value store on NetworkHelper. Every result is an asynchronous result
// delivered on the main thread; every service response is logged by LogResponseData.
//
// Key-data saves that fail while logged in are not lost: the value stays as the local copy and
// waits in PendingKeyWrites for its learner, is sent again after the next successful exchange
// with the service while that learner is logged in (and after that learner's next login, so
// also at the next start), and that learner's reads of the key answer it. Writes of one key go
// out one at a time, newest last, so an older value never replaces a newer one on the service.
//
// The local copies are one learner's: the settings store records whose they are (the learner
// whose session or stored credential wrote them), and another learner reads none of them — a
// login over another learner's copies removes them (her unsent values wait in PendingKeyWrites
// under her account). Copies written while nobody was logged in belong to nobody; the learner
// who logs in next reads them, as ever, and they become that learner's.
//
// Writes of the settings store that belong together (a credential, a copy and its unsent entry)
// are one transaction: on a full disk they are stored whole or not at all, and the result says
// what was not stored.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/rx/FrameStreams.h"
#include "platform/rx/Observable.h"
#include "platform/rx/Subject.h"
#include "services/AccountInfo.h"
#include "services/AssetInfo.h"
#include "services/Credential.h"
#include "services/LoginImage.h"
#include "services/PendingKeyWrites.h"
#include "services/ResponseEvent.h"

namespace platform {
class FileStream;
}

class CacheHelper {
 public:
  template <class T>
  using Observable = platform::rx::Observable<T>;

  // In-memory key-data cache entry: the value and the clock reading at which it was stored.
  struct CacheItem {
    std::string data;
    double expire = 0;
  };

  // The build's values sent to the service. The app frame fills them from its configuration;
  // the defaults are those of the standard desktop build.
  struct AppDescription {
    std::string tag = "TAVI";
    std::string version;
    std::string channel_tag = "DangBei";
    std::string platform_tag = "OTT";
  };

  static constexpr double kCacheSeconds = 600;
  static constexpr const char* kAccountIdKey = "credential.account_id";
  static constexpr const char* kTokenKey = "credential.token";
  static constexpr const char* kKeyDataPrefix = "key_data:";
  // Whose the local copies are (an account id); absent while they are nobody's.
  static constexpr const char* kKeyDataOwnerKey = "key_data_owner";

  static std::optional<Credential> s_credential;
  static std::optional<std::string> s_session_token;
  static std::shared_ptr<AccountInfo> s_account_info;
  static double s_account_info_expire;
  static std::map<std::string, CacheItem> s_key_data_cache;

  // --- identity ---
  static Credential GetCredential();
  static void SaveCredential(int account_id, const std::optional<std::string>& token,
                             const std::optional<std::string>& session_token);
  static void LogResponseData(const std::string& tag, const ResponseData& data);
  static Observable<int> Login(std::function<void(std::shared_ptr<LoginImage>)> cb_qrcode);
  // The QR code of the logged-in learner's report, for a parent's phone; fails while no one is
  // logged in.
  static Observable<std::shared_ptr<LoginImage>> ReportQrCode();
  static Observable<int> ReLogin();
  static Observable<int> LoginByWeixin(const std::string& code);
  static Observable<std::shared_ptr<AccountInfo>> GetAccountInfo(int force_update);
  static Observable<std::optional<std::string>> CheckNewVersion();
  // Throws std::runtime_error when the settings store cannot be changed (then it is unchanged;
  // without keep_credential this run is logged out all the same).
  static void ClearCache(bool keep_credential);
  // ClearCache(false); a store that cannot be changed is logged, never thrown.
  static void Logout();
  template <class T>
  static Observable<T> RetryWithDelay(Observable<T> source, int retryCount, double delay);

  // --- key-value store ---
  static Observable<int> SaveData(const std::string& key, const std::string& data);
  static Observable<std::string> LoadData(const std::string& key, int force_update);

  // --- content packages ---
  static Observable<AssetInfo> GetAssetInfo(const std::string& path);
  // The pieces of GetAssetInfo, for a download that asks on a thread of its own: the request's URL
  // (throws std::runtime_error when the service address cannot be used) and body, and reading
  // the answer (its caller logs it with the tag "GetAssetInfo"); the error is the result's error text.
  static std::string AssetInfoUrl();
  static std::string AssetInfoBody(const std::string& path);
  static platform::Result<AssetInfo> ReadAssetInfo(const ResponseData& r);
  // The service answered with `status`: it is online, and after a success unsent saves may go.
  // Main thread.
  static void ServiceAnswered(int status);
  // Completes with the local file's path once the file is complete and its size and MD5 match.
  // `cb_progress(done, total)` reports bytes of the whole file; it never reports done == total.
  static Observable<std::string> DownloadAsset(const std::string& path, std::function<void(int, int)> cb_progress);
  // Whether the MD5 of the stream from its position to its end, in lower-case hex, is `hash`.
  static bool CheckAssetMD5(platform::FileStream& stream, const std::string& hash);
  // Downloads go below this directory: the one set here, else the run-time cache setting.
  static void SetCacheDirectory(std::string directory);
  static std::string CacheDirectory();

  // --- our own ---
  static void SetAppDescription(AppDescription description);
  static const AppDescription& appDescription();
  // The audio clock of the running App: the time base of both caches.
  static double ClockNow();
  static PendingKeyWrites& pendingWrites();
  // Whether values of the current learner still wait for the service.
  static bool HasPendingWrites();
  // Saves sent (or waiting in their key's turn) that the service has not answered yet.
  static bool HasUnansweredSaves();
  // For a run that ends now: every unanswered save is kept as its local copy and, for a learner,
  // as an unsent write, so it goes out at the next start like a save that failed.
  static void KeepUnansweredSaves();
  // The current learner's value of `key` that still waits for the service.
  static std::optional<std::string> PendingValue(const std::string& key);
  // The local copy of `key` the current learner may read (see above), or "".
  static std::string LocalCopy(const std::string& key);
  // Forgets everything held in memory, as a new process starts with the same settings store.
  static void ForgetRunState();

 private:
  // Whether an exchange may be sent again after a passing failure (RetryPolicy). Never for a
  // call that is repeated above it (the poll and ReLogin under RetryWithDelay) or whose repeat
  // could land after a newer write; a call has one layer of repeats, not two.
  enum class Repeat { Never, WhileTransient };
  // One call to the service. Every answer, a repeated one too, is logged with `tag`
  // (LogResponseData) before anything judges it.
  static Observable<ResponseData> Call(const std::string& path, std::optional<std::string> body, Repeat repeat,
                                       const std::string& tag);
  static std::optional<std::string> ReadLoginResponse(const ResponseData& data);
  static Observable<int> PollLogin(const std::string& session);
  class LoginPoll;
  // What a settled save leaves of the value: a copy waiting for the service, or a copy only.
  enum class Unsent { Wait, Settled };
  // Stores the copy of `account`'s value and its unsent entry together (one transaction);
  // nothing when another learner is logged in by now. Throws std::runtime_error.
  static void StoreLocally(int account, const std::string& key, const std::string& data, Unsent unsent);
  static void StoreCredential(int account_id, const std::optional<std::string>& token);
  static void ScheduleResend();
  // Sends the current learner's next pending value whose key is not in `done`.
  static void ResendNext(std::set<std::string> done);
};

namespace cache_helper_detail {

// One RetryWithDelay subscription. Only the pending attempt or the pending wait holds it, never
// the subscription it reports to, so an abandoned retry frees itself.
template <class T>
class DelayedRetry : public std::enable_shared_from_this<DelayedRetry<T>> {
 public:
  DelayedRetry(platform::rx::Observable<T> source, int count, double delay, platform::rx::Subscriber<T> s)
      : source_(std::move(source)), count_(count), delay_(delay), s_(std::move(s)) {}

  void Attempt() {
    if (s_.IsDisposed()) return;
    ++number_;
    auto self = this->shared_from_this();
    s_.subscription().Add(source_.Subscribe([self](const T& v) { self->s_.OnNext(v); },
                                            [self](const platform::rx::Error& e) { self->Failed(e); },
                                            [self] { self->s_.OnCompleted(); }));
  }

 private:
  void Failed(const platform::rx::Error& e) {
    if (number_ >= count_) {
      s_.OnError(e);
      return;
    }
    auto self = this->shared_from_this();
    s_.subscription().Add(platform::rx::Timer(delay_).Subscribe([self](const platform::rx::Unit&) { self->Attempt(); }));
  }

  platform::rx::Observable<T> source_;
  int count_;
  double delay_;
  platform::rx::Subscriber<T> s_;
  int number_ = 0;
};

}  // namespace cache_helper_detail

template <class T>
platform::rx::Observable<T> CacheHelper::RetryWithDelay(Observable<T> source, int retryCount, double delay) {
  return Observable<T>([source, retryCount, delay](const platform::rx::Subscriber<T>& s) {
    std::make_shared<cache_helper_detail::DelayedRetry<T>>(source, retryCount, delay, s)->Attempt();
  });
}
