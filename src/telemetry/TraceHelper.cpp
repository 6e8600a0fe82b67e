/*
 * Turns learner events into timestamped records, queues them in memory and uploads them in JSON
 * batches, while also passing events to the host's analytics. The event operations at the end
 * update the class, play-together and autoplay state, then call Trace, which builds the record and
 * hands it to AddTrace and CallUMeng. AddTrace queues it and, when no upload is running and the
 * send spacing has passed, posts a batch cut by TakeBatch. Sent records stay queued until a 200
 * answer, unless the queue overflows, so a failed batch goes out again with a later trace or
 * flush.
 */
#include "telemetry/TraceHelper.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <utility>

#include "json/JsonMapper.h"
#include "platform/App.h"
#include "platform/Device.h"
#include "platform/DeviceInfo.h"
#include "platform/Log.h"
#include "platform/Settings.h"
#include "platform/rx/Subscription.h"
#include "services/CacheHelper.h"
#include "services/NetworkHelper.h"
#include "telemetry/CommunicationScenaToAndroid.h"
#include "telemetry/Navigator.h"

using platform::Log;

std::optional<std::string> TraceHelper::s_app_info;
std::optional<std::string> TraceHelper::s_device_info;
std::optional<TraceHelper::TraceBundle> TraceHelper::s_tb;
bool TraceHelper::s_tb_is_sending = false;
double TraceHelper::s_tb_last_send_time = 0;
// Stays "auto" until the first ClickLogin, so a login without a click is reported as automatic.
std::string TraceHelper::s_last_login_from = "auto";
std::optional<std::string> TraceHelper::s_current_class;
double TraceHelper::s_current_class_starttime = 0;
bool TraceHelper::s_is_in_together = false;
double TraceHelper::s_together_starttime = 0;
std::optional<std::string> TraceHelper::s_autoplay_info;
double TraceHelper::s_autoplay_starttime = 0;
// Guards the queue and the upload state. It is not recursive: Queued, Sending, Flush and AddTrace
// all take it, so none of them may be called while it is held.
std::mutex TraceHelper::s_tb_lock;
// How many records at the front of the queue belong to the running upload; a successful answer
// erases that many.
size_t TraceHelper::s_tb_in_flight = 0;
// Records lost and not yet reported to the service; lowered only when a batch that told of them
// succeeds.
long long TraceHelper::s_tb_dropped = 0;
bool TraceHelper::s_tb_flush_kept = false;

namespace {

// The upload in flight; kept so that a new run can cancel it.
platform::rx::Subscription g_upload = platform::rx::Subscription::Disposed();
// Counts the uploads started: one whose answer came at once may have started the next inside
// its own Subscribe, and that next one is the upload in flight.
unsigned long long g_upload_number = 0;

// Null when there are no parameters, no such name, or a value of another type than int. The
// pointer reaches into the caller's map and lives no longer than it.
const int* IntParam(const std::optional<TraceParams>& parameters, const std::string& name) {
  if (!parameters) return nullptr;
  auto it = parameters->find(name);
  return it == parameters->end() ? nullptr : std::get_if<int>(&it->second.value);
}

TraceValue ClassValue(const std::optional<std::string>& c) { return c ? TraceValue(*c) : TraceValue(nullptr); }

}  // namespace

// --- descriptions and formats -----------------------------------------------------------------

std::string TraceHelper::FormatUtc(std::time_t time) {
  // gmtime_r fills a local tm, so calls from several threads do not share a buffer. Time 0 gives
  // "1970-01-01T00:00:00Z".
  std::tm tm{};
  gmtime_r(&time, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string TraceHelper::ParamsJson(const TraceParams& parameters) {
  JsonMapper_1_0::JsonWriter writer;
  writer.WriteObjectStart();
  for (const auto& [name, value] : parameters) {
    writer.WritePropertyName(name);
    value.Write(writer);
  }
  writer.WriteObjectEnd();
  return writer.TakeText();
}

std::string TraceHelper::BundleJson(const TraceBundle& bundle) { return JsonMapper_1_0::JsonMapper::ToJson(bundle); }

std::string TraceHelper::GetAppInfo() {
  // Built once and kept until ForgetRunState; a later change to the description does not show
  // here.
  if (!s_app_info) {
    const auto& d = CacheHelper::appDescription();
    s_app_info = d.tag + ";" + d.version + ";" + d.channel_tag + ";" + d.platform_tag;
  }
  return *s_app_info;
}

std::string TraceHelper::GetDeviceInfo() {
  using platform::DeviceInfo;
  if (!s_device_info)
    s_device_info = "DM:" + DeviceInfo::DeviceModel() + "\nDN:" + DeviceInfo::DeviceName() +
                    "\nCPU:" + DeviceInfo::ProcessorType() +
                    "\nMem:" + std::to_string(DeviceInfo::SystemMemorySize()) +
                    "\nGDN:" + DeviceInfo::GraphicsDeviceName() +
                    "\nGMem:" + std::to_string(DeviceInfo::GraphicsMemorySize()) +
                    "\nOS:" + DeviceInfo::OperatingSystem();
  return *s_device_info;
}

std::string TraceHelper::GetDeviceID() { return platform::Device::DeviceId(); }

// The app's audio clock, or 0 when there is no app. Start times and the send spacing are measured
// on it, so they must not be mixed with create_time, which is wall-clock time.
double TraceHelper::Now() {
  platform::App* app = platform::App::Current();
  return app ? app->audioClock().Now() : 0.0;
}

std::vector<TraceHelper::Record> TraceHelper::Queued() {
  // The caller gets a copy, so it can read the records without holding the lock.
  std::lock_guard lock(s_tb_lock);
  return s_tb ? s_tb->traces : std::vector<Record>{};
}

void TraceHelper::ForgetRunState() {
  // Cancelled before the state is cleared, so that an answer to the old run's upload does not
  // erase records of the new one.
  g_upload.Dispose();
  std::lock_guard lock(s_tb_lock);
  s_app_info.reset();
  s_device_info.reset();
  s_tb.reset();
  s_tb_is_sending = false;
  s_tb_last_send_time = 0;
  s_tb_in_flight = 0;
  s_tb_dropped = 0;
  s_tb_flush_kept = false;
  s_last_login_from = "auto";
  s_current_class.reset();
  s_current_class_starttime = 0;
  s_is_in_together = false;
  s_together_starttime = 0;
  s_autoplay_info.reset();
  s_autoplay_starttime = 0;
}

// --- recording and upload ---------------------------------------------------------------------

void TraceHelper::Trace(const std::string& tags, const std::optional<TraceParams>& parameters) {
  try {
    // "null" is for the log line only: without parameters, msg keeps its default.
    std::string text = parameters ? ParamsJson(*parameters) : "null";
    Log::Info("    Trace: '" + tags + "', '" + text + "'");
    Record record;
    record.create_time = FormatUtc(std::time(nullptr));
    record.trace_type = 0;
    record.tags = tags;
    // A login knows its account before the account information has been fetched.
    const int* login_id = tags == "login" ? IntParam(parameters, "account_id") : nullptr;
    if (login_id) {
      record.user_type = 0;
      record.user_id = *login_id;
    } else if (CacheHelper::s_account_info) {
      record.user_type = 0;
      record.user_id = CacheHelper::s_account_info->account_id;
    }
    if (parameters) record.msg = text;
    // Queued before the host is called: the host call may throw, and the record is then already in
    // the queue. The catch below keeps a tracing failure away from the caller.
    AddTrace(record);
    CallUMeng(record, parameters);
  } catch (const std::exception& e) {
    Log::Error("    Trace Error: '" + tags + "': " + e.what());
  }
}

bool TraceHelper::Sending() {
  std::lock_guard lock(s_tb_lock);
  return s_tb_is_sending;
}

void TraceHelper::Flush() {
  try {
    {
      std::lock_guard lock(s_tb_lock);
      // Forgets the last send, so the spacing no longer holds back a batch that follows a recent
      // one.
      s_tb_last_send_time = 0;
      // Sending nothing now would lose the records an exit path flushes (the quit's own among
      // them) whenever an upload happens to be under way: they follow it instead.
      if (s_tb_is_sending) s_tb_flush_kept = true;
    }
    // No record is added; this only gives AddTrace the chance to send what is queued.
    AddTrace(std::nullopt);
  } catch (const std::exception& e) {
    Log::Error(std::string("    Trace Error: Flush: ") + e.what());
  }
}

// Stands in for lost records in a batch. The count is clamped because a parameter holds an int:
// 3000000000 would be sent as 2147483647.
TraceHelper::Record TraceHelper::DroppedRecord(long long count) {
  Record r;
  r.create_time = FormatUtc(std::time(nullptr));
  r.trace_type = 0;
  r.tags = kDroppedTag;
  r.msg = ParamsJson(TraceParams{{"count", static_cast<int>(std::min<long long>(count, INT32_MAX))}});
  return r;
}

// Copies as many of the oldest records as fit in kMaxBatchBytes and leaves them in the queue. The
// caller must hold s_tb_lock and have created s_tb. Sets taken to the queued records copied,
// without the dropped-count record, and dropped_told to the losses the batch reports.
std::string TraceHelper::TakeBatch(size_t& taken, long long& dropped_told) {
  TraceBundle batch{s_tb->device_id, s_tb->device_info, s_tb->app_info, {}};
  // The empty batch's text, room for the dropped-count record, and each record's own text and
  // a comma bound the whole text.
  size_t size = BundleJson(batch).size() + JsonMapper_1_0::JsonMapper::ToJson(DroppedRecord(INT32_MAX)).size() + 1;
  taken = 0;
  while (taken < s_tb->traces.size()) {
    size_t next = JsonMapper_1_0::JsonMapper::ToJson(s_tb->traces[taken]).size() + 1;
    if (size + next > kMaxBatchBytes) {
      // The batch is full; the rest waits for the next upload. With nothing taken yet, the record
      // is too large even on its own and is removed below.
      if (taken > 0) break;
      // A record no batch could carry would block every later one.
      s_tb->traces.erase(s_tb->traces.begin());
      ++s_tb_dropped;
      Log::Warning("    Trace Warning: a record too large to upload was dropped");
      continue;
    }
    size += next;
    batch.traces.push_back(s_tb->traces[taken]);
    ++taken;
  }
  dropped_told = s_tb_dropped;
  // Goes in after the loop, so that it also counts records the loop itself dropped.
  if (dropped_told > 0) batch.traces.insert(batch.traces.begin(), DroppedRecord(dropped_told));
  return BundleJson(batch);
}

// Queues the record, if there is one, and starts an upload when allowed. The batch is cut under
// the lock, but the request runs outside it, because an answer may come inside Subscribe and its
// handlers take the lock.
void TraceHelper::AddTrace(const std::optional<Record>& record) {
  std::optional<std::string> body;
  size_t length = 0;
  long long dropped_told = 0;
  {
    std::lock_guard lock(s_tb_lock);
    if (!s_tb) {
      TraceBundle bundle;
      bundle.device_id = GetDeviceID();
      bundle.device_info = GetDeviceInfo();
      bundle.app_info = GetAppInfo();
      s_tb = std::move(bundle);
    }
    if (record) s_tb->traces.push_back(*record);
    // While uploads keep failing the queue would grow without end: the oldest records go first.
    if (s_tb->traces.size() > kMaxQueued) {
      size_t n = s_tb->traces.size() - kMaxQueued;
      s_tb->traces.erase(s_tb->traces.begin(), s_tb->traces.begin() + static_cast<std::ptrdiff_t>(n));
      // Records of the upload in flight are among the oldest.
      s_tb_in_flight -= std::min(s_tb_in_flight, n);
      if (s_tb_dropped == 0) Log::Warning("    Trace Warning: the trace queue is full; the oldest records are dropped");
      s_tb_dropped += static_cast<long long>(n);
    }
    if (!s_tb_is_sending && !s_tb->traces.empty() && s_tb_last_send_time + kSendSpacing < Now()) {
      body = TakeBatch(length, dropped_told);
      s_tb_in_flight = length;
      // Nothing was taken because the queued records were all too large; their count waits for a
      // later batch.
      if (length == 0) body.reset();
    }
  }
  if (!body) return;

  auto request = NetworkHelper::CreateRequest(platform::Settings::Current().ServiceBaseUrl() + kUploadPath, "POST");
  // The session proves whose records these are: without it the service keeps them, but they
  // never reach the learner's report. The batch itself has no member for it.
  if (CacheHelper::s_session_token) request->SetRequestHeader("X-Session-Token", *CacheHelper::s_session_token);
  std::vector<std::uint8_t> bytes(body->begin(), body->end());
  {
    std::lock_guard lock(s_tb_lock);
    // Set before Subscribe: an answer that came at once would clear the flag first, and setting it
    // afterwards would block later uploads.
    s_tb_is_sending = true;
    // The spacing counts from the start of an upload, so a failed one is not retried at once by
    // the next trace.
    s_tb_last_send_time = Now();
  }
  // Both outcomes end here. It must be called with the lock released, since it takes the lock
  // itself and Flush takes it again.
  auto finish = [](const std::optional<std::string>& error) {
    bool flush = false;
    {
      std::lock_guard lock(s_tb_lock);
      s_tb_is_sending = false;
      s_tb_in_flight = 0;
      // Reading the kept flush also clears it, so a failing upload is followed by one more attempt
      // and not by an endless chain.
      flush = std::exchange(s_tb_flush_kept, false);
    }
    if (error) Log::Warning("    Trace Error: " + *error);
    if (flush) Flush();
  };
  const unsigned long long number = ++g_upload_number;
  auto upload = NetworkHelper::GetResponse(request, bytes, std::nullopt, true)
                 .Last()
                 .Subscribe(
                     [finish, dropped_told](const ResponseEventPtr& event) {
                       auto response = std::dynamic_pointer_cast<ResponseData>(event);
                       // An answer that is no ResponseData counts as a failure like any status but
                       // 200; the records stay queued.
                       if (!response || response->status_code != 200) {
                         CacheHelper::LogResponseData("UploadTraceBundle", response ? *response : ResponseData{});
                         finish("UploadTraceBundle");
                         return;
                       }
                       {
                         std::lock_guard lock(s_tb_lock);
                         if (s_tb) {
                           // The device description goes out until one batch has succeeded; later
                           // batches of this run carry an empty text.
                           s_tb->device_info = "";
                           // Records queued while the upload was in flight stay for the next one.
                           size_t n = std::min(s_tb_in_flight, s_tb->traces.size());
                           s_tb->traces.erase(s_tb->traces.begin(), s_tb->traces.begin() + static_cast<std::ptrdiff_t>(n));
                           // Only the losses this batch told of are settled: if it reported 5 and
                           // 3 more were dropped meanwhile, 3 remain for the next.
                           s_tb_dropped -= std::min(s_tb_dropped, dropped_told);
                         }
                       }
                       finish(std::nullopt);
                     },
                     [finish](const platform::rx::Error& e) { finish(e.message); });
  // If upload 1 is answered inside Subscribe and a kept flush starts upload 2, the number is 2
  // here and upload 2's handle must not be overwritten.
  if (number == g_upload_number) g_upload = upload;
}

// Mirrors a record to the host's analytics. Some tags first make a dedicated login, logout or
// level call; every tag then goes out as a named event with the whole map, unless the dedicated
// call throws.
void TraceHelper::CallUMeng(const Record& record, const std::optional<TraceParams>& parameters) {
  CommunicationScenaToAndroid::Dict map;
  map.Set("timestamp", record.create_time);
  map.Set("userid", record.user_type >= 0 ? std::to_string(record.user_id) : GetDeviceID());
  if (parameters)
    for (const auto& [name, value] : *parameters) map.Set(name, value.Text());
  const std::string& tags = record.tags;
  if (tags == "app_start") {
    map.Set("versionid", GetAppInfo());
    map.Set("equipmentid", GetDeviceID());
    map.Set("channelid", CacheHelper::appDescription().channel_tag);
  } else if (tags == "login" && IntParam(parameters, "account_id")) {
    // Trace has put the login's own account_id in the record, so "userid" is that account even
    // before its information is fetched.
    CommunicationScenaToAndroid::Login("Weixin", map["userid"]);
  } else if (tags == "logout") {
    CommunicationScenaToAndroid::Logout();
  } else if (tags == "class_enter") {
    CommunicationScenaToAndroid::StartLevel(map["classid"]);
  } else if (tags == "class_out") {
    const int* type = IntParam(parameters, "type");
    // Type 1 finishes the level; any other type, or none, counts as failed.
    if (type && *type == 1) CommunicationScenaToAndroid::FinishLevel(map["classid"]);
    else CommunicationScenaToAndroid::FailLevel(map["classid"]);
  }
  CommunicationScenaToAndroid::OnEventOneParameterAndJson(tags, map);
}

// --- event operations -------------------------------------------------------------------------

void TraceHelper::ClickLogin(const std::string& from) {
  s_last_login_from = from;
  Trace("click_login", TraceParams{{"from", from}});
}

void TraceHelper::Login() {
  // Taken from the credential and passed as a parameter, where Trace looks for it.
  int account_id = CacheHelper::GetCredential().account_id;
  Trace("login", TraceParams{{"from", s_last_login_from}, {"info", "yes"}, {"account_id", account_id}});
}

void TraceHelper::Logout() { Trace("logout"); }

void TraceHelper::ClickUnit(const std::string& unit, int type) {
  Trace("click_unit", TraceParams{{"unit", unit}, {"type", type}});
}

// Starts the current class, under the given name or one built from Navigator::Location. A class
// still open is forgotten with a warning and without a class_out event.
void TraceHelper::ClassIn(const std::optional<std::string>& class_name) {
  if (s_current_class) {
    Log::Warning("    Trace Warning: ClassIn prev class not out");
    s_current_class.reset();
  }
  std::string id;
  if (class_name) {
    id = *class_name;
  } else {
    if (Navigator::Location.size() != 2) {
      Log::Warning("    Trace Warning: ClassIn not in class");
      return;
    }
    char buf[64];
    // Indexes count from 0 and names from 1: Location {0, 4} gives "class_01_05".
    std::snprintf(buf, sizeof buf, "class_%02d_%02d", Navigator::Location[0] + 1, Navigator::Location[1] + 1);
    id = buf;
  }
  s_current_class = id;
  s_current_class_starttime = Now();
  Trace("class_enter", TraceParams{{"classid", id}});
}

void TraceHelper::ClassOut(int type) {
  if (!s_current_class) {
    Log::Warning("    Trace Warning: ClassOut no current class");
    return;
  }
  // Must come before the class is cleared: ExitPlayTogether needs the current class for its check
  // and its event.
  if (s_is_in_together) ExitPlayTogether();
  std::string id = *s_current_class;
  double time = Now() - s_current_class_starttime;
  s_current_class.reset();
  Trace("class_out", TraceParams{{"classid", id}, {"type", type}, {"time", time}});
}

void TraceHelper::TraceCECRA(int index) {
  // Copied first because ClassOut clears the current class, and the page event below still has to
  // name it.
  std::optional<std::string> id = s_current_class;
  // Index 0 gives type 1 and leaves the class open; a positive index gives 2 and a negative one 3.
  // Both of those close the class, and since neither is 1, CallUMeng reports the level as failed.
  int type = index == 0 ? 1 : index > 0 ? 2 : 3;
  if (index != 0) ClassOut(type);
  Trace("page_cecra", TraceParams{{"classid", ClassValue(id)}, {"type", type}});
}

void TraceHelper::ClickPlayTogether() { Trace("click_play_together", TraceParams{{"classid", ClassValue(s_current_class)}}); }

void TraceHelper::EnterPlayTogether() {
  // Refused while already in it, so a repeated call does not restart the measured time.
  if (!s_current_class || s_is_in_together) {
    Log::Warning("    Trace Warning: EnterPlayTogether in wrong state");
    return;
  }
  s_is_in_together = true;
  s_together_starttime = Now();
  Trace("play_together", TraceParams{{"classid", *s_current_class}});
}

void TraceHelper::ExitPlayTogether() {
  if (!s_current_class || !s_is_in_together) {
    Log::Warning("    Trace Warning: ExitPlayTogether in wrong state");
    return;
  }
  s_is_in_together = false;
  Trace("exit_play_together", TraceParams{{"classid", *s_current_class}, {"time", Now() - s_together_starttime}});
}

void TraceHelper::EnterAutoPlay(const std::string& info) {
  // A second start without a stop replaces the info and restarts the time.
  s_autoplay_info = info;
  s_autoplay_starttime = Now();
  Trace("start_autoplay", TraceParams{{"info", info}});
}

void TraceHelper::ExitAutoPlay() {
  // Silent when no autoplay is running, so it can be called again without a second event.
  if (!s_autoplay_info) return;
  std::string info = *s_autoplay_info;
  s_autoplay_info.reset();
  Trace("stop_autoplay", TraceParams{{"info", info}, {"duration", Now() - s_autoplay_starttime}});
}
