#include "service/Store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "service/Secrets.h"

namespace service {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS credentials (
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS credentials_account ON credentials(account_id);
CREATE TABLE IF NOT EXISTS sessions (
  token_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  last_used INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS login_sessions (
  id_hash BLOB PRIMARY KEY,
  expires INTEGER NOT NULL,
  account_id INTEGER);
CREATE TABLE IF NOT EXISTS phones (
  cookie_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  created INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS codes (
  code_hash BLOB PRIMARY KEY,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  expires INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS key_data (
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (account_id, key));
CREATE TABLE IF NOT EXISTS trace_batches (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  received INTEGER NOT NULL,
  device_id TEXT NOT NULL,
  device_info TEXT NOT NULL,
  app_info TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS trace_records (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  batch_id INTEGER NOT NULL REFERENCES trace_batches(id),
  create_time TEXT NOT NULL,
  trace_type INTEGER NOT NULL,
  user_type INTEGER NOT NULL,
  user_id INTEGER NOT NULL,
  tags TEXT NOT NULL,
  msg TEXT NOT NULL,
  att TEXT NOT NULL);
)sql";

// Refreshing a session's last use on every request would turn each read into a write; an hour
// of slack is nothing against a 30-day idle limit.
constexpr int64_t kTouchSlack = 3600;

}  // namespace

// A prepared statement with positional binds; finalized on scope exit.
class Store::Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(db));
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }

  Statement& Bind(int64_t v) {
    Check(sqlite3_bind_int64(stmt_, ++index_, v));
    return *this;
  }
  Statement& BindText(const std::string& v) {
    Check(sqlite3_bind_text(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& BindBlob(const std::string& v) {
    Check(sqlite3_bind_blob(stmt_, ++index_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
    return *this;
  }
  // True while a row is available.
  bool Step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw std::runtime_error(std::string("sqlite step: ") + sqlite3_errmsg(db_));
  }
  void Run() { Step(); }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, n) : std::string();
  }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

Store::Store(const std::string& path) {
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw std::runtime_error("cannot open database " + path + ": " + msg);
  }
  sqlite3_busy_timeout(db_, 5000);
  Exec("PRAGMA journal_mode=WAL");
  Exec("PRAGMA synchronous=NORMAL");
  Exec("PRAGMA foreign_keys=ON");
  Exec(kSchema);
}

Store::~Store() { sqlite3_close(db_); }

void Store::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("sqlite: " + msg);
  }
}

int64_t Store::CreateAccount(int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO accounts(created) VALUES (?)").Bind(now).Run();
  return sqlite3_last_insert_rowid(db_);
}

bool Store::AccountExists(int64_t account_id) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT 1 FROM accounts WHERE id = ?");
  st.Bind(account_id);
  return st.Step();
}

void Store::AddCredential(int64_t account_id, const std::string& token_hash, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO credentials(token_hash, account_id, created) VALUES (?, ?, ?)")
      .BindBlob(token_hash).Bind(account_id).Bind(now).Run();
}

bool Store::CheckCredential(int64_t account_id, const std::string& token_hash) {
  std::lock_guard lock(mutex_);
  // Walk every credential of the account and compare each in constant time, rather than letting
  // an index lookup on the secret decide how long the answer takes.
  Statement st(db_, "SELECT token_hash FROM credentials WHERE account_id = ?");
  st.Bind(account_id);
  bool found = false;
  while (st.Step()) {
    found |= Secrets::ConstantTimeEqual(st.Text(0), token_hash);
  }
  return found;
}

void Store::AddSession(int64_t account_id, const std::string& token_hash, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO sessions(token_hash, account_id, last_used) VALUES (?, ?, ?)")
      .BindBlob(token_hash).Bind(account_id).Bind(now).Run();
}

std::optional<int64_t> Store::SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT token_hash, account_id, last_used FROM sessions WHERE token_hash = ?");
  st.BindBlob(token_hash);
  if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), token_hash)) return std::nullopt;
  int64_t account = st.Int(1);
  int64_t last_used = st.Int(2);
  if (now - last_used > max_idle) {
    Statement(db_, "DELETE FROM sessions WHERE token_hash = ?").BindBlob(token_hash).Run();
    return std::nullopt;
  }
  if (now - last_used > kTouchSlack) {
    Statement(db_, "UPDATE sessions SET last_used = ? WHERE token_hash = ?").Bind(now).BindBlob(token_hash).Run();
  }
  return account;
}

void Store::AddLoginSession(const std::string& id_hash, int64_t expires) {
  std::lock_guard lock(mutex_);
  Statement(db_, "DELETE FROM login_sessions WHERE expires < ?").Bind(expires - 3600).Run();
  Statement(db_, "INSERT INTO login_sessions(id_hash, expires, account_id) VALUES (?, ?, NULL)")
      .BindBlob(id_hash).Bind(expires).Run();
}

LoginSessionState Store::GetLoginSession(const std::string& id_hash, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT expires, account_id FROM login_sessions WHERE id_hash = ?");
  st.BindBlob(id_hash);
  if (!st.Step() || st.Int(0) < now) return LoginSessionState::Unknown;
  return st.IsNull(1) ? LoginSessionState::Pending : LoginSessionState::Confirmed;
}

bool Store::ConfirmLoginSession(const std::string& id_hash, int64_t account_id, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "UPDATE login_sessions SET account_id = ? "
            "WHERE id_hash = ? AND account_id IS NULL AND expires >= ?")
      .Bind(account_id).BindBlob(id_hash).Bind(now).Run();
  return sqlite3_changes(db_) == 1;
}

std::optional<int64_t> Store::TakeConfirmedLoginSession(const std::string& id_hash, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT account_id FROM login_sessions WHERE id_hash = ? AND expires >= ? AND account_id IS NOT NULL");
  st.BindBlob(id_hash).Bind(now);
  if (!st.Step()) return std::nullopt;
  int64_t account = st.Int(0);
  Statement(db_, "DELETE FROM login_sessions WHERE id_hash = ?").BindBlob(id_hash).Run();
  return account;
}

std::optional<int64_t> Store::PhoneAccount(const std::string& cookie_hash) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT cookie_hash, account_id FROM phones WHERE cookie_hash = ?");
  st.BindBlob(cookie_hash);
  if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), cookie_hash)) return std::nullopt;
  return st.Int(1);
}

void Store::AddPhone(const std::string& cookie_hash, int64_t account_id, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO phones(cookie_hash, account_id, created) VALUES (?, ?, ?)")
      .BindBlob(cookie_hash).Bind(account_id).Bind(now).Run();
}

void Store::AddCode(const std::string& code_hash, int64_t account_id, int64_t expires) {
  std::lock_guard lock(mutex_);
  Statement(db_, "INSERT INTO codes(code_hash, account_id, expires) VALUES (?, ?, ?)")
      .BindBlob(code_hash).Bind(account_id).Bind(expires).Run();
}

std::optional<int64_t> Store::TakeCode(const std::string& code_hash, int64_t now) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT code_hash, account_id, expires FROM codes WHERE code_hash = ?");
  st.BindBlob(code_hash);
  if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), code_hash)) return std::nullopt;
  int64_t account = st.Int(1);
  int64_t expires = st.Int(2);
  Statement(db_, "DELETE FROM codes WHERE code_hash = ?").BindBlob(code_hash).Run();
  if (expires < now) return std::nullopt;
  return account;
}

void Store::SetValue(int64_t account_id, const std::string& key, const std::string& value) {
  std::lock_guard lock(mutex_);
  Statement(db_,
            "INSERT INTO key_data(account_id, key, value) VALUES (?, ?, ?) "
            "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value")
      .Bind(account_id).BindText(key).BindText(value).Run();
}

std::optional<std::string> Store::GetValue(int64_t account_id, const std::string& key) {
  std::lock_guard lock(mutex_);
  Statement st(db_, "SELECT value FROM key_data WHERE account_id = ? AND key = ?");
  st.Bind(account_id).BindText(key);
  if (!st.Step()) return std::nullopt;
  return st.Text(0);
}

void Store::AddTraceBatch(const TraceBatchRow& batch, int64_t now) {
  std::lock_guard lock(mutex_);
  Exec("BEGIN");
  try {
    Statement(db_, "INSERT INTO trace_batches(received, device_id, device_info, app_info) VALUES (?, ?, ?, ?)")
        .Bind(now).BindText(batch.device_id).BindText(batch.device_info).BindText(batch.app_info).Run();
    int64_t batch_id = sqlite3_last_insert_rowid(db_);
    for (const auto& r : batch.traces) {
      Statement(db_,
                "INSERT INTO trace_records(batch_id, create_time, trace_type, user_type, user_id, tags, msg, att) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
          .Bind(batch_id).BindText(r.create_time).Bind(r.trace_type).Bind(r.user_type).Bind(r.user_id)
          .BindText(r.tags).BindText(r.msg).BindText(r.att).Run();
    }
    Exec("COMMIT");
  } catch (...) {
    Exec("ROLLBACK");
    throw;
  }
}

std::vector<StoredTrace> Store::LastTraces(int64_t count) {
  std::lock_guard lock(mutex_);
  Statement st(db_,
               "SELECT r.id, b.received, b.device_id, b.app_info, r.create_time, r.trace_type, r.user_type, "
               "r.user_id, r.tags, r.msg, r.att FROM trace_records r JOIN trace_batches b ON b.id = r.batch_id "
               "ORDER BY r.id DESC LIMIT ?");
  st.Bind(count);
  std::vector<StoredTrace> out;
  while (st.Step()) {
    StoredTrace t;
    t.id = st.Int(0);
    t.received = st.Int(1);
    t.device_id = st.Text(2);
    t.app_info = st.Text(3);
    t.record.create_time = st.Text(4);
    t.record.trace_type = st.Int(5);
    t.record.user_type = st.Int(6);
    t.record.user_id = st.Int(7);
    t.record.tags = st.Text(8);
    t.record.msg = st.Text(9);
    t.record.att = st.Text(10);
    out.push_back(std::move(t));
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace service
