#pragma once
// TraceHelper: usage traces. Every event becomes a record that is queued in one batch and
// uploaded to the service at most once per 3 seconds of the audio clock (a burst of events
// costs one request), and that is forwarded at once, as a flat map of texts, to the Android
// side for its analytics SDK. All static: the state lives for the whole run, nothing is kept on
// the device. Tracing never fails its caller: errors end in the debug log.
//
// No upload starts by itself; each Trace and each Flush tests the spacing rule again. A Flush
// that finds an upload in flight is kept until that upload ends, and then what is queued goes at
// once: the exit paths flush their last records, and the run ends a moment later. The queue
// is bounded (the oldest records go first, and how many went is traced), and one upload carries
// at most what fits in one batch the service accepts. The batch
// and the sending flags are guarded by the batch lock although everything runs on the main
// thread, because the upload's answer and new records meet in the same queue.

#include <boost/describe.hpp>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "telemetry/TraceValue.h"

class TraceHelper {
 public:
  struct Record {
    std::string create_time;
    int trace_type = -1;
    int user_type = -1;
    int user_id = -1;
    std::string tags;
    std::string msg;
    std::string att;
    BOOST_DESCRIBE_CLASS(Record, (), (create_time, trace_type, user_type, user_id, tags, msg, att), (), ())
  };

  struct TraceBundle {
    std::string device_id;
    std::string device_info;
    std::string app_info;
    std::vector<Record> traces;
    BOOST_DESCRIBE_CLASS(TraceBundle, (), (device_id, device_info, app_info, traces), (), ())
  };

  static constexpr const char* kUploadPath = "/tracer/v1/upload2_h";
  // Seconds of the audio clock between the starts of two uploads.
  static constexpr double kSendSpacing = 3;
  // At most this many records wait; past it the oldest are dropped, and the next upload starts
  // with a record kDroppedTag whose "count" says how many were lost.
  static constexpr size_t kMaxQueued = 5000;
  static constexpr const char* kDroppedTag = "traces_dropped";
  // An upload's text stays below this size (the service takes up to 8 MiB); the rest of the
  // queue waits for the next upload.
  static constexpr size_t kMaxBatchBytes = 1u << 20;

  static std::optional<std::string> s_app_info;
  static std::optional<std::string> s_device_info;
  static std::optional<TraceBundle> s_tb;
  static bool s_tb_is_sending;
  static double s_tb_last_send_time;
  static std::string s_last_login_from;
  static std::optional<std::string> s_current_class;
  static double s_current_class_starttime;
  static bool s_is_in_together;
  static double s_together_starttime;
  static std::optional<std::string> s_autoplay_info;
  static double s_autoplay_starttime;

  static void Trace(const std::string& tags, const std::optional<TraceParams>& parameters = std::nullopt);
  static void Flush();
  // Whether an upload is in flight (a kept Flush follows it at once, so this covers that too).
  static bool Sending();

  static void ClickLogin(const std::string& from);
  static void Login();
  static void Logout();
  static void ClickUnit(const std::string& unit, int type);
  // Empty: the class comes from Navigator::Location.
  static void ClassIn(const std::optional<std::string>& class_name = std::nullopt);
  static void ClassOut(int type);
  static void TraceCECRA(int index);
  static void ClickPlayTogether();
  static void EnterPlayTogether();
  static void ExitPlayTogether();
  static void EnterAutoPlay(const std::string& info);
  static void ExitAutoPlay();

  static std::string GetAppInfo();
  static std::string GetDeviceInfo();
  static std::string GetDeviceID();

  // --- our own ---
  // "yyyy-MM-ddTHH:mm:ssZ" of a UTC time.
  static std::string FormatUtc(std::time_t time);
  // The compact JSON object of the parameters, members in insertion order.
  static std::string ParamsJson(const TraceParams& parameters);
  // The batch's text as it is uploaded.
  static std::string BundleJson(const TraceBundle& bundle);
  // Queued records (a copy, taken under the lock).
  static std::vector<Record> Queued();
  // Forgets everything held in memory and cancels an upload in flight, as a new run starts.
  static void ForgetRunState();

 private:
  static void AddTrace(const std::optional<Record>& record);
  // Under the lock: the text of the next upload, the queued records it carries (`taken`, from
  // the front) and the dropped count it reports.
  static std::string TakeBatch(size_t& taken, long long& dropped_told);
  static Record DroppedRecord(long long count);
  static void CallUMeng(const Record& record, const std::optional<TraceParams>& parameters);
  static double Now();
  static std::mutex s_tb_lock;
  // Records at the front of the queue that the upload in flight carries.
  static size_t s_tb_in_flight;
  // Records dropped and not yet reported by a successful upload.
  static long long s_tb_dropped;
  // A Flush came while an upload was in flight: the queue goes as soon as that upload ends.
  static bool s_tb_flush_kept;
};
