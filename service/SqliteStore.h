#pragma once
// Storage in one SQLite file, the embedded default. The file is in WAL mode and every caller
// takes a connection of its own from a pool, so reads run in parallel. Writes from this process
// take turns on a mutex before they reach SQLite: SQLite's own wait for a busy database sleeps
// in steps of milliseconds, which would dominate a short write's time under load; the busy
// timeout is then only for other processes (the command-line tools) on the same file.
// Checkpoints (copying the log back into the database, with its fsync) run on a thread of their
// own, never inside a request's write.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "service/Store.h"

struct sqlite3;

namespace service {

class SqliteStore : public Store {
 public:
  explicit SqliteStore(std::string path);
  ~SqliteStore() override;

  int64_t CreateAccount(int64_t now) override;
  bool AccountExists(int64_t account_id) override;
  void AddCredential(int64_t account_id, const std::string& token_hash, int64_t now) override;
  bool CheckCredential(int64_t account_id, const std::string& token_hash) override;
  void AddSession(int64_t account_id, const std::string& token_hash, int64_t now) override;
  void StartSession(int64_t account_id, const std::string& credential_hash, const std::string& session_hash,
                    int64_t now) override;
  std::optional<int64_t> SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle) override;
  void AddLoginSession(const std::string& id_hash, const std::string& page_hash, int64_t expires,
                       int64_t now_ms) override;
  LoginSessionState PollLoginSession(const std::string& id_hash, int64_t now, int64_t now_ms) override;
  LoginSessionState GetLoginPage(const std::string& page_hash, int64_t now, int64_t polled_since_ms) override;
  bool ConfirmLoginSession(const std::string& page_hash, int64_t account_id, int64_t now,
                           int64_t polled_since_ms) override;
  std::optional<int64_t> ConfirmLoginSessionWithNewAccount(const std::string& page_hash, const std::string& cookie_hash,
                                                           int64_t now, int64_t polled_since_ms) override;
  std::optional<int64_t> TakeConfirmedLoginSession(const std::string& id_hash, int64_t now) override;
  std::optional<int64_t> PhoneAccount(const std::string& cookie_hash) override;
  std::vector<int64_t> PhoneAccounts(const std::string& cookie_hash) override;
  void AddCode(const std::string& code_hash, int64_t account_id, int64_t expires) override;
  std::optional<int64_t> TakeCode(const std::string& code_hash, int64_t now) override;
  void SetValue(int64_t account_id, const std::string& key, const std::string& value) override;
  std::optional<std::string> GetValue(int64_t account_id, const std::string& key) override;
  void AddTraceBatch(const TraceBatchRow& batch, int64_t now, int64_t max_bytes) override;
  std::vector<StoredTrace> LastTraces(int64_t count) override;
  std::vector<TraceRecordRow> AccountTraces(int64_t account_id, int64_t since, int64_t max_records) override;
  TraceStats GetTraceStats() override;
  std::optional<int64_t> SpendQuota(const std::string& subject, int64_t now, int64_t window, int64_t amount,
                                    int64_t limit) override;

 private:
  struct Connection;
  class Lease;
  class Statement;
  class Transaction;

  std::unique_ptr<Connection> OpenConnection();
  void Migrate(Connection& c);

  std::string path_;
  std::mutex pool_mutex_;
  std::vector<std::unique_ptr<Connection>> free_;
  std::mutex write_mutex_;
  std::mutex checkpoint_mutex_;
  std::condition_variable checkpoint_cv_;
  bool stopping_ = false;
  std::thread checkpointer_;
};

}  // namespace service
