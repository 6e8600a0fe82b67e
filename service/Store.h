#pragma once
// The service's storage. Everything a request needs lives here, so any instance of the service
// on the same database can answer any request. Every statement takes its values as bound
// parameters; secrets arrive here already hashed (see Secrets). Calls may come from many worker
// threads at once: implementations keep a connection per caller, not one behind a lock.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace service {

struct TraceRecordRow {
  std::string create_time;
  int64_t trace_type = -1;
  int64_t user_type = -1;
  int64_t user_id = -1;
  std::string tags;
  std::string msg;
  std::string att;
};

struct TraceBatchRow {
  std::string device_id;
  std::string device_info;
  std::string app_info;
  std::vector<TraceRecordRow> traces;
  // The learner whose live session came with the upload. Only records naming that learner
  // count for the learner's report: anyone may upload traces, and account numbers are no secret.
  std::optional<int64_t> proven_account;

  // The bytes of text the batch stores, the measure of the trace store's disk use.
  int64_t Bytes() const;
};

// One stored record together with the batch it came in, newest last.
struct StoredTrace {
  int64_t id = 0;
  int64_t received = 0;
  std::string device_id;
  std::string app_info;
  TraceRecordRow record;
};

struct TraceStats {
  int64_t batches = 0;
  int64_t bytes = 0;
  int64_t dropped_batches = 0;
};

// Abandoned: still pending, but its TV has stopped polling (the learner left the login panel).
enum class LoginSessionState { Unknown, Pending, Abandoned, Confirmed };

class Store {
 public:
  // "sqlite:PATH" or "postgresql://…"; creates or upgrades the schema. Throws on failure.
  static std::unique_ptr<Store> Open(const std::string& database);

  virtual ~Store() = default;

  virtual int64_t CreateAccount(int64_t now) = 0;
  virtual bool AccountExists(int64_t account_id) = 0;

  virtual void AddCredential(int64_t account_id, const std::string& token_hash, int64_t now) = 0;
  virtual bool CheckCredential(int64_t account_id, const std::string& token_hash) = 0;

  virtual void AddSession(int64_t account_id, const std::string& token_hash, int64_t now) = 0;
  // A login: a new device credential (when `credential_hash` is not empty) and a new session,
  // in one transaction.
  virtual void StartSession(int64_t account_id, const std::string& credential_hash, const std::string& session_hash,
                            int64_t now) = 0;
  // The account of a live session; refreshes its last use. Sessions unused for `max_idle`
  // seconds are dead.
  virtual std::optional<int64_t> SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle) = 0;

  // A QR login has two ids: the TV's polling secret (`id_hash`) and the id its QR code shows
  // (`page_hash`), which names the phone page and can never be polled with. `now_ms` counts as
  // the TV's first poll.
  virtual void AddLoginSession(const std::string& id_hash, const std::string& page_hash, int64_t expires,
                               int64_t now_ms) = 0;
  // The TV's poll: the state of its login, noting that the TV is still waiting (Pending and
  // Confirmed only; never Abandoned).
  virtual LoginSessionState PollLoginSession(const std::string& id_hash, int64_t now, int64_t now_ms) = 0;
  // The state as the phone page sees it: a pending login whose TV last polled before
  // `polled_since_ms` is Abandoned.
  virtual LoginSessionState GetLoginPage(const std::string& page_hash, int64_t now, int64_t polled_since_ms) = 0;
  // Marks a pending login session, named by its page, as confirmed for `account_id`; false when it
  // is unknown, expired, already confirmed or abandoned (last polled before `polled_since_ms`).
  virtual bool ConfirmLoginSession(const std::string& page_hash, int64_t account_id, int64_t now,
                                   int64_t polled_since_ms) = 0;
  // Confirms a pending login session for a new account, made in the same transaction (so a
  // session that cannot be confirmed leaves no account behind), and adds it to the phone's
  // learners (the phone is new, or already has others). The new account, or none.
  virtual std::optional<int64_t> ConfirmLoginSessionWithNewAccount(const std::string& page_hash,
                                                                   const std::string& cookie_hash, int64_t now,
                                                                   int64_t polled_since_ms) = 0;
  // Hands out a confirmed login session exactly once: returns its account and forgets it.
  virtual std::optional<int64_t> TakeConfirmedLoginSession(const std::string& id_hash, int64_t now) = 0;

  virtual std::optional<int64_t> PhoneAccount(const std::string& cookie_hash) = 0;
  // Every learner the phone logged in, the first one first; several children may share a phone.
  virtual std::vector<int64_t> PhoneAccounts(const std::string& cookie_hash) = 0;

  virtual void AddCode(const std::string& code_hash, int64_t account_id, int64_t expires) = 0;
  // One use: the code is gone after this call whether or not it was still valid.
  virtual std::optional<int64_t> TakeCode(const std::string& code_hash, int64_t now) = 0;

  virtual void SetValue(int64_t account_id, const std::string& key, const std::string& value) = 0;
  virtual std::optional<std::string> GetValue(int64_t account_id, const std::string& key) = 0;

  // Stores a batch; then, while the stored traces take more than `max_bytes`, drops the oldest
  // batches and counts them.
  virtual void AddTraceBatch(const TraceBatchRow& batch, int64_t now, int64_t max_bytes) = 0;
  virtual std::vector<StoredTrace> LastTraces(int64_t count) = 0;
  // The records the report reads (kReportTraceTags) naming `account_id` in batches its own
  // session uploaded since `since`, oldest first. A learner's traces may fill the whole trace
  // store, so only the newest `max_records` come back (the report asks for kReportMaxRecords), and only records whose message is at
  // most kReportMaxMessageBytes: a report's memory stays small however much was uploaded.
  static constexpr const char* kReportTraceTags = "'page_reading', 'study_progress', 'speak_word'";
  static constexpr int64_t kReportMaxRecords = 100000;
  static constexpr int64_t kReportMaxMessageBytes = 1024;
  virtual std::vector<TraceRecordRow> AccountTraces(int64_t account_id, int64_t since, int64_t max_records) = 0;
  virtual TraceStats GetTraceStats() = 0;

  // Fixed-window quota: spends `amount` of `subject`'s allowance of `limit` per `window`
  // seconds. Returns nothing when allowed, else the seconds until the window ends (nothing
  // is spent then).
  virtual std::optional<int64_t> SpendQuota(const std::string& subject, int64_t now, int64_t window, int64_t amount,
                                            int64_t limit) = 0;
};

}  // namespace service
