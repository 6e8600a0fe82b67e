#include "services/CacheHelper.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "json/JsonMapper.h"
#include "json/Utf8.h"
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
using JsonMapper_1_0::Utf8;
using platform::Log;
using platform::SettingsStore;
using platform::rx::Error;
using platform::rx::Return;
using platform::rx::Subscriber;
using platform::rx::Throw;
using platform::rx::Unit;

#ifndef TAVI_VERSION
#define TAVI_VERSION "0.0.0"
#endif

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
// The resend of pending writes runs one entry at a time; a save of the key being resent waits
// for it, so the service never gets an older value after a newer one.
bool g_resending = false;
std::optional<std::string> g_resend_key;
platform::rx::Subject<Unit> g_resend_step_done;
// Only the latest save of a key decides its local copy, cache and pending entry, whatever
// order the answers come back in.
long long g_save_seq = 0;
std::map<std::string, long long> g_latest_save;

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
  g_resend_key.reset();
  g_latest_save.clear();
  ConnectionState::Reset();
}

CacheHelper::Observable<ResponseData> CacheHelper::Call(const std::string& path, std::optional<std::string> body,
                                                        Repeat repeat) {
  auto exchange = platform::rx::Defer<ResponseData>([path, body]() -> Observable<ResponseData> {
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
        .Select([](const ResponseEventPtr& event) {
          auto response = std::dynamic_pointer_cast<ResponseData>(event);
          return response ? *response : ResponseData{};
        });
  });
  if (repeat == Repeat::WhileTransient) {
    exchange = RetryPolicy::Repeat<ResponseData>(
        exchange, [](const ResponseData& r) { return RetryPolicy::IsTransientStatus(r.status_code); });
  }
  return exchange.Select([](const ResponseData& out) {
    ConnectionState::MarkOnline();
    // The service answered: a good moment to send what it missed before. Next frame, so this
    // answer's own handling (which may settle a pending entry) comes first.
    if (IsSuccess(out.status_code)) ScheduleResend();
    return out;
  });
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

void CacheHelper::SaveCredential(int account_id, const std::optional<std::string>& token,
                                 const std::optional<std::string>& session_token) {
  auto& store = SettingsStore::Instance();
  if (account_id <= 0) {
    store.DeleteKey(kAccountIdKey);
    store.DeleteKey(kTokenKey);
    store.Flush();
    s_credential.reset();
    s_session_token.reset();
    return;
  }
  store.SetInt(kAccountIdKey, account_id);
  if (token) store.SetProtectedString(kTokenKey, *token);
  else store.DeleteKey(kTokenKey);
  store.Flush();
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
    auto poll = Call("/ott/v1/get_wxpublic_code_result", JsonMapper::ToJson(LoginSessionRequest{session_}),
                     Repeat::WhileTransient);
    s_.subscription().Add(poll.Subscribe([self](const ResponseData& r) { self->Answered(r); },
                                         [self](const Error& e) { self->s_.OnError(e); }));
  }

 private:
  void Answered(const ResponseData& r) {
    LogResponseData("Login/2", r);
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
  return Call("/ott/v1/get_wxpublic_code", std::nullopt, Repeat::WhileTransient)
      .SelectMany([](const ResponseData& r) -> Observable<Map> {
        LogResponseData("Login/1", r);
        if (r.status_code != 200) return Throw<Map>("Login/1");
        try {
          return Return(JsonMapper::ToObject<Map>(r.Text()));
        } catch (const std::exception& e) {
          return Throw<Map>(e.what());
        }
      })
      .SelectMany([cb_qrcode](const Map& m) -> Observable<std::string> {
        std::string url = m.count("url") ? m.at("url") : std::string();
        std::string session = m.count("session") ? m.at("session") : std::string();
        return Call("/ott/v1/proxy", JsonMapper::ToJson(LoginUrlRequest{url}), Repeat::WhileTransient)
            .SelectMany([cb_qrcode, url, session](const ResponseData& r) -> Observable<std::string> {
              LogResponseData("Login/1.5", r);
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

CacheHelper::Observable<int> CacheHelper::ReLogin() {
  return platform::rx::Defer<int>([]() -> Observable<int> {
    Credential credential = GetCredential();
    if (credential.account_id < 0) return Throw<int>("no credential");
    auto attempt = Call("/ott/v1/login", JsonMapper::ToJson(credential), Repeat::Never)
                       .SelectMany([](const ResponseData& r) -> Observable<int> {
                         LogResponseData("ReLogin", r);
                         if (r.status_code != 200) return Throw<int>("ReLogin");
                         if (auto error = ReadLoginResponse(r)) return Throw<int>(*error);
                         Log::Info("ReLogin Done");
                         return Return(0);
                       });
    return RetryWithDelay(attempt, 3, 3.0);
  });
}

CacheHelper::Observable<int> CacheHelper::LoginByWeixin(const std::string& code) {
  return Call("/ott/v1/login", JsonMapper::ToJson(WeixinLoginRequest{g_app.tag, code}), Repeat::Never)
      .SelectMany([](const ResponseData& r) -> Observable<int> {
        LogResponseData("LoginByWeixin", r);
        if (r.status_code != 200) return Throw<int>("LoginByWeixin");
        if (auto error = ReadLoginResponse(r)) return Throw<int>(*error);
        Log::Info("LoginByWeixin Done");
        return Return(0);
      });
}

CacheHelper::Observable<std::shared_ptr<AccountInfo>> CacheHelper::GetAccountInfo(int force_update) {
  using Result = std::shared_ptr<AccountInfo>;
  if (!s_session_token) return Return<Result>(nullptr);
  auto request = Call("/ott/v1/get_account_info",
                      JsonMapper::ToJson(AccountInfoRequest{*s_session_token, g_app.tag}), Repeat::WhileTransient)
                     .SelectMany([](const ResponseData& r) -> Observable<Result> {
                       LogResponseData("GetAccountInfo", r);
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
  return Call("/ott/v2/check_new", JsonMapper::ToJson(body), Repeat::WhileTransient).Select([](const ResponseData& r) {
    LogResponseData("CheckNewVersion", r);
    return r.status_code == 200 ? std::optional<std::string>(r.Text()) : std::nullopt;
  });
}

void CacheHelper::ClearCache(bool keep_credential) {
  s_key_data_cache.clear();
  // Unsent saves are the learner's progress, not a copy of it: they stay while the learner
  // stays logged in.
  std::vector<PendingWrite> pending = g_pending.Items();
  auto& store = SettingsStore::Instance();
  store.DeleteAll();
  store.Flush();
  if (keep_credential) {
    if (s_credential) SaveCredential(s_credential->account_id, s_credential->token, s_session_token);
    g_pending.Store();
    store.Flush();
  } else {
    g_pending.Forget();
    s_credential.reset();
    s_session_token.reset();
    s_account_info.reset();
  }
}

void CacheHelper::Logout() { ClearCache(false); }

// --- key-value store --------------------------------------------------------------------------

std::string CacheHelper::LocalCopy(const std::string& key) {
  return SettingsStore::Instance().GetString(kKeyDataPrefix + key).value_or("");
}

void CacheHelper::SetLocalCopy(const std::string& key, const std::string& data) {
  SettingsStore::Instance().SetString(kKeyDataPrefix + key, data);
}

CacheHelper::Observable<int> CacheHelper::SaveData(const std::string& key, const std::string& data) {
  if (!s_session_token) {
    return Observable<int>([key, data](const Subscriber<int>& s) {
      SetLocalCopy(key, data);
      // A learner whose session could not be resumed (the TV started offline) is still that
      // learner: the value waits for the service like a failed save, or it would be lost to the
      // service's older value at the next online start.
      Credential credential = GetCredential();
      if (credential.account_id > 0 && credential.token) g_pending.Put(key, data);
      s.OnNext(0);
      s.OnCompleted();
    });
  }
  std::string token = *s_session_token;
  return Observable<int>([key, data, token](const Subscriber<int>& s) {
    long long seq = ++g_save_seq;
    g_latest_save[key] = seq;
    auto latest = [key, seq] { return g_latest_save[key] == seq; };
    auto keep_pending = [key, data, latest] {
      if (!latest()) return;
      SetLocalCopy(key, data);
      g_pending.Put(key, data);
    };
    auto send = Call("/ott/v1/set_key_data", JsonMapper::ToJson(SetKeyDataRequest{token, g_app.tag, key, data}), Repeat::Never)
                    .Catch([keep_pending](const Error& e) {
                      keep_pending();
                      return Throw<ResponseData>(e.message);
                    })
                    .SelectMany([key, data, latest, keep_pending](const ResponseData& r) -> Observable<int> {
                      LogResponseData("SaveData", r);
                      if (r.status_code != 200) {
                        keep_pending();
                        return Throw<int>("SaveData");
                      }
                      if (latest()) {
                        SetLocalCopy(key, data);
                        s_key_data_cache[key] = CacheItem{data, ClockNow()};
                        g_pending.RemoveKey(key);
                      }
                      return Return(0);
                    });
    Observable<int> run = send;
    if (g_resend_key == key) {
      run = g_resend_step_done.AsObservable().Take(1).SelectMany([send](const Unit&) { return send; });
    }
    platform::rx::Forward<int, int>(run, s, [s](const int& v) { s.OnNext(v); });
  });
}

CacheHelper::Observable<std::string> CacheHelper::LoadData(const std::string& key, int force_update) {
  if (!s_session_token) {
    return Observable<std::string>([key](const Subscriber<std::string>& s) {
      s.OnNext(LocalCopy(key));
      s.OnCompleted();
    });
  }
  // A value the service has not taken yet is newer than anything it could answer.
  if (auto pending = g_pending.Get(key)) return Return(*pending);
  auto request =
      Call("/ott/v1/get_key_data", JsonMapper::ToJson(GetKeyDataRequest{*s_session_token, g_app.tag, key}), Repeat::WhileTransient)
          .SelectMany([key](const ResponseData& r) -> Observable<std::string> {
            LogResponseData("LoadData", r);
            if (r.status_code != 200 && r.status_code != 202 && r.status_code != 204) return Throw<std::string>("LoadData");
            if (auto pending = g_pending.Get(key)) return Return(*pending);
            if (r.data.empty()) return Return(LocalCopy(key));
            std::string text = r.Text();
            SetLocalCopy(key, text);
            s_key_data_cache[key] = CacheItem{text, ClockNow()};
            return Return(text);
          });
  auto it = s_key_data_cache.find(key);
  if (force_update == 2 || (force_update == 1 && it == s_key_data_cache.end())) return request;
  if (it == s_key_data_cache.end() || it->second.expire + kCacheSeconds < ClockNow()) request.Subscribe();
  return Return(it == s_key_data_cache.end() ? std::string() : it->second.data);
}

// --- resending pending writes ----------------------------------------------------------------

void CacheHelper::ScheduleResend() {
  if (g_resending || !s_session_token || !platform::App::Current()) return;
  platform::rx::AfterFrames(0, [] {
    if (g_resending || !s_session_token || g_pending.Items().empty()) return;
    g_resending = true;
    ResendNext();
  });
}

void CacheHelper::ResendNext() {
  if (!s_session_token || g_pending.Items().empty()) {
    g_resending = false;
    return;
  }
  PendingWrite item = g_pending.Items().front();
  g_resend_key = item.key;
  auto finish_step = [](bool go_on) {
    g_resend_key.reset();
    g_resend_step_done.OnNext(Unit{});
    if (go_on) ResendNext();
    else g_resending = false;
  };
  Call("/ott/v1/set_key_data", JsonMapper::ToJson(SetKeyDataRequest{*s_session_token, g_app.tag, item.key, item.data}), Repeat::Never)
      .Subscribe(
          [item, finish_step](const ResponseData& r) {
            LogResponseData("SaveData", r);
            if (r.status_code == 200) {
              if (g_pending.Get(item.key) == item.data) {
                g_pending.Remove(item.key, item.data);
                s_key_data_cache[item.key] = CacheItem{item.data, ClockNow()};
              }
              finish_step(true);
              return;
            }
            bool will_never_take = r.status_code >= 400 && r.status_code < 500 && r.status_code != 401 &&
                                   r.status_code != 408 && r.status_code != 429;
            if (will_never_take) {
              Log::Warning("SaveData: the service refuses the unsent value of " + item.key + " (" +
                           std::to_string(r.status_code) + "); it is dropped");
              g_pending.Remove(item.key, item.data);
              finish_step(true);
              return;
            }
            finish_step(false);
          },
          [finish_step](const Error& e) {
            Log::Warning("SaveData: unsent values wait for the service: " + e.message);
            finish_step(false);
          });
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

CacheHelper::Observable<AssetInfo> CacheHelper::GetAssetInfo(const std::string& path) {
  AssetInfoRequest body{"TAVI-" + g_app.version, platform::SystemInfo::DeviceModel(),
                        platform::SystemInfo::OperatingSystem(), path};
  return Call("/ott/v2/get_asset_info2", JsonMapper::ToJson(body), Repeat::WhileTransient)
      .SelectMany([](const ResponseData& r) -> Observable<AssetInfo> {
        LogResponseData("GetAssetInfo", r);
        if (r.status_code != 200) return Throw<AssetInfo>("GetAssetInfo");
        try {
          return Return(JsonMapper::ToObject<AssetInfo>(r.Text()));
        } catch (const std::exception& e) {
          return Throw<AssetInfo>(e.what());
        }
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
