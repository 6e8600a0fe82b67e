#pragma once
// The service's storage: one SQLite database in the data directory. Every statement takes its
// values as bound parameters; secrets arrive here already hashed (see Secrets). One connection
// behind one mutex: the service's handlers run on a thread pool, and SQLite's own locking then
// only matters for the command-line tools that open the same file.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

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
};

// One stored record together with the batch it came in, newest last.
struct StoredTrace {
  int64_t id = 0;
  int64_t received = 0;
  std::string device_id;
  std::string app_info;
  TraceRecordRow record;
};

enum class LoginSessionState { Unknown, Pending, Confirmed };

class Store {
 public:
  explicit Store(const std::string& path);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  int64_t CreateAccount(int64_t now);
  bool AccountExists(int64_t account_id);

  void AddCredential(int64_t account_id, const std::string& token_hash, int64_t now);
  bool CheckCredential(int64_t account_id, const std::string& token_hash);

  void AddSession(int64_t account_id, const std::string& token_hash, int64_t now);
  // The account of a live session; refreshes its last use. Sessions unused for `max_idle`
  // seconds are dead.
  std::optional<int64_t> SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle);

  void AddLoginSession(const std::string& id_hash, int64_t expires);
  LoginSessionState GetLoginSession(const std::string& id_hash, int64_t now);
  // Marks a pending login session as confirmed for `account_id`; false when it is unknown,
  // expired or already confirmed.
  bool ConfirmLoginSession(const std::string& id_hash, int64_t account_id, int64_t now);
  // Hands out a confirmed login session exactly once: returns its account and forgets it.
  std::optional<int64_t> TakeConfirmedLoginSession(const std::string& id_hash, int64_t now);

  std::optional<int64_t> PhoneAccount(const std::string& cookie_hash);
  void AddPhone(const std::string& cookie_hash, int64_t account_id, int64_t now);

  void AddCode(const std::string& code_hash, int64_t account_id, int64_t expires);
  // One use: the code is gone after this call whether or not it was still valid.
  std::optional<int64_t> TakeCode(const std::string& code_hash, int64_t now);

  void SetValue(int64_t account_id, const std::string& key, const std::string& value);
  std::optional<std::string> GetValue(int64_t account_id, const std::string& key);

  void AddTraceBatch(const TraceBatchRow& batch, int64_t now);
  std::vector<StoredTrace> LastTraces(int64_t count);

 private:
  class Statement;
  void Exec(const char* sql);

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
};

}  // namespace service
