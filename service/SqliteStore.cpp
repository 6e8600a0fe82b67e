/*
 * Keeps the service's accounts, logins, phones, codes, key values, traces and quotas in one SQLite
 * database. A store call takes a Lease on a pooled connection, runs cached Statements on it, and
 * wraps writes that belong together in a Transaction. Writers take turns on write_mutex_, while
 * readers go on beside them in WAL mode on connections of their own. The constructor upgrades the
 * schema before the first connection enters the pool, then starts a thread that moves the
 * write-ahead log into the database file. Inside a call, the Lease must be declared first so that
 * it outlives the Statements and the Transaction.
 */
#include "service/SqliteStore.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>
#include <unordered_map>

#include "service/Secrets.h"

namespace service {

namespace {

// Each step upgrades the schema by one version (PRAGMA user_version). The first one is the
// schema as it was before versions were counted, so an old database upgrades in place.
const char* const kMigrations[] = {
    R"sql(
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
)sql",
    // The trace store's size is kept as it changes, so bounding it costs no scan; quotas.
    R"sql(
ALTER TABLE trace_batches ADD COLUMN bytes INTEGER NOT NULL DEFAULT 0;
UPDATE trace_batches SET bytes = 64 + length(CAST(device_id AS BLOB)) + length(CAST(device_info AS BLOB))
  + length(CAST(app_info AS BLOB)) + coalesce((SELECT sum(32 + length(CAST(create_time AS BLOB))
  + length(CAST(tags AS BLOB)) + length(CAST(msg AS BLOB)) + length(CAST(att AS BLOB)))
  FROM trace_records r WHERE r.batch_id = trace_batches.id), 0);
CREATE INDEX trace_records_batch ON trace_records(batch_id);
CREATE TABLE trace_stats (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  batches INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  dropped INTEGER NOT NULL);
INSERT INTO trace_stats(id, batches, bytes, dropped)
  SELECT 1, count(*), coalesce(sum(bytes), 0), 0 FROM trace_batches;
CREATE TABLE quotas (
  subject TEXT PRIMARY KEY,
  window_start INTEGER NOT NULL,
  used INTEGER NOT NULL);
)sql",
    // The parent's report reads one learner's records.
    R"sql(
CREATE INDEX trace_records_user ON trace_records(user_id, batch_id);
)sql",
    // A QR login's page has an id of its own, and the TV's last poll is kept. Logins in progress
    // during the upgrade have neither and are dropped (their TVs start a new one).
    R"sql(
DELETE FROM login_sessions;
ALTER TABLE login_sessions ADD COLUMN page_hash BLOB;
ALTER TABLE login_sessions ADD COLUMN polled_ms INTEGER NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX login_sessions_page ON login_sessions(page_hash);
)sql",
    // The learner an upload's session proved (0: none; batches stored before it was kept proved
    // no one). A phone's learners after its first.
    R"sql(
ALTER TABLE trace_batches ADD COLUMN proven_account INTEGER NOT NULL DEFAULT 0;
CREATE TABLE phone_learners (
  cookie_hash BLOB NOT NULL,
  account_id INTEGER NOT NULL REFERENCES accounts(id),
  added INTEGER NOT NULL,
  PRIMARY KEY (cookie_hash, account_id));
)sql",
};

// Refreshing a session's last use on every request would turn each read into a write; an hour
// of slack is nothing against a 30-day idle limit.
constexpr int64_t kTouchSlack = 3600;
// A TV polls about once a second; noting every poll would make each one a write.
constexpr int64_t kPollNoteMs = 250;

}  // namespace

// One SQLite handle with the statements prepared on it. The map is keyed by the address of the SQL
// text, not its contents, so the text must stay in place for the connection's life, as string
// literals do.
struct SqliteStore::Connection {
  sqlite3* db = nullptr;
  std::unordered_map<const char*, sqlite3_stmt*> statements;
  ~Connection() {
    // Statements go first: sqlite3_close refuses to close a handle that still has unfinalized
    // ones.
    for (auto& [sql, st] : statements) sqlite3_finalize(st);
    sqlite3_close(db);
  }
  void Exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown error";
      sqlite3_free(err);
      throw std::runtime_error("sqlite: " + msg);
    }
  }
};

// A pooled connection for the length of one store call; with `Write`, also the writers' turn.
class SqliteStore::Lease {
 public:
  enum class Mode { Read, Write };
  // The writers' turn is taken before a connection, so a waiting writer holds no connection. If
  // OpenConnection throws, ~Lease does not run, but the lock member still gives the turn back.
  Lease(SqliteStore& store, Mode mode) : store_(store) {
    if (mode == Mode::Write) write_lock_ = std::unique_lock(store.write_mutex_);
    {
      std::lock_guard lock(store.pool_mutex_);
      if (!store.free_.empty()) {
        conn_ = std::move(store.free_.back());
        store.free_.pop_back();
      }
    }
    // Opened outside pool_mutex_, so that slow file work does not hold up other leases.
    if (!conn_) conn_ = store.OpenConnection();
  }
  ~Lease() {
    std::lock_guard lock(store_.pool_mutex_);
    store_.free_.push_back(std::move(conn_));
  }
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  SqliteStore& store_;
  std::unique_lock<std::mutex> write_lock_;
  std::unique_ptr<Connection> conn_;
};

// A statement prepared once per connection and kept; positional binds; reset on scope exit.
class SqliteStore::Statement {
 public:
  // Two live Statements with the same text on one connection would share one sqlite3_stmt and
  // disturb each other, so the earlier one must be gone before the next is made.
  Statement(Connection& c, const char* sql) : db_(c.db) {
    auto it = c.statements.find(sql);
    if (it != c.statements.end()) {
      stmt_ = it->second;
    } else {
      if (sqlite3_prepare_v3(c.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) != SQLITE_OK) {
        throw std::runtime_error(std::string("sqlite prepare: ") + sqlite3_errmsg(c.db));
      }
      c.statements.emplace(sql, stmt_);
    }
  }
  // The cached statement outlives this object, so it is left ready for its next user. The reset
  // also ends the read that an unfinished SELECT holds open, which would otherwise hold back the
  // checkpoints.
  ~Statement() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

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
  // Runs a statement whose rows are not wanted and makes it ready for a new round of binds.
  // Changes and LastId can still be read afterwards, since they belong to the connection.
  void Run() {
    Step();
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    index_ = 0;
  }
  int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
  bool IsNull(int col) { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string Text(int col) {
    // Read as a blob for text and binary columns alike, so bytes after a zero byte are kept.
    // SQLite gives a null pointer for NULL and for a zero-length blob; both come back as an empty
    // string.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt_, col));
    int n = sqlite3_column_bytes(stmt_, col);
    return p ? std::string(p, n) : std::string();
  }
  int64_t Changes() { return sqlite3_changes(db_); }
  int64_t LastId() { return sqlite3_last_insert_rowid(db_); }

 private:
  void Check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(std::string("sqlite bind: ") + sqlite3_errmsg(db_));
  }
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int index_ = 0;
};

// BEGIN IMMEDIATE … COMMIT, rolled back when the scope is left by an exception.
class SqliteStore::Transaction {
 public:
  // IMMEDIATE takes SQLite's write lock at once, so a transaction that reads first does not find
  // another writer in its way when it turns to writing.
  explicit Transaction(Connection& c) : c_(c) { c_.Exec("BEGIN IMMEDIATE"); }
  // Also rolls back after an early return without Commit, which callers use to undo their work.
  // Errors are swallowed because a throw from a destructor would end the process.
  ~Transaction() {
    if (!done_) {
      try {
        c_.Exec("ROLLBACK");
      } catch (...) {
      }
    }
  }
  void Commit() {
    c_.Exec("COMMIT");
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

SqliteStore::SqliteStore(std::string path) : path_(std::move(path)) {
  auto c = OpenConnection();
  std::lock_guard lock(write_mutex_);
  Migrate(*c);
  free_.push_back(std::move(c));
  checkpointer_ = std::thread([this] {
    auto own = OpenConnection();
    std::unique_lock lock(checkpoint_mutex_);
    // wait_for gives back stopping_: false after 500 ms without a stop, which runs one checkpoint,
    // while true ends the thread. The mutex is let go during the checkpoint so that the destructor
    // can set stopping_ meanwhile.
    while (!checkpoint_cv_.wait_for(lock, std::chrono::milliseconds(500), [&] { return stopping_; })) {
      lock.unlock();
      sqlite3_wal_checkpoint_v2(own->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
  });
}

SqliteStore::~SqliteStore() {
  {
    // Setting the flag under the mutex keeps it from slipping in between the thread's check and
    // its wait, where the notify would be lost.
    std::lock_guard lock(checkpoint_mutex_);
    stopping_ = true;
  }
  checkpoint_cv_.notify_all();
  if (checkpointer_.joinable()) checkpointer_.join();
}

std::unique_ptr<SqliteStore::Connection> SqliteStore::OpenConnection() {
  auto c = std::make_unique<Connection>();
  // NOMUTEX drops SQLite's own locking on the connection, which is allowed only while one thread
  // at a time uses it; the Lease sees to that.
  if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    std::string msg = c->db ? sqlite3_errmsg(c->db) : "out of memory";
    throw std::runtime_error("cannot open database " + path_ + ": " + msg);
  }
  sqlite3_busy_timeout(c->db, 5000);
  // Commits do not pay for checkpoints; the thread started in the constructor does that work.
  sqlite3_wal_autocheckpoint(c->db, 0);
  c->Exec("PRAGMA journal_mode=WAL");
  // In WAL mode NORMAL syncs at checkpoints rather than at each commit: a power cut may lose the
  // latest commits but does not corrupt the database.
  c->Exec("PRAGMA synchronous=NORMAL");
  // SQLite leaves foreign keys off by default and the setting belongs to the connection, so each
  // new one must turn them on.
  c->Exec("PRAGMA foreign_keys=ON");
  return c;
}

// The whole upgrade is one transaction, begun before the version is read: a failing step leaves
// the database at its old version, and two processes starting together cannot both upgrade it. A
// database at version 3 runs kMigrations[3] and [4] and ends at 5. Steps it has already run are
// skipped, so a schema change needs a new step at the end of the array.
void SqliteStore::Migrate(Connection& c) {
  Transaction tx(c);
  int64_t version = 0;
  {
    Statement st(c, "PRAGMA user_version");
    if (st.Step()) version = st.Int(0);
  }
  const int64_t latest = static_cast<int64_t>(std::size(kMigrations));
  if (version > latest) {
    throw std::runtime_error("database " + path_ + " has schema version " + std::to_string(version) +
                             ", newer than this service knows (" + std::to_string(latest) + ")");
  }
  for (int64_t v = version; v < latest; ++v) c.Exec(kMigrations[v]);
  // PRAGMA takes no bound parameters; the value is our own integer.
  c.Exec(("PRAGMA user_version = " + std::to_string(latest)).c_str());
  tx.Commit();
  // Statements prepared before the schema changed would be re-prepared anyway; start clean.
  for (auto& [sql, st] : c.statements) sqlite3_finalize(st);
  c.statements.clear();
}

// AUTOINCREMENT starts at 1 and does not reuse ids, which leaves 0 free to mean no account.
int64_t SqliteStore::CreateAccount(int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Statement st(*c, "INSERT INTO accounts(created) VALUES (?)");
  st.Bind(now).Run();
  return st.LastId();
}

bool SqliteStore::AccountExists(int64_t account_id) {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT 1 FROM accounts WHERE id = ?");
  st.Bind(account_id);
  return st.Step();
}

void SqliteStore::AddCredential(int64_t account_id, const std::string& token_hash, int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Statement(*c, "INSERT INTO credentials(token_hash, account_id, created) VALUES (?, ?, ?)")
      .BindBlob(token_hash).Bind(account_id).Bind(now).Run();
}

bool SqliteStore::CheckCredential(int64_t account_id, const std::string& token_hash) {
  Lease c(*this, Lease::Mode::Read);
  // Walk every credential of the account and compare each in constant time, rather than letting
  // an index lookup on the secret decide how long the answer takes.
  Statement st(*c, "SELECT token_hash FROM credentials WHERE account_id = ?");
  st.Bind(account_id);
  bool found = false;
  while (st.Step()) found |= Secrets::ConstantTimeEqual(st.Text(0), token_hash);
  return found;
}

void SqliteStore::AddSession(int64_t account_id, const std::string& token_hash, int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Statement(*c, "INSERT INTO sessions(token_hash, account_id, last_used) VALUES (?, ?, ?)")
      .BindBlob(token_hash).Bind(account_id).Bind(now).Run();
}

// Credential and session are stored together or not at all. An empty credential_hash adds a
// session only.
void SqliteStore::StartSession(int64_t account_id, const std::string& credential_hash, const std::string& session_hash,
                               int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  if (!credential_hash.empty()) {
    Statement(*c, "INSERT INTO credentials(token_hash, account_id, created) VALUES (?, ?, ?)")
        .BindBlob(credential_hash).Bind(account_id).Bind(now).Run();
  }
  Statement(*c, "INSERT INTO sessions(token_hash, account_id, last_used) VALUES (?, ?, ?)")
      .BindBlob(session_hash).Bind(account_id).Bind(now).Run();
  tx.Commit();
}

// The read lease ends before any write, so a request that needs none does not wait for the
// writers' turn. With last_used at 10000 and a longer max_idle, a call at 13600 writes nothing and
// one at 13601 stores the new time.
std::optional<int64_t> SqliteStore::SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle) {
  int64_t account = 0, last_used = 0;
  {
    Lease c(*this, Lease::Mode::Read);
    Statement st(*c, "SELECT token_hash, account_id, last_used FROM sessions WHERE token_hash = ?");
    st.BindBlob(token_hash);
    if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), token_hash)) return std::nullopt;
    account = st.Int(1);
    last_used = st.Int(2);
  }
  if (now - last_used > max_idle) {
    Lease c(*this, Lease::Mode::Write);
    Statement(*c, "DELETE FROM sessions WHERE token_hash = ?").BindBlob(token_hash).Run();
    return std::nullopt;
  }
  if (now - last_used > kTouchSlack) {
    Lease c(*this, Lease::Mode::Write);
    Statement(*c, "UPDATE sessions SET last_used = ? WHERE token_hash = ?").Bind(now).BindBlob(token_hash).Run();
  }
  return account;
}

void SqliteStore::AddLoginSession(const std::string& id_hash, const std::string& page_hash, int64_t expires,
                                  int64_t now_ms) {
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  // Old rows are cleared whenever a login starts. The cut is measured from the new session's
  // expiry: with expires at 10000, rows that expired before 6400 go.
  Statement(*c, "DELETE FROM login_sessions WHERE expires < ?").Bind(expires - 3600).Run();
  // Quota windows are at most a day long.
  Statement(*c, "DELETE FROM quotas WHERE window_start < ?").Bind(expires - 2 * 86400).Run();
  Statement(*c, "INSERT INTO login_sessions(id_hash, page_hash, expires, account_id, polled_ms) VALUES (?, ?, ?, NULL, ?)")
      .BindBlob(id_hash).BindBlob(page_hash).Bind(expires).Bind(now_ms).Run();
  tx.Commit();
}

// Unknown covers both a missing and an expired session; one that expires exactly now still counts.
// A confirmed session is only reported here, and TakeConfirmedLoginSession hands out its account.
LoginSessionState SqliteStore::PollLoginSession(const std::string& id_hash, int64_t now, int64_t now_ms) {
  int64_t polled = 0;
  {
    Lease c(*this, Lease::Mode::Read);
    Statement st(*c, "SELECT expires, account_id, polled_ms FROM login_sessions WHERE id_hash = ?");
    st.BindBlob(id_hash);
    if (!st.Step() || st.Int(0) < now) return LoginSessionState::Unknown;
    if (!st.IsNull(1)) return LoginSessionState::Confirmed;
    polled = st.Int(2);
  }
  if (now_ms - polled >= kPollNoteMs) {
    Lease c(*this, Lease::Mode::Write);
    // The time is compared again inside the UPDATE, since another poll may have noted a later one
    // after the read; polled_ms does not move back.
    Statement(*c, "UPDATE login_sessions SET polled_ms = ? WHERE id_hash = ? AND polled_ms < ?")
        .Bind(now_ms).BindBlob(id_hash).Bind(now_ms).Run();
  }
  return LoginSessionState::Pending;
}

// Confirmed is tested before the last poll, so a confirmed login does not turn Abandoned when its
// TV stops polling. With polled_since_ms at 85000, a last poll at 80000 means Abandoned and one at
// 85000 means Pending.
LoginSessionState SqliteStore::GetLoginPage(const std::string& page_hash, int64_t now, int64_t polled_since_ms) {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT expires, account_id, polled_ms FROM login_sessions WHERE page_hash = ?");
  st.BindBlob(page_hash);
  if (!st.Step() || st.Int(0) < now) return LoginSessionState::Unknown;
  if (!st.IsNull(1)) return LoginSessionState::Confirmed;
  return st.Int(2) < polled_since_ms ? LoginSessionState::Abandoned : LoginSessionState::Pending;
}

// Check and change are one UPDATE, so of two phones confirming the same page only one succeeds.
// False stands for an unknown, expired, already confirmed or abandoned login alike, by the same
// conditions as GetLoginPage.
bool SqliteStore::ConfirmLoginSession(const std::string& page_hash, int64_t account_id, int64_t now,
                                      int64_t polled_since_ms) {
  Lease c(*this, Lease::Mode::Write);
  Statement st(*c,
               "UPDATE login_sessions SET account_id = ? "
               "WHERE page_hash = ? AND account_id IS NULL AND expires >= ? AND polled_ms >= ?");
  st.Bind(account_id).BindBlob(page_hash).Bind(now).Bind(polled_since_ms).Run();
  return st.Changes() == 1;
}

// The account is made first because the confirmation stores its id; the transaction takes account
// and phone entry back if the login no longer qualifies.
std::optional<int64_t> SqliteStore::ConfirmLoginSessionWithNewAccount(const std::string& page_hash,
                                                                      const std::string& cookie_hash, int64_t now,
                                                                      int64_t polled_since_ms) {
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  Statement make(*c, "INSERT INTO accounts(created) VALUES (?)");
  make.Bind(now).Run();
  int64_t account = make.LastId();
  Statement phone(*c, "INSERT INTO phones(cookie_hash, account_id, created) VALUES (?, ?, ?) ON CONFLICT DO NOTHING");
  phone.BindBlob(cookie_hash).Bind(account).Bind(now).Run();
  // No change means that the cookie already has its first learner in phones, so this account joins
  // phone_learners as a further one.
  if (phone.Changes() == 0) {
    Statement(*c, "INSERT INTO phone_learners(cookie_hash, account_id, added) VALUES (?, ?, ?)")
        .BindBlob(cookie_hash).Bind(account).Bind(now).Run();
  }
  Statement confirm(*c,
                    "UPDATE login_sessions SET account_id = ? "
                    "WHERE page_hash = ? AND account_id IS NULL AND expires >= ? AND polled_ms >= ?");
  confirm.Bind(account).BindBlob(page_hash).Bind(now).Bind(polled_since_ms).Run();
  if (confirm.Changes() != 1) return std::nullopt;  // rolled back: no account made
  tx.Commit();
  return account;
}

// Hands over a confirmed login's account once: reading and deleting share a transaction, so a
// second call finds nothing. Unconfirmed or expired sessions give nullopt and stay in the table
// until AddLoginSession clears them.
std::optional<int64_t> SqliteStore::TakeConfirmedLoginSession(const std::string& id_hash, int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  int64_t account = 0;
  {
    Statement st(*c,
                 "SELECT account_id FROM login_sessions WHERE id_hash = ? AND expires >= ? AND account_id IS NOT NULL");
    st.BindBlob(id_hash).Bind(now);
    if (!st.Step()) return std::nullopt;
    account = st.Int(0);
  }
  Statement(*c, "DELETE FROM login_sessions WHERE id_hash = ?").BindBlob(id_hash).Run();
  tx.Commit();
  return account;
}

std::optional<int64_t> SqliteStore::PhoneAccount(const std::string& cookie_hash) {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT cookie_hash, account_id FROM phones WHERE cookie_hash = ?");
  st.BindBlob(cookie_hash);
  if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), cookie_hash)) return std::nullopt;
  return st.Int(1);
}

// The first learner comes from phones, the rest in the order they were added, with account_id
// settling ties. A cookie without a row in phones gives an empty list.
std::vector<int64_t> SqliteStore::PhoneAccounts(const std::string& cookie_hash) {
  std::vector<int64_t> out;
  auto first = PhoneAccount(cookie_hash);
  if (!first) return out;
  out.push_back(*first);
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT account_id FROM phone_learners WHERE cookie_hash = ? ORDER BY added, account_id");
  st.BindBlob(cookie_hash);
  while (st.Step()) out.push_back(st.Int(0));
  return out;
}

void SqliteStore::AddCode(const std::string& code_hash, int64_t account_id, int64_t expires) {
  Lease c(*this, Lease::Mode::Write);
  Statement(*c, "INSERT INTO codes(code_hash, account_id, expires) VALUES (?, ?, ?)")
      .BindBlob(code_hash).Bind(account_id).Bind(expires).Run();
}

// An expired code is deleted too: the deletion is committed before the expiry is tested, since
// returning earlier would roll it back. A code is thus used up by its first match either way.
std::optional<int64_t> SqliteStore::TakeCode(const std::string& code_hash, int64_t now) {
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  int64_t account = 0, expires = 0;
  {
    Statement st(*c, "SELECT code_hash, account_id, expires FROM codes WHERE code_hash = ?");
    st.BindBlob(code_hash);
    if (!st.Step() || !Secrets::ConstantTimeEqual(st.Text(0), code_hash)) return std::nullopt;
    account = st.Int(1);
    expires = st.Int(2);
  }
  Statement(*c, "DELETE FROM codes WHERE code_hash = ?").BindBlob(code_hash).Run();
  tx.Commit();
  if (expires < now) return std::nullopt;
  return account;
}

void SqliteStore::SetValue(int64_t account_id, const std::string& key, const std::string& value) {
  Lease c(*this, Lease::Mode::Write);
  Statement(*c,
            "INSERT INTO key_data(account_id, key, value) VALUES (?, ?, ?) "
            "ON CONFLICT(account_id, key) DO UPDATE SET value = excluded.value")
      .Bind(account_id).BindText(key).BindText(value).Run();
}

std::optional<std::string> SqliteStore::GetValue(int64_t account_id, const std::string& key) {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT value FROM key_data WHERE account_id = ? AND key = ?");
  st.Bind(account_id).BindText(key);
  if (!st.Step()) return std::nullopt;
  return st.Text(0);
}

// Adds the batch and trims the store in one transaction, so trace_stats changes together with the
// tables. With max_bytes at 100 and batches of 40 and 50 stored, adding 30 makes 120; dropping the
// oldest leaves 80 and the loop ends. A batch that is larger than max_bytes on its own pushes out
// the others and is then dropped as well.
void SqliteStore::AddTraceBatch(const TraceBatchRow& batch, int64_t now, int64_t max_bytes) {
  const int64_t bytes = batch.Bytes();
  Lease c(*this, Lease::Mode::Write);
  Transaction tx(*c);
  Statement add(*c,
                "INSERT INTO trace_batches(received, device_id, device_info, app_info, bytes, proven_account) "
                "VALUES (?, ?, ?, ?, ?, ?)");
  // The size is stored with the batch so that dropping it later subtracts just what was added
  // here. A batch that proved no learner stores 0, which is no account's id.
  add.Bind(now).BindText(batch.device_id).BindText(batch.device_info).BindText(batch.app_info).Bind(bytes)
      .Bind(batch.proven_account.value_or(0)).Run();
  // Taken now, since the record inserts below change the connection's last row id.
  const int64_t batch_id = add.LastId();
  {
    // One statement for all records of the batch, in the batch's one transaction.
    Statement record(*c,
                     "INSERT INTO trace_records(batch_id, create_time, trace_type, user_type, user_id, tags, msg, att) "
                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : batch.traces) {
      record.Bind(batch_id).BindText(r.create_time).Bind(r.trace_type).Bind(r.user_type).Bind(r.user_id)
          .BindText(r.tags).BindText(r.msg).BindText(r.att).Run();
    }
  }
  Statement(*c, "UPDATE trace_stats SET batches = batches + 1, bytes = bytes + ? WHERE id = 1").Bind(bytes).Run();
  while (true) {
    int64_t total = 0;
    {
      Statement st(*c, "SELECT bytes FROM trace_stats WHERE id = 1");
      if (st.Step()) total = st.Int(0);
    }
    if (total <= max_bytes) break;
    int64_t oldest = 0, oldest_bytes = 0;
    {
      Statement st(*c, "SELECT id, bytes FROM trace_batches ORDER BY id LIMIT 1");
      if (!st.Step()) break;
      oldest = st.Int(0);
      oldest_bytes = st.Int(1);
    }
    // Records go before their batch, because foreign_keys is on and they refer to it.
    Statement(*c, "DELETE FROM trace_records WHERE batch_id = ?").Bind(oldest).Run();
    Statement(*c, "DELETE FROM trace_batches WHERE id = ?").Bind(oldest).Run();
    Statement(*c, "UPDATE trace_stats SET batches = batches - 1, bytes = bytes - ?, dropped = dropped + 1 WHERE id = 1")
        .Bind(oldest_bytes).Run();
  }
  tx.Commit();
}

// The seven columns of a trace record, from column `first` on.
template <class Row>
TraceRecordRow ReadRecord(Row& st, int first) {
  // The SELECT lists in LastTraces and AccountTraces must keep this column order.
  TraceRecordRow r;
  r.create_time = st.Text(first);
  r.trace_type = st.Int(first + 1);
  r.user_type = st.Int(first + 2);
  r.user_id = st.Int(first + 3);
  r.tags = st.Text(first + 4);
  r.msg = st.Text(first + 5);
  r.att = st.Text(first + 6);
  return r;
}

std::vector<StoredTrace> SqliteStore::LastTraces(int64_t count) {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c,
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
    t.record = ReadRecord(st, 4);
    out.push_back(std::move(t));
  }
  // The query picks the newest records, newest first, and this turns them round: of ids 7, 8 and
  // 9, a count of 2 reads 9 and 8 and returns 8 and 9.
  return {out.rbegin(), out.rend()};
}

// The inner query takes the newest max_records and the outer one puts them oldest first. A record
// counts only if it names the account and its batch's session proved that same account, since
// user_id comes from the uploaded record itself. Casting msg to BLOB measures bytes, not
// characters.
std::vector<TraceRecordRow> SqliteStore::AccountTraces(int64_t account_id, int64_t since, int64_t max_records) {
  Lease c(*this, Lease::Mode::Read);
  // Static because the statement cache goes by the text's address: a string built anew on each
  // call could land elsewhere, or where another text used to be.
  static const std::string sql =
      "SELECT create_time, trace_type, user_type, user_id, tags, msg, att FROM ("
      "SELECT r.id, r.create_time, r.trace_type, r.user_type, r.user_id, r.tags, r.msg, r.att FROM trace_records r "
      "JOIN trace_batches b ON b.id = r.batch_id WHERE r.user_id = ? AND b.proven_account = ? AND b.received >= ? "
      "AND r.tags IN (" + std::string(kReportTraceTags) + ") AND length(CAST(r.msg AS BLOB)) <= ? "
      "ORDER BY r.id DESC LIMIT ?) ORDER BY id";
  Statement st(*c, sql.c_str());
  st.Bind(account_id).Bind(account_id).Bind(since).Bind(kReportMaxMessageBytes).Bind(max_records);
  std::vector<TraceRecordRow> out;
  while (st.Step()) out.push_back(ReadRecord(st, 0));
  return out;
}

TraceStats SqliteStore::GetTraceStats() {
  Lease c(*this, Lease::Mode::Read);
  Statement st(*c, "SELECT batches, bytes, dropped FROM trace_stats WHERE id = 1");
  TraceStats out;
  if (st.Step()) out = {st.Int(0), st.Int(1), st.Int(2)};
  return out;
}

// Returns nullopt when the amount was spent, otherwise the time left to wait. Take a window of 600
// begun at 1000 and a limit of 60: at 1500 a spend of 1 passes while used is 59; at 60 nothing
// changes and the answer is 1000 + 600 - 1500 = 100. From 1600 on the window starts again.
std::optional<int64_t> SqliteStore::SpendQuota(const std::string& subject, int64_t now, int64_t window,
                                               int64_t amount, int64_t limit) {
  // Such an amount would not fit even in a fresh window. The INSERT of a new subject has no limit
  // check of its own, so this must come before it.
  if (amount > limit) return window;
  Lease c(*this, Lease::Mode::Write);
  {
    // One statement: a window that has run out starts again; otherwise spend if it fits.
    Statement st(*c,
                 "INSERT INTO quotas(subject, window_start, used) VALUES (?1, ?2, ?3) "
                 "ON CONFLICT(subject) DO UPDATE SET "
                 "window_start = CASE WHEN window_start + ?4 <= ?2 THEN ?2 ELSE window_start END, "
                 "used = CASE WHEN window_start + ?4 <= ?2 THEN ?3 ELSE used + ?3 END "
                 "WHERE window_start + ?4 <= ?2 OR used + ?3 <= ?5 "
                 "RETURNING used");
    st.BindText(subject).Bind(now).Bind(amount).Bind(window).Bind(limit);
    // RETURNING gives a row only when the insert or update took place; a refused spend gives none.
    if (st.Step()) return std::nullopt;
  }
  Statement st(*c, "SELECT window_start FROM quotas WHERE subject = ?");
  st.BindText(subject);
  if (!st.Step()) return window;
  return std::max<int64_t>(1, st.Int(0) + window - now);
}

}  // namespace service
