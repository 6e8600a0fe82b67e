#include "services/CacheHelper.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "BuildVersion.h"
#include "json/JsonMapper.h"
#include "platform/Utf8.h"
#include "platform/App.h"
#include "platform/Crypto.h"
#include "platform/FileStream.h"
#include "platform/Fs.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/SettingsStore.h"
#include "platform/SystemInfo.h"
#include "services/AssetDownload.h"
#include "services/AssetInfoRequest.h"
#include "services/AssetPath.h"
#include "services/ConnectionState.h"
#include "services/NetworkHelper.h"
#include "services/RetryPolicy.h"
#include "services/ServiceRequests.h"

using JsonMapper_1_0::JsonData;
using JsonMapper_1_0::JsonMapper;
using platform::Utf8;
using platform::Log;
using platform::SettingsStore;
using platform::rx::Error;
using platform::rx::Return;
using platform::rx::Subscriber;
using platform::rx::Throw;
using platform::rx::Unit;

std::optional<Credential> CacheHelper::s_credential;
std::optional<std::string> CacheHelper::s_session_token;
std::shared_ptr<AccountInfo> CacheHelper::s_account_info;
double CacheHelper::s_account_info_expire = 0;
std::map<std::string, CacheHelper::CacheItem> CacheHelper::s_key_data_cache;

namespace {

CacheHelper::AppDescription g_app = [] {
  CacheHelper::AppDescription d;
  d.version = TAVI_VERSION;
  return d;
}();

PendingKeyWrites g_pending;
bool g_resending = false;

// Saves from their subscription until their answer, in the order they were made: what a run
// that ends early must keep (KeepUnansweredSaves).
struct UnansweredSave {
  std::uint64_t id;
  std::string key, data;
  int account;
};
std::vector<UnansweredSave> g_unanswered;
std::uint64_t g_next_save = 1;

// `source`, listed among the unanswered saves until it ends or is given up.
platform::rx::Observable<int> Unanswered(const std::string& key, const std::string& data, int account,
                                         platform::rx::Observable<int> source) {
  return platform::rx::Observable<int>([key, data, account, source](const Subscriber<int>& s) {
    const std::uint64_t id = g_next_save++;
    g_unanswered.push_back({id, key, data, account});
    s.subscription().OnDispose([id] { std::erase_if(g_unanswered, [id](const UnansweredSave& u) { return u.id == id; }); });
    platform::rx::Forward<int, int>(source, s, [s](const int& v) { s.OnNext(v); });
  });
}

// Requests of one key go to the service one at a time, in the order they were asked for: two
// writes in flight together may be taken in either order, and an older value taken last would
// replace the newer one. A re-sent pending value, a new save and a read of the key queue up the
// same way, so a read never answers with a value older than a save made before it.
class KeyLanes {
 public:
  using Leave = std::function<void()>;

  // Runs `start` once every earlier turn of `key` has ended. The returned function ends this
  // turn (or withdraws it while it waits); calling it again does nothing.
  Leave Enter(const std::string& key, std::function<void()> start) {
    auto turn = std::make_shared<Turn>(Turn{std::move(start), generation_});
    lanes_[key].waiting.push_back(turn);
    Next(key);
    return [this, key, turn] {
      if (turn->over || turn->generation != generation_) return;
      turn->over = true;
      if (!turn->started) {  // withdrawn before its turn: Next skips it
        turn->start = nullptr;
        return;
      }
      lanes_[key].busy = false;
      Next(key);
    };
  }
  void Clear() {
    ++generation_;
    // A waiting turn's start may hold the function that ends it: let go of both.
    for (auto& [key, lane] : lanes_)
      for (auto& turn : lane.waiting) turn->start = nullptr;
    lanes_.clear();
  }

 private:
  struct Turn {
    std::function<void()> start;
    unsigned generation = 0;
    bool started = false;
    bool over = false;
  };
  struct Lane {
    bool busy = false;
    std::deque<std::shared_ptr<Turn>> waiting;
  };
  void Next(const std::string& key) {
    // A turn may end inside its own start; the lane is looked up again after every call.
    while (!lanes_[key].busy && !lanes_[key].waiting.empty()) {
      auto turn = lanes_[key].waiting.front();
      lanes_[key].waiting.pop_front();
      if (turn->over) continue;
      lanes_[key].busy = true;
      turn->started = true;
      auto start = std::move(turn->start);
      start();
    }
  }

  std::map<std::string, Lane> lanes_;
  unsigned generation_ = 0;
};

KeyLanes g_lanes;

// `source`, run in the lane of `key`.
template <class T>
platform::rx::Observable<T> InLane(const std::string& key, platform::rx::Observable<T> source) {
  return platform::rx::Observable<T>([key, source](const Subscriber<T>& s) {
    // Disposal ends the turn: at the result's end, or when the caller gives up on it.
    s.subscription().OnDispose(g_lanes.Enter(key, [source, s] {
      if (s.IsDisposed()) return;
      platform::rx::Forward<T, T>(source, s, [s](const T& v) { s.OnNext(v); });
    }));
  });
}

// The account whose progress a save of now belongs to: the one logged in, else the one whose
// credential is stored (a TV that started offline), else none.
int CurrentAccount() {
  Credential credential = CacheHelper::GetCredential();
  const bool holds = CacheHelper::s_session_token.has_value() || credential.token.has_value();
  return credential.account_id > 0 && holds ? credential.account_id : -1;
}

// Whose the local copies are: an account, or -1 while they are nobody's. Copies of older builds
// carry no owner; they are those of the learner whose credential is stored.
int CopiesOwner(SettingsStore& store) {
  if (auto owner = store.GetInt(CacheHelper::kKeyDataOwnerKey)) return static_cast<int>(*owner);
  const auto stored = store.GetInt(CacheHelper::kAccountIdKey).value_or(-1);
  return stored > 0 ? static_cast<int>(stored) : -1;
}

// Makes the copies `account`'s before it writes one: another learner's are removed (they are her
// progress, not this one's); nobody's are kept and become this learner's. In the caller's
// transaction.
void ClaimCopies(SettingsStore& store, int account) {
  const int owner = CopiesOwner(store);
  if (owner == account) return;
  if (owner > 0) store.DeleteKeysWithPrefix(CacheHelper::kKeyDataPrefix);
  if (account > 0) store.SetInt(CacheHelper::kKeyDataOwnerKey, account);
  else store.DeleteKey(CacheHelper::kKeyDataOwnerKey);
}

// After a committed write the flush only makes it durable against power loss as well; the value
// is stored already, so a flush the disk refuses is a warning.
void FlushOrWarn(SettingsStore& store) {
  try {
    store.Flush();
  } catch (const std::exception& e) {
    Log::Warning(e.what());
  }
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool IsSuccess(int status) { return status >= 200 && status < 300; }

}  // namespace

// --- plumbing ---------------------------------------------------------------------------------

void CacheHelper::SetAppDescription(AppDescription description) { g_app = std::move(description); }
const CacheHelper::AppDescription& CacheHelper::appDescription() { return g_app; }

double CacheHelper::ClockNow() {
  platform::App* app = platform::App::Current();
  return app ? app->audioClock().Now() : 0.0;
}

PendingKeyWrites& CacheHelper::pendingWrites() { return g_pending; }

void CacheHelper::ForgetRunState() {
  s_credential.reset();
  s_session_token.reset();
  s_account_info.reset();
  s_account_info_expire = 0;
  s_key_data_cache.clear();
  g_pending.Forget();
  g_resending = false;
  g_unanswered.clear();
  g_lanes.Clear();
  ConnectionState::Reset();
}

CacheHelper::Observable<ResponseData> CacheHelper::Call(const std::string& path, std::optional<std::string> body,
                                                        Repeat repeat, const std::string& tag) {
  auto exchange = platform::rx::Defer<ResponseData>([path, body, tag]() -> Observable<ResponseData> {
    std::string url;
    try {
      url = platform::Settings::Current().ServiceBaseUrl() + path;
    } catch (const std::exception& e) {
      return Throw<ResponseData>(e.what());
    }
    auto request = NetworkHelper::CreateRequest(url, "POST");
    std::optional<std::vector<std::uint8_t>> bytes;
    if (body) bytes = Bytes(*body);
    return NetworkHelper::GetResponse(request, bytes, std::nullopt, true)
        .Last()
        .Select([tag](const ResponseEventPtr& event) {
          auto response = std::dynamic_pointer_cast<ResponseData>(event);
          ResponseData out = response ? *response : ResponseData{};
          // Here, per exchange: an answer the repeats pass over is still in the log.
          LogResponseData(tag, out);
          return out;
        });
  });
  if (repeat == Repeat::WhileTransient) {
    auto once = exchange;
    exchange = platform::rx::Defer<ResponseData>([once]() -> Observable<ResponseData> {
      // Known to be without the service: asking again only delays the fall-back to the local
      // copies, and the connection watch brings the service back by itself.
      if (ConnectionState::IsOffline()) return once;
      return RetryPolicy::Repeat<ResponseData>(
          once, [](const ResponseData& r) { return RetryPolicy::IsTransientStatus(r.status_code); });
    });
  }
  return exchange.Select([](const ResponseData& out) {
    ServiceAnswered(out.status_code);
    return out;
  });
}

void CacheHelper::ServiceAnswered(int status) {
  ConnectionState::MarkOnline();
  // The service answered: a good moment to send what it missed before. Next frame, so this
  // answer's own handling (which may settle a pending entry) comes first.
  if (IsSuccess(status)) ScheduleResend();
}

void CacheHelper::LogResponseData(const std::string& tag, const ResponseData& data) {
  std::string line = tag + ": " + std::to_string(data.status_code) + ", ";
  // These answers carry the credential, the session token or the login session id.
  const bool secret = tag == "Login/1" || tag == "Login/2" || tag == "ReLogin" || tag == "LoginByWeixin";
  if (!secret) {
    std::string text(data.data.begin(), data.data.end());
    line += Utf8::IsValid(text) ? text : "<not string>";
  }
  Log::Info(line);
}

// --- identity ---------------------------------------------------------------------------------

Credential CacheHelper::GetCredential() {
  if (!s_credential) {
    auto& store = SettingsStore::Instance();
    Credential c;
    if (auto id = store.GetInt(kAccountIdKey)) c.account_id = static_cast<int>(*id);
    c.token = store.GetProtectedString(kTokenKey);
    s_credential = c;
  }
  return *s_credential;
}

void CacheHelper::StoreCredential(int account_id, const std::optional<std::string>& token) {
  auto& store = SettingsStore::Instance();
  // The sealing key first: its file is written outside the transaction, and a key that cannot
  // be made must fail the save before any of it is stored.
  if (token) store.PrepareProtection();
  SettingsStore::Transaction t(store);
  ClaimCopies(store, account_id);
  store.SetInt(kAccountIdKey, account_id);
  if (token) store.SetProtectedString(kTokenKey, *token);
  else store.DeleteKey(kTokenKey);
  t.Commit();
}

void CacheHelper::SaveCredential(int account_id, const std::optional<std::string>& token,
                                 const std::optional<std::string>& session_token) {
  auto& store = SettingsStore::Instance();
  if (account_id <= 0) {
    SettingsStore::Transaction t(store);
    store.DeleteKey(kAccountIdKey);
    store.DeleteKey(kTokenKey);
    t.Commit();
    FlushOrWarn(store);
    s_credential.reset();
    s_session_token.reset();
    return;
  }
  // A resumed login answers with the credential already stored: nothing to write, so a full
  // disk does not stop it.
  const bool stored = store.GetInt(kAccountIdKey) == account_id &&
                      (token ? store.GetProtectedString(kTokenKey) == token : !store.HasKey(kTokenKey));
  if (!stored) {
    try {
      StoreCredential(account_id, token);
    } catch (const platform::UnsafeStorage&) {
      throw;
    } catch (const std::exception& e) {
      throw std::runtime_error(std::string("the login could not be stored on this device: ") + e.what());
    }
    FlushOrWarn(store);
  }
  // The in-memory values are the previous learner's: another learner must not read them.
  if (!s_credential || s_credential->account_id != account_id) s_key_data_cache.clear();
  s_credential = Credential{account_id, token};
  s_session_token = session_token;
  ScheduleResend();
}

std::optional<std::string> CacheHelper::ReadLoginResponse(const ResponseData& data) {
  try {
    auto tree = JsonMapper::ToObject<JsonData>(data.Text());
    if (!tree.IsObject()) return "the login answer is not a JSON object";
    for (const char* name : {"account_id", "token", "session_token"})
      if (!tree.ObjectValue.contains(name)) return std::string("the login answer lacks \"") + name + "\"";
    int account_id = static_cast<int>(static_cast<std::int32_t>(tree.ObjectValue.at("account_id").IntegerValue));
    SaveCredential(account_id, tree.ObjectValue.at("token").StringValue,
                   tree.ObjectValue.at("session_token").StringValue);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// One polling loop of the QR login: asks for the result until the phone has confirmed (200),
// one second after each "not yet" (202). Held only by its pending request or wait.
class CacheHelper::LoginPoll : public std::enable_shared_from_this<LoginPoll> {
 public:
  LoginPoll(std::string session, Subscriber<int> s) : session_(std::move(session)), s_(std::move(s)) {}

  void Ask() {
    if (s_.IsDisposed()) return;
    auto self = shared_from_this();
    // Not repeated here: the whole loop runs under RetryWithDelay, which is its one layer.
    auto poll = Call("/ott/v1/get_wxpublic_code_result", JsonMapper::ToJson(LoginSessionRequest{session_}),
                     Repeat::Never, "Login/2");
    s_.subscription().Add(poll.Subscribe([self](const ResponseData& r) { self->Answered(r); },
                                         [self](const Error& e) { self->s_.OnError(e); }));
  }

 private:
  void Answered(const ResponseData& r) {
    if (r.status_code == 202) {
      auto self = shared_from_this();
      s_.subscription().Add(platform::rx::Timer(1.0).Subscribe([self](const Unit&) { self->Ask(); }));
      return;
    }
    if (r.status_code != 200) {
      s_.OnError(Error{"Login/2"});
      return;
    }
    if (auto error = ReadLoginResponse(r)) {
      s_.OnError(Error{*error});
      return;
    }
    s_.OnNext(0);
    s_.OnCompleted();
  }

  std::string session_;
  Subscriber<int> s_;
};

CacheHelper::Observable<int> CacheHelper::PollLogin(const std::string& session) {
  return Observable<int>([session](const Subscriber<int>& s) { std::make_shared<LoginPoll>(session, s)->Ask(); });
}

CacheHelper::Observable<int> CacheHelper::Login(std::function<void(std::shared_ptr<LoginImage>)> cb_qrcode) {
  using Map = std::map<std::string, std::string>;
  // The two steps before the picture are repeated on passing failures (a TV box's network drops
  // for seconds at a time); asking once, a child would face an error for a blip.
  return Call("/ott/v1/get_wxpublic_code", std::nullopt, Repeat::WhileTransient, "Login/1")
      .SelectMany([](const ResponseData& r) -> Observable<Map> {
        if (r.status_code != 200) return Throw<Map>("Login/1");
        try {
          Map m = JsonMapper::ToObject<Map>(r.Text());
          // Without the picture's address and the session there is nothing to show or to poll.
          if (!m.count("url") || !m.count("session")) return Throw<Map>("Login/1");
          return Return(std::move(m));
        } catch (const std::exception& e) {
          return Throw<Map>(e.what());
        }
      })
      .SelectMany([cb_qrcode](const Map& m) -> Observable<std::string> {
        const std::string& url = m.at("url");
        const std::string& session = m.at("session");
        return Call("/ott/v1/proxy", JsonMapper::ToJson(LoginUrlRequest{url}), Repeat::WhileTransient, "Login/1.5")
            .SelectMany([cb_qrcode, url, session](const ResponseData& r) -> Observable<std::string> {
              if (r.status_code != 200) return Throw<std::string>("Login/1.5");
              auto image = std::make_shared<LoginImage>();
              image->url = url;
              image->LoadImage(r.data);
              if (cb_qrcode) cb_qrcode(image);
              return Return(session);
            });
      })
      .SelectMany([](const std::string& session) -> Observable<int> {
        return RetryWithDelay(PollLogin(session), 3, 3.0).Last().Select([](const int&) {
          Log::Info("Login Done");
          return 0;
        });
      });
}

CacheHelper::Observable<std::shared_ptr<LoginImage>> CacheHelper::ReportQrCode() {
  using Image = std::shared_ptr<LoginImage>;
  if (!s_session_token) return Throw<Image>("ReportQrCode: not logged in");
  return Call("/ott/v1/report_qr", JsonMapper::ToJson(AccountInfoRequest{*s_session_token, g_app.tag}),
              Repeat::WhileTransient, "ReportQrCode")
      .SelectMany([](const ResponseData& r) -> Observable<Image> {
        if (r.status_code != 200) return Throw<Image>("ReportQrCode");
        auto image = std::make_shared<LoginImage>();
        image->LoadImage(r.data);
        return Return(image);
      });
}

CacheHelper::Observable<int> CacheHelper::ReLogin() {
  return platform::rx::Defer<int>([]() -> Observable<int> {
    Credential credential = GetCredential();
    if (credential.account_id < 0) return Throw<int>("no credential");
    auto attempt = Call("/ott/v1/login", JsonMapper::ToJson(credential), Repeat::Never, "ReLogin")
                       .SelectMany([](const ResponseData& r) -> Observable<int> {
                         if (r.status_code != 200) return Throw<int>("ReLogin");
                         if (auto error = ReadLoginResponse(r)) return Throw<int>(*error);
                         Log::Info("ReLogin Done");
                         return Return(0);
                       });
    return RetryWithDelay(attempt, 3, 3.0);
  });
}

CacheHelper::Observable<int> CacheHelper::LoginByWeixin(const std::string& code) {
  return Call("/ott/v1/login", JsonMapper::ToJson(WeixinLoginRequest{g_app.tag, code}), Repeat::Never, "LoginByWeixin")
      .SelectMany([](const ResponseData& r) -> Observable<int> {
        if (r.status_code != 200) return Throw<int>("LoginByWeixin");
        if (auto error = ReadLoginResponse(r)) return Throw<int>(*error);
        Log::Info("LoginByWeixin Done");
        return Return(0);
      });
}

CacheHelper::Observable<std::shared_ptr<AccountInfo>> CacheHelper::GetAccountInfo(int force_update) {
  using Result = std::shared_ptr<AccountInfo>;
  if (!s_session_token) return Return<Result>(nullptr);
  // Repeated on passing failures (one layer, RetryPolicy) rather than asked once: a TV box's
  // network drops for seconds at a time, and the home screen waits for this answer after a login.
  auto request = Call("/ott/v1/get_account_info", JsonMapper::ToJson(AccountInfoRequest{*s_session_token, g_app.tag}),
                      Repeat::WhileTransient, "GetAccountInfo")
                     .SelectMany([](const ResponseData& r) -> Observable<Result> {
                       if (r.status_code != 200) return Throw<Result>("GetAccountInfo");
                       try {
                         auto info = std::make_shared<AccountInfo>(JsonMapper::ToObject<AccountInfo>(r.Text()));
                         s_account_info = info;
                         s_account_info_expire = ClockNow();
                         return Return<Result>(info);
                       } catch (const std::exception& e) {
                         return Throw<Result>(e.what());
                       }
                     });
  if (force_update == 2 || (force_update == 1 && !s_account_info)) return request;
  if (!s_account_info || s_account_info_expire + kCacheSeconds < ClockNow()) request.Subscribe();
  return Return<Result>(s_account_info);
}

CacheHelper::Observable<std::optional<std::string>> CacheHelper::CheckNewVersion() {
  CheckNewRequest body{g_app.tag, g_app.version, g_app.channel_tag, g_app.platform_tag};
  // Repeated on passing failures (one layer, RetryPolicy) rather than asked once: a TV box's
  // network drops for seconds at a time, and the start-up waits for this answer.
  return Call("/ott/v2/check_new", JsonMapper::ToJson(body), Repeat::WhileTransient, "CheckNewVersion")
      .Select([](const ResponseData& r) {
        return r.status_code == 200 ? std::optional<std::string>(r.Text()) : std::nullopt;
      });
}

void CacheHelper::ClearCache(bool keep_credential) {
  s_key_data_cache.clear();
  // Unsent saves are the learner's progress, not a copy of it: they stay while the learner
  // stays logged in.
  std::vector<PendingWrite> pending = g_pending.Items();
  auto& store = SettingsStore::Instance();
  const bool restore = keep_credential && s_credential && s_credential->account_id > 0;
  try {
    if (restore && s_credential->token) store.PrepareProtection();
    SettingsStore::Transaction t(store);
    store.DeleteAll();
    if (restore) StoreCredential(s_credential->account_id, s_credential->token);
    if (keep_credential) g_pending.Store();
    t.Commit();
  } catch (const std::exception& e) {
    g_pending.Forget();  // read again from the store, which is as it was
    if (keep_credential) throw std::runtime_error(std::string("the local copies could not be removed: ") + e.what());
    // The learner asked to leave: this run is logged out, although the next start finds the
    // login still stored.
    s_credential = Credential{};
    s_session_token.reset();
    s_account_info.reset();
    throw std::runtime_error(std::string("the login could not be removed from this device: ") + e.what());
  }
  FlushOrWarn(store);
  if (keep_credential) {
    if (s_credential && !restore) {
      s_credential.reset();
      s_session_token.reset();
    }
    return;
  }
  if (!pending.empty())
    Log::Warning("SaveData: " + std::to_string(pending.size()) + " values the service never got are dropped at logout");
  g_pending.Forget();
  s_credential.reset();
  s_session_token.reset();
  s_account_info.reset();
}

void CacheHelper::Logout() {
  try {
    ClearCache(false);
  } catch (const std::exception& e) {
    Log::Error(std::string("Logout: ") + e.what());
  }
}

// --- key-value store --------------------------------------------------------------------------

std::string CacheHelper::LocalCopy(const std::string& key) {
  auto& store = SettingsStore::Instance();
  const int owner = CopiesOwner(store);
  if (owner > 0 && owner != CurrentAccount()) return "";
  return store.GetString(kKeyDataPrefix + key).value_or("");
}

std::optional<std::string> CacheHelper::PendingValue(const std::string& key) {
  const int account = CurrentAccount();
  return account > 0 ? g_pending.Get(account, key) : std::nullopt;
}

void CacheHelper::StoreLocally(int account, const std::string& key, const std::string& data, Unsent unsent) {
  // An answer that arrives after another learner logged in: the value is the earlier learner's
  // (the service has it, or her unsent entry does), not a copy of this learner's.
  if (account != CurrentAccount()) {
    if (unsent == Unsent::Wait && account > 0) g_pending.Put(account, key, data);
    return;
  }
  auto& store = SettingsStore::Instance();
  try {
    SettingsStore::Transaction t(store);
    ClaimCopies(store, account);
    store.SetString(kKeyDataPrefix + key, data);
    if (account > 0) {
      if (unsent == Unsent::Wait) g_pending.Put(account, key, data);
      else g_pending.RemoveKey(account, key);
    }
    t.Commit();
  } catch (...) {
    g_pending.Forget();  // read again from the store, which is as it was
    throw;
  }
}

namespace {

std::string NotStored(const std::exception& e) { return std::string("SaveData: not stored on this device: ") + e.what(); }

}  // namespace

CacheHelper::Observable<int> CacheHelper::SaveData(const std::string& key, const std::string& data) {
  if (!s_session_token) {
    return Observable<int>([key, data](const Subscriber<int>& s) {
      // A learner whose session could not be resumed (the TV started offline) is still that
      // learner: the value waits for the service like a failed save, or it would be lost to the
      // service's older value at the next online start.
      try {
        StoreLocally(CurrentAccount(), key, data, Unsent::Wait);
      } catch (const std::exception& e) {
        s.OnError(Error{NotStored(e)});
        return;
      }
      s.OnNext(0);
      s.OnCompleted();
    });
  }
  std::string token = *s_session_token;
  int account = CurrentAccount();
  // Sends of one key are answered in the order they were made, so every answer may settle the
  // key's copy and pending entry: a later save's answer comes later still. A failure keeps the
  // value waiting; when even that cannot be stored the result says so.
  auto keep_pending = [key, data, account](const std::string& error) -> std::string {
    try {
      StoreLocally(account, key, data, Unsent::Wait);
      return error;
    } catch (const std::exception& e) {
      return NotStored(e);
    }
  };
  auto send = Call("/ott/v1/set_key_data", JsonMapper::ToJson(SetKeyDataRequest{token, g_app.tag, key, data}),
                   Repeat::Never, "SaveData")
                  .Catch([keep_pending](const Error& e) { return Throw<ResponseData>(keep_pending(e.message)); })
                  .SelectMany([key, data, account, keep_pending](const ResponseData& r) -> Observable<int> {
                    if (r.status_code != 200) return Throw<int>(keep_pending("SaveData"));
                    if (CurrentAccount() == account) s_key_data_cache[key] = CacheItem{data, ClockNow()};
                    try {
                      StoreLocally(account, key, data, Unsent::Settled);
                    } catch (const std::exception& e) {
                      return Throw<int>(std::string("SaveData: the service has the value, but this device could not store it: ") +
                                        e.what());
                    }
                    return Return(0);
                  });
  return Unanswered(key, data, account, InLane(key, send));
}

CacheHelper::Observable<std::string> CacheHelper::LoadData(const std::string& key, int force_update) {
  if (!s_session_token) {
    return Observable<std::string>([key](const Subscriber<std::string>& s) {
      // Offline with a stored learner: her unsent value is newer than her copy.
      s.OnNext(PendingValue(key).value_or(LocalCopy(key)));
      s.OnCompleted();
    });
  }
  const int account = CurrentAccount();
  // A value the service has not taken yet is newer than anything it could answer.
  if (auto pending = g_pending.Get(account, key)) return Return(*pending);
  // In the key's lane: a read answered after a save of the key would put the older value back
  // into the copy and the cache.
  auto request = InLane(
      key,
      // Reads are repeated on passing failures (one layer, RetryPolicy) rather than asked once: a
      // TV box's network drops for seconds at a time, and a failed read leaves the child without
      // her progress.
      Call("/ott/v1/get_key_data", JsonMapper::ToJson(GetKeyDataRequest{*s_session_token, g_app.tag, key}),
           Repeat::WhileTransient, "LoadData")
          .SelectMany([key, account](const ResponseData& r) -> Observable<std::string> {
            if (r.status_code != 200 && r.status_code != 202 && r.status_code != 204) return Throw<std::string>("LoadData");
            if (auto pending = g_pending.Get(account, key)) return Return(*pending);
            if (r.data.empty()) return Return(account == CurrentAccount() ? LocalCopy(key) : std::string());
            std::string text = r.Text();
            if (account != CurrentAccount()) return Return(text);
            s_key_data_cache[key] = CacheItem{text, ClockNow()};
            // The value read is right; only the copy for later offline reads stays older.
            try {
              StoreLocally(account, key, text, Unsent::Settled);
            } catch (const std::exception& e) {
              Log::Warning("LoadData: the copy of " + key + " could not be stored: " + e.what());
            }
            return Return(text);
          }));
  auto it = s_key_data_cache.find(key);
  if (force_update == 2 || (force_update == 1 && it == s_key_data_cache.end())) return request;
  if (it == s_key_data_cache.end() || it->second.expire + kCacheSeconds < ClockNow()) request.Subscribe();
  return Return(it == s_key_data_cache.end() ? std::string() : it->second.data);
}

bool CacheHelper::HasPendingWrites() {
  const int account = CurrentAccount();
  return account > 0 && !g_pending.ItemsOf(account).empty();
}

bool CacheHelper::HasUnansweredSaves() { return !g_unanswered.empty(); }

void CacheHelper::KeepUnansweredSaves() {
  if (g_unanswered.empty()) return;
  // Oldest first, so that of two saves of one key the newer is the one kept.
  for (const auto& u : g_unanswered) {
    try {
      StoreLocally(u.account, u.key, u.data, u.account > 0 ? Unsent::Wait : Unsent::Settled);
    } catch (const std::exception& e) {
      Log::Error("SaveData: " + u.key + " could not be kept for the next start: " + e.what());
    }
  }
  Log::Warning("SaveData: " + std::to_string(g_unanswered.size()) +
               " values the service has not answered are kept, to be sent at the next start");
  g_unanswered.clear();
  try {
    SettingsStore::Instance().Flush();
  } catch (const std::exception& e) {
    Log::Error(std::string("SaveData: the kept values could not be written out: ") + e.what());
  }
}

// --- resending pending writes ----------------------------------------------------------------

void CacheHelper::ScheduleResend() {
  if (g_resending || !s_session_token || !platform::App::Current()) return;
  platform::rx::AfterFrames(0, [] {
    if (g_resending || !s_session_token || !HasPendingWrites()) return;
    g_resending = true;
    ResendNext({});
  });
}

void CacheHelper::ResendNext(std::set<std::string> done) {
  // Only the logged-in learner's own values go out; another learner's wait for that learner.
  const int account = CurrentAccount();
  std::optional<PendingWrite> next;
  if (s_session_token && account > 0)
    for (const auto& w : g_pending.ItemsOf(account))
      if (!done.contains(w.key)) {
        next = w;
        break;
      }
  if (!next) {
    g_resending = false;
    return;
  }
  const std::string key = next->key;
  done.insert(key);
  auto leave = std::make_shared<KeyLanes::Leave>();
  auto ended = std::make_shared<bool>(false);
  auto finish_step = [leave, ended, done](bool go_on) {
    *ended = true;
    if (*leave) (*leave)();
    if (go_on) ResendNext(done);
    else g_resending = false;
  };
  *leave = g_lanes.Enter(key, [key, account, finish_step] {
    // A save of the key may have gone out while this turn waited: it is newer and was sent
    // (and then settled the entry), or it failed and its value is the one to send now.
    auto data = g_pending.Get(account, key);
    if (!data || !s_session_token || CurrentAccount() != account) {
      platform::rx::AfterFrames(0, [finish_step] { finish_step(true); });
      return;
    }
    Call("/ott/v1/set_key_data", JsonMapper::ToJson(SetKeyDataRequest{*s_session_token, g_app.tag, key, *data}),
         Repeat::Never, "SaveData")
        .Subscribe(
            [key, data, account, finish_step](const ResponseData& r) {
              if (r.status_code == 200) {
                if (g_pending.Get(account, key) == data) {
                  g_pending.Remove(account, key, *data);
                  if (CurrentAccount() == account) s_key_data_cache[key] = CacheItem{*data, ClockNow()};
                }
                finish_step(true);
                return;
              }
              bool will_never_take = r.status_code >= 400 && r.status_code < 500 && r.status_code != 401 &&
                                     r.status_code != 408 && r.status_code != 429;
              if (will_never_take) {
                Log::Warning("SaveData: the service refuses the unsent value of " + key + " (" +
                             std::to_string(r.status_code) + "); it is dropped");
                g_pending.Remove(account, key, *data);
                finish_step(true);
                return;
              }
              finish_step(false);
            },
            [finish_step](const Error& e) {
              Log::Warning("SaveData: unsent values wait for the service: " + e.message);
              finish_step(false);
            });
  });
  // A step that ended inside Enter (a request that failed at once) ends its turn now.
  if (*ended) (*leave)();
}

// --- content packages ------------------------------------------------------------------------

namespace {

std::string g_cache_directory;

}  // namespace

void CacheHelper::SetCacheDirectory(std::string directory) { g_cache_directory = std::move(directory); }

std::string CacheHelper::CacheDirectory() {
  if (!g_cache_directory.empty()) return g_cache_directory;
  const std::string& configured = platform::Settings::Current().cache_dir;
  return configured.empty() ? platform::Fs::DefaultCacheDir() : configured;
}

namespace {
const char* const kAssetInfoPath = "/ott/v2/get_asset_info2";
}  // namespace

std::string CacheHelper::AssetInfoUrl() { return platform::Settings::Current().ServiceBaseUrl() + kAssetInfoPath; }

std::string CacheHelper::AssetInfoBody(const std::string& path) {
  AssetInfoRequest body{"TAVI-" + g_app.version, platform::SystemInfo::DeviceModel(),
                        platform::SystemInfo::OperatingSystem(), path};
  return JsonMapper::ToJson(body);
}

platform::Result<AssetInfo> CacheHelper::ReadAssetInfo(const ResponseData& r) {
  if (r.status_code != 200) return platform::Result<AssetInfo>::Fail("GetAssetInfo");
  try {
    return JsonMapper::ToObject<AssetInfo>(r.Text());
  } catch (const std::exception& e) {
    return platform::Result<AssetInfo>::Fail(e.what());
  }
}

CacheHelper::Observable<AssetInfo> CacheHelper::GetAssetInfo(const std::string& path) {
  // Repeated on passing failures (one layer, RetryPolicy) rather than asked once: a TV box's
  // network drops for seconds at a time, and a package not described is a screen that cannot open.
  return Call(kAssetInfoPath, AssetInfoBody(path), Repeat::WhileTransient, "GetAssetInfo")
      .SelectMany([](const ResponseData& r) -> Observable<AssetInfo> {
        auto info = ReadAssetInfo(r);
        if (!info) return Throw<AssetInfo>(info.error());
        return Return(info.value());
      });
}

bool CacheHelper::CheckAssetMD5(platform::FileStream& stream, const std::string& hash) {
  platform::Md5Stream md5;
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    std::ptrdiff_t n = stream.Read(buffer.data(), buffer.size());
    if (n < 0) {
      Log::Warning("md5: cannot read " + stream.path());
      return false;
    }
    if (n == 0) break;
    md5.Update(buffer.data(), static_cast<std::size_t>(n));
  }
  return AssetDownload::DigestMatches(md5.FinalHex(), hash);
}

CacheHelper::Observable<std::string> CacheHelper::DownloadAsset(const std::string& path,
                                                                std::function<void(int, int)> cb_progress) {
  return Observable<std::string>(
      [path, cb_progress](const Subscriber<std::string>& s) { AssetDownload::Run(path, cb_progress, s); });
}
