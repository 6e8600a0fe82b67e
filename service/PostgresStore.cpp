/*
 * Keeps accounts, logins, phones, codes, key data, traces and quotas in PostgreSQL through libpq.
 * A store call takes a Lease on a pooled Connection, runs prepared statements through Exec and
 * reads the rows through Result; calls that must change several tables together also open a
 * Transaction. The pool is the state that calls share inside the process, guarded by its mutex.
 * Races between service instances are settled in the database, by single statements with
 * conditions or by row locks. The constructor migrates the schema before the store can be used.
 */
#include "service/PostgresStore.h"

#include <libpq-fe.h>

#include <cstdlib>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "service/Secrets.h"

namespace service {

namespace {

// Each step upgrades the schema by one version, recorded in schema_version.
const char* const kMigrations[] = {
    R"sql(
CREATE TABLE accounts (
  id BIGSERIAL PRIMARY KEY,
  created BIGINT NOT NULL);
CREATE TABLE credentials (
  token_hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  created BIGINT NOT NULL);
CREATE INDEX credentials_account ON credentials(account_id);
CREATE TABLE sessions (
  token_hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  last_used BIGINT NOT NULL);
CREATE TABLE login_sessions (
  id_hash BYTEA PRIMARY KEY,
  expires BIGINT NOT NULL,
  account_id BIGINT);
CREATE INDEX login_sessions_expires ON login_sessions(expires);
CREATE TABLE phones (
  cookie_hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  created BIGINT NOT NULL);
CREATE TABLE codes (
  code_hash BYTEA PRIMARY KEY,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  expires BIGINT NOT NULL);
CREATE TABLE key_data (
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  key BYTEA NOT NULL,
  value BYTEA NOT NULL,
  PRIMARY KEY (account_id, key));
CREATE TABLE trace_batches (
  id BIGSERIAL PRIMARY KEY,
  received BIGINT NOT NULL,
  device_id BYTEA NOT NULL,
  device_info BYTEA NOT NULL,
  app_info BYTEA NOT NULL,
  bytes BIGINT NOT NULL);
CREATE TABLE trace_records (
  id BIGSERIAL PRIMARY KEY,
  batch_id BIGINT NOT NULL REFERENCES trace_batches(id),
  create_time BYTEA NOT NULL,
  trace_type BIGINT NOT NULL,
  user_type BIGINT NOT NULL,
  user_id BIGINT NOT NULL,
  tags BYTEA NOT NULL,
  msg BYTEA NOT NULL,
  att BYTEA NOT NULL);
CREATE INDEX trace_records_batch ON trace_records(batch_id);
CREATE TABLE trace_stats (
  id INT PRIMARY KEY CHECK (id = 1),
  batches BIGINT NOT NULL,
  bytes BIGINT NOT NULL,
  dropped BIGINT NOT NULL);
INSERT INTO trace_stats(id, batches, bytes, dropped) VALUES (1, 0, 0, 0);
CREATE TABLE quotas (
  subject BYTEA PRIMARY KEY,
  window_start BIGINT NOT NULL,
  used BIGINT NOT NULL);
CREATE INDEX quotas_window ON quotas(window_start);
)sql",
    // The parent's report reads one learner's records.
    R"sql(
CREATE INDEX trace_records_user ON trace_records(user_id, batch_id);
)sql",
    // A QR login's page has an id of its own, and the TV's last poll is kept. Logins in progress
    // during the upgrade have neither and are dropped (their TVs start a new one).
    R"sql(
DELETE FROM login_sessions;
ALTER TABLE login_sessions ADD COLUMN page_hash BYTEA;
ALTER TABLE login_sessions ADD COLUMN polled_ms BIGINT NOT NULL DEFAULT 0;
CREATE UNIQUE INDEX login_sessions_page ON login_sessions(page_hash);
)sql",
    // The trace store's figures are spread over rows (one per connection, mostly) and summed when
    // read, so that uploads from many connections and instances do not queue on one row's lock.
    // The old single row stays for instances of the previous version still running during a
    // rolling upgrade.
    R"sql(
CREATE TABLE trace_counts (
  shard INT PRIMARY KEY,
  batches BIGINT NOT NULL,
  bytes BIGINT NOT NULL,
  dropped BIGINT NOT NULL);
INSERT INTO trace_counts(shard, batches, bytes, dropped) SELECT g, 0, 0, 0 FROM generate_series(0, 127) g;
UPDATE trace_counts SET batches = s.batches, bytes = s.bytes, dropped = s.dropped FROM trace_stats s WHERE shard = 0;
)sql",
    // The learner an upload's session proved (0: none; batches stored before it was kept proved
    // no one). A phone's learners after its first.
    R"sql(
ALTER TABLE trace_batches ADD COLUMN proven_account BIGINT NOT NULL DEFAULT 0;
CREATE TABLE phone_learners (
  cookie_hash BYTEA NOT NULL,
  account_id BIGINT NOT NULL REFERENCES accounts(id),
  added BIGINT NOT NULL,
  PRIMARY KEY (cookie_hash, account_id));
)sql",
};

// Any number as the key of the advisory lock that keeps two instances from migrating at once.
constexpr const char* kMigrationLock = "7461766901";

// How stale a session's last_used may get before SessionAccount writes it again, in the unit of
// `now`. With last_used 1000, a call at 4600 writes nothing and one at 4601 does. A session can
// therefore lapse up to this much sooner after its real last use than max_idle says.
constexpr int64_t kTouchSlack = 3600;
// A TV polls about once a second; noting every poll would make each one a write.
constexpr int64_t kPollNoteMs = 250;

// A bound parameter: integers as decimal text, everything else as raw bytes (binary format).
struct Param {
  // Owns the bytes that Exec points libpq at, so the parameter list must outlive the call. An
  // empty string still gives a non-null pointer and is stored as an empty value, not as NULL.
  std::string data;
  int format;
};
Param Int(int64_t v) { return {std::to_string(v), 0}; }
Param Bytes(const std::string& v) { return {v, 1}; }

// Statement names, one per SQL text, shared by all connections.
std::string StatementName(const char* sql) {
  // Keyed by the address of the text, not by its characters, so SQL passed to Exec must stay at
  // one address with the same content for the life of the process. String literals do; the buffer
  // of a temporary string would not, and a reused address would run the wrong statement.
  static std::mutex mutex;
  static std::unordered_map<const char*, int> ids;
  std::lock_guard lock(mutex);
  auto [it, fresh] = ids.emplace(sql, static_cast<int>(ids.size()));
  return "tavi_" + std::to_string(it->second);
}

// Owns one PGresult and frees it once. Results are requested in text format, which is why Int
// parses decimal digits and Bytes undoes the BYTEA escaping.
class Result {
 public:
  explicit Result(PGresult* r) : r_(r) {}
  ~Result() { PQclear(r_); }
  // The source is set to null so that only one of the two objects frees the result; PQclear
  // accepts null.
  Result(Result&& o) noexcept : r_(o.r_) { o.r_ = nullptr; }
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;

  int Rows() const { return PQntuples(r_); }
  bool IsNull(int row, int col) const { return PQgetisnull(r_, row, col); }
  // A NULL column reads as an empty string and so as 0. Where NULL has a meaning of its own, as in
  // login_sessions.account_id, ask IsNull first.
  int64_t Int(int row, int col) const { return std::strtoll(PQgetvalue(r_, row, col), nullptr, 10); }
  // A BYTEA column, sent back in text form ("\x…").
  std::string Bytes(int row, int col) const {
    // The length comes from libpq rather than from a terminator, so values with zero bytes inside
    // survive. The buffer is libpq's and has to be released with PQfreemem.
    size_t n = 0;
    unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r_, row, col)), &n);
    if (!raw) throw std::runtime_error("postgresql: cannot read a BYTEA value");
    std::string out(reinterpret_cast<char*>(raw), n);
    PQfreemem(raw);
    return out;
  }
  int64_t Affected() const {
    // PQcmdTuples gives an empty string for commands that have no row count, which is taken as 0.
    const char* n = PQcmdTuples(r_);
    return n && *n ? std::strtoll(n, nullptr, 10) : 0;
  }

 private:
  PGresult* r_;
};

}  // namespace

// One server session and what is known about it. Statement names are shared by all connections,
// but a statement exists only in the session that prepared it, so `prepared` is kept for each
// connection.
struct PostgresStore::Connection {
  PGconn* pg = nullptr;
  std::unordered_set<std::string> prepared;
  // Set by Transaction and read by Reconnect: while it is true, a lost connection becomes an
  // error, because a new session would lack the earlier statements of the transaction.
  bool in_transaction = false;
  ~Connection() { PQfinish(pg); }

  static bool Ok(PGresult* r) {
    auto status = PQresultStatus(r);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  // Frees the result when it throws, and leaves it to the caller when it returns. The message is
  // copied first, since it lives inside the result.
  void Check(PGresult* r, const char* what) {
    if (Ok(r)) return;
    std::string msg = PQresultErrorMessage(r);
    PQclear(r);
    throw std::runtime_error(std::string("postgresql ") + what + ": " + msg);
  }
  // A connection the server dropped (a restart, or a proxy cutting idle connections) is opened
  // again, once, when that is safe: outside a transaction nothing of the call is lost.
  bool Reconnect() {
    if (in_transaction || PQstatus(pg) != CONNECTION_BAD) return false;
    PQreset(pg);
    // PQreset starts a new server session, which has none of the old prepared statements or
    // settings. Keeping the names would make Exec skip the prepare step and then fail.
    prepared.clear();
    if (PQstatus(pg) != CONNECTION_OK) return false;
    PQclear(PQexec(pg, "SET client_min_messages = warning"));
    return true;
  }
  // Runs SQL with no parameters (our own text only: migrations and transaction control).
  void Plain(const char* sql) {
    // PQexec accepts several statements in one string, which the migrations need; a prepared
    // statement can hold only one.
    PGresult* r = PQexec(pg, sql);
    if (!Ok(r) && Reconnect()) {
      PQclear(r);
      r = PQexec(pg, sql);
    }
    Check(r, "exec");
    PQclear(r);
  }
  // Prepares the statement on its first use in this connection, then runs it. Parameter types are
  // left to the server to infer, so SQL where the type is unclear needs a cast such as $2::bigint.
  // An error other than a lost connection is thrown by Check.
  Result Exec(const char* sql, const std::vector<Param>& params) {
    std::string name = StatementName(sql);
    std::vector<const char*> values;
    std::vector<int> lengths, formats;
    for (const auto& p : params) {
      values.push_back(p.data.data());
      lengths.push_back(static_cast<int>(p.data.size()));
      formats.push_back(p.format);
    }
    // At most two rounds. If the connection is lost while preparing or running and can be
    // reopened, the second round finds `prepared` empty and prepares the statement again before
    // running it.
    for (int attempt = 0;; ++attempt) {
      if (!prepared.count(name)) {
        PGresult* r = PQprepare(pg, name.c_str(), sql, 0, nullptr);
        if (!Ok(r) && attempt == 0 && Reconnect()) {
          PQclear(r);
          continue;
        }
        Check(r, "prepare");
        PQclear(r);
        prepared.insert(name);
      }
      PGresult* r = PQexecPrepared(pg, name.c_str(), static_cast<int>(params.size()), values.data(), lengths.data(),
                                   formats.data(), 0);
      if (!Ok(r) && attempt == 0 && Reconnect()) {
        PQclear(r);
        continue;
      }
      Check(r, "query");
      return Result(r);
    }
  }
};

// A pooled connection for one store call. A connection that broke, or was left inside a
// transaction, is not given back.
class PostgresStore::Lease {
 public:
  explicit Lease(PostgresStore& store) : store_(store) {
    {
      std::lock_guard lock(store.pool_mutex_);
      if (!store.free_.empty()) {
        conn_ = std::move(store.free_.back());
        store.free_.pop_back();
      }
    }
    // Connecting can be slow, so it happens after the pool lock is released and other calls are
    // not held up. There is no upper limit here: as many connections are opened as there are calls
    // running at once.
    if (!conn_) conn_ = store.OpenConnection();
  }
  ~Lease() {
    // Transaction objects are declared after the Lease and so destroyed before it, which means a
    // rollback has already run when the state is tested. A connection that fails the test stays in
    // conn_ and is closed with it.
    if (PQstatus(conn_->pg) != CONNECTION_OK || PQtransactionStatus(conn_->pg) != PQTRANS_IDLE) return;
    std::lock_guard lock(store_.pool_mutex_);
    store_.free_.push_back(std::move(conn_));
  }
  Connection& operator*() { return *conn_; }
  Connection* operator->() { return conn_.get(); }

 private:
  PostgresStore& store_;
  std::unique_ptr<Connection> conn_;
};

// Rolls back unless Commit was reached, so an early return or an exception undoes the whole call.
// It holds a reference to the connection and must not outlive the Lease it came from.
class PostgresStore::Transaction {
 public:
  explicit Transaction(Connection& c) : c_(c) {
    // BEGIN runs before the flag is set, so a pooled connection that went dead while idle can
    // still be reopened here.
    c_.Plain("BEGIN");
    c_.in_transaction = true;
  }
  ~Transaction() {
    if (!done_) {
      // Uses PQexec directly because Plain throws on failure, which a destructor must not do. The
      // result of the rollback is ignored.
      PGresult* r = PQexec(c_.pg, "ROLLBACK");
      PQclear(r);
    }
    c_.in_transaction = false;
  }
  void Commit() {
    // The flag is still set during COMMIT, so if the connection drops here the call throws instead
    // of sending COMMIT to a new session that has no transaction. Should it throw, done_ stays
    // false and the destructor tries a rollback.
    c_.Plain("COMMIT");
    done_ = true;
  }

 private:
  Connection& c_;
  bool done_ = false;
};

// Connects at once, so a bad URL or a failed migration is reported when the store is built and not
// at the first call. The connection used for migrating becomes the first in the pool.
PostgresStore::PostgresStore(std::string url) : url_(std::move(url)) {
  auto c = OpenConnection();
  Migrate(*c);
  free_.push_back(std::move(c));
}

// Defined here because the pool's destruction needs the complete Connection type, which exists
// only in this source file.
PostgresStore::~PostgresStore() = default;

std::unique_ptr<PostgresStore::Connection> PostgresStore::OpenConnection() {
  auto c = std::make_unique<Connection>();
  c->pg = PQconnectdb(url_.c_str());
  // PQconnectdb returns an object even when connecting fails; throwing destroys `c`, whose
  // destructor passes it to PQfinish.
  if (PQstatus(c->pg) != CONNECTION_OK) {
    // The message may name the host and user, never the password (libpq leaves it out).
    throw std::runtime_error(std::string("cannot connect to postgresql: ") + PQerrorMessage(c->pg));
  }
  c->Plain("SET client_min_messages = warning");
  return c;
}

// Brings the schema to the newest version in a single transaction, so a failing step leaves the
// database as it was. The stored version is the number of steps already applied: at version 3 with
// five steps, entries 3 and 4 run. Steps must therefore keep their positions, and new ones go at
// the end.
void PostgresStore::Migrate(Connection& c) {
  Transaction tx(c);
  // Taken before the version is read. A second instance waits here until the first commits, then
  // reads the new version and finds nothing left to do. The lock belongs to the transaction and
  // goes away with it.
  c.Plain((std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")").c_str());
  c.Plain("CREATE TABLE IF NOT EXISTS schema_version (version INT NOT NULL)");
  int64_t version = 0;
  {
    Result r = c.Exec("SELECT version FROM schema_version", {});
    if (r.Rows() == 0) {
      c.Exec("INSERT INTO schema_version(version) VALUES (0)", {});
    } else {
      version = r.Int(0, 0);
    }
  }
  const int64_t latest = static_cast<int64_t>(std::size(kMigrations));
  if (version > latest) {
    throw std::runtime_error("the database has schema version " + std::to_string(version) +
                             ", newer than this service knows (" + std::to_string(latest) + ")");
  }
  for (int64_t v = version; v < latest; ++v) c.Plain(kMigrations[v]);
  c.Exec("UPDATE schema_version SET version = $1::int", {Int(latest)});
  tx.Commit();
}

int64_t PostgresStore::CreateAccount(int64_t now) {
  Lease c(*this);
  return c->Exec("INSERT INTO accounts(created) VALUES ($1) RETURNING id", {Int(now)}).Int(0, 0);
}

bool PostgresStore::AccountExists(int64_t account_id) {
  Lease c(*this);
  return c->Exec("SELECT 1 FROM accounts WHERE id = $1", {Int(account_id)}).Rows() > 0;
}

void PostgresStore::AddCredential(int64_t account_id, const std::string& token_hash, int64_t now) {
  Lease c(*this);
  c->Exec("INSERT INTO credentials(token_hash, account_id, created) VALUES ($1, $2, $3)",
          {Bytes(token_hash), Int(account_id), Int(now)});
}

bool PostgresStore::CheckCredential(int64_t account_id, const std::string& token_hash) {
  Lease c(*this);
  // Every credential of the account, each compared in constant time (see SqliteStore).
  Result r = c->Exec("SELECT token_hash FROM credentials WHERE account_id = $1", {Int(account_id)});
  bool found = false;
  // Uses |= instead of stopping at a match, so the time taken does not show which credential
  // matched.
  for (int i = 0; i < r.Rows(); ++i) found |= Secrets::ConstantTimeEqual(r.Bytes(i, 0), token_hash);
  return found;
}

void PostgresStore::AddSession(int64_t account_id, const std::string& token_hash, int64_t now) {
  Lease c(*this);
  c->Exec("INSERT INTO sessions(token_hash, account_id, last_used) VALUES ($1, $2, $3)",
          {Bytes(token_hash), Int(account_id), Int(now)});
}

// Stores a new credential, if one is given, and the session together, so that a failure cannot
// leave one without the other. An empty credential_hash means that only a session is added.
void PostgresStore::StartSession(int64_t account_id, const std::string& credential_hash,
                                 const std::string& session_hash, int64_t now) {
  Lease c(*this);
  Transaction tx(*c);
  if (!credential_hash.empty()) {
    c->Exec("INSERT INTO credentials(token_hash, account_id, created) VALUES ($1, $2, $3)",
            {Bytes(credential_hash), Int(account_id), Int(now)});
  }
  c->Exec("INSERT INTO sessions(token_hash, account_id, last_used) VALUES ($1, $2, $3)",
          {Bytes(session_hash), Int(account_id), Int(now)});
  tx.Commit();
}

std::optional<int64_t> PostgresStore::SessionAccount(const std::string& token_hash, int64_t now, int64_t max_idle) {
  Lease c(*this);
  Result r = c->Exec("SELECT token_hash, account_id, last_used FROM sessions WHERE token_hash = $1", {Bytes(token_hash)});
  if (r.Rows() == 0 || !Secrets::ConstantTimeEqual(r.Bytes(0, 0), token_hash)) return std::nullopt;
  int64_t account = r.Int(0, 1), last_used = r.Int(0, 2);
  // An idle time of exactly max_idle still passes. A session past it is deleted on this lookup, so
  // later calls with the same token find no row.
  if (now - last_used > max_idle) {
    c->Exec("DELETE FROM sessions WHERE token_hash = $1", {Bytes(token_hash)});
    return std::nullopt;
  }
  if (now - last_used > kTouchSlack) {
    c->Exec("UPDATE sessions SET last_used = $1 WHERE token_hash = $2", {Int(now), Bytes(token_hash)});
  }
  return account;
}

void PostgresStore::AddLoginSession(const std::string& id_hash, const std::string& page_hash, int64_t expires,
                                    int64_t now_ms) {
  Lease c(*this);
  Transaction tx(*c);
  // Cleanup counts back from the new login's expiry, not from the present: with `expires` at
  // 10000, rows that expired before 6400 go. This spares logins still in progress as long as a
  // login lives no longer than 3600. The quota cleanup below works the same way, so a quota window
  // must be shorter than what it leaves.
  c->Exec("DELETE FROM login_sessions WHERE expires < $1", {Int(expires - 3600)});
  c->Exec("DELETE FROM quotas WHERE window_start < $1", {Int(expires - 2 * 86400)});
  // polled_ms starts at the creation time, so a login whose TV has not polled yet is not taken for
  // abandoned.
  c->Exec("INSERT INTO login_sessions(id_hash, page_hash, expires, account_id, polled_ms) VALUES ($1, $2, $3, NULL, $4)",
          {Bytes(id_hash), Bytes(page_hash), Int(expires), Int(now_ms)});
  tx.Commit();
}

LoginSessionState PostgresStore::PollLoginSession(const std::string& id_hash, int64_t now, int64_t now_ms) {
  Lease c(*this);
  Result r = c->Exec("SELECT expires, account_id, polled_ms FROM login_sessions WHERE id_hash = $1", {Bytes(id_hash)});
  // A login is still valid at the very moment it expires; the confirming and taking statements use
  // >= to agree with this.
  if (r.Rows() == 0 || r.Int(0, 0) < now) return LoginSessionState::Unknown;
  if (!r.IsNull(0, 1)) return LoginSessionState::Confirmed;
  // Polls closer than 250 ms to the last noted one are not written: after a note at 1000, one at
  // 1200 is skipped and one at 1250 is kept. The condition on polled_ms in the UPDATE keeps a
  // slower concurrent poll from moving the time back.
  if (now_ms - r.Int(0, 2) >= kPollNoteMs) {
    c->Exec("UPDATE login_sessions SET polled_ms = $1 WHERE id_hash = $2 AND polled_ms < $1",
            {Int(now_ms), Bytes(id_hash)});
  }
  return LoginSessionState::Pending;
}

// Looks the login up by its page id and changes nothing, so opening the page does not count as a
// poll. With polled_ms at 5000 and polled_since_ms at 6000, the answer is Abandoned.
LoginSessionState PostgresStore::GetLoginPage(const std::string& page_hash, int64_t now, int64_t polled_since_ms) {
  Lease c(*this);
  Result r =
      c->Exec("SELECT expires, account_id, polled_ms FROM login_sessions WHERE page_hash = $1", {Bytes(page_hash)});
  if (r.Rows() == 0 || r.Int(0, 0) < now) return LoginSessionState::Unknown;
  if (!r.IsNull(0, 1)) return LoginSessionState::Confirmed;
  return r.Int(0, 2) < polled_since_ms ? LoginSessionState::Abandoned : LoginSessionState::Pending;
}

bool PostgresStore::ConfirmLoginSession(const std::string& page_hash, int64_t account_id, int64_t now,
                                        int64_t polled_since_ms) {
  Lease c(*this);
  // Checks the login's state again inside the UPDATE, because it may have changed since
  // GetLoginPage was asked. Of two confirmations at once only the first finds account_id NULL; the
  // other affects no row and returns false.
  return c->Exec("UPDATE login_sessions SET account_id = $1 "
                 "WHERE page_hash = $2 AND account_id IS NULL AND expires >= $3 AND polled_ms >= $4",
                 {Int(account_id), Bytes(page_hash), Int(now), Int(polled_since_ms)})
             .Affected() == 1;
}

std::optional<int64_t> PostgresStore::ConfirmLoginSessionWithNewAccount(const std::string& page_hash,
                                                                        const std::string& cookie_hash, int64_t now,
                                                                        int64_t polled_since_ms) {
  Lease c(*this);
  Transaction tx(*c);
  int64_t account = c->Exec("INSERT INTO accounts(created) VALUES ($1) RETURNING id", {Int(now)}).Int(0, 0);
  // The phone's first learner goes into phones and later ones into phone_learners. ON CONFLICT DO
  // NOTHING reports an existing phone as zero rows; a plain key violation would abort the whole
  // transaction.
  if (c->Exec("INSERT INTO phones(cookie_hash, account_id, created) VALUES ($1, $2, $3) ON CONFLICT DO NOTHING",
              {Bytes(cookie_hash), Int(account), Int(now)})
          .Affected() == 0) {
    c->Exec("INSERT INTO phone_learners(cookie_hash, account_id, added) VALUES ($1, $2, $3)",
            {Bytes(cookie_hash), Int(account), Int(now)});
  }
  if (c->Exec("UPDATE login_sessions SET account_id = $1 "
              "WHERE page_hash = $2 AND account_id IS NULL AND expires >= $3 AND polled_ms >= $4",
              {Int(account), Bytes(page_hash), Int(now), Int(polled_since_ms)})
          .Affected() != 1) {
    return std::nullopt;  // rolled back: no account made
  }
  tx.Commit();
  return account;
}

std::optional<int64_t> PostgresStore::TakeConfirmedLoginSession(const std::string& id_hash, int64_t now) {
  Lease c(*this);
  // One statement, so that of two instances polling the same session only one gets the login.
  Result r = c->Exec(
      "DELETE FROM login_sessions WHERE id_hash = $1 AND expires >= $2 AND account_id IS NOT NULL RETURNING account_id",
      {Bytes(id_hash), Int(now)});
  if (r.Rows() == 0) return std::nullopt;
  return r.Int(0, 0);
}

std::optional<int64_t> PostgresStore::PhoneAccount(const std::string& cookie_hash) {
  Lease c(*this);
  Result r = c->Exec("SELECT cookie_hash, account_id FROM phones WHERE cookie_hash = $1", {Bytes(cookie_hash)});
  if (r.Rows() == 0 || !Secrets::ConstantTimeEqual(r.Bytes(0, 0), cookie_hash)) return std::nullopt;
  return r.Int(0, 1);
}

// Lists the first learner from phones, then the others in the order they were added. PhoneAccount
// gives its connection back before the second Lease is taken, so one call does not hold two.
std::vector<int64_t> PostgresStore::PhoneAccounts(const std::string& cookie_hash) {
  std::vector<int64_t> out;
  auto first = PhoneAccount(cookie_hash);
  if (!first) return out;
  out.push_back(*first);
  Lease c(*this);
  Result r = c->Exec("SELECT account_id FROM phone_learners WHERE cookie_hash = $1 ORDER BY added, account_id",
                     {Bytes(cookie_hash)});
  for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Int(i, 0));
  return out;
}

void PostgresStore::AddCode(const std::string& code_hash, int64_t account_id, int64_t expires) {
  Lease c(*this);
  c->Exec("INSERT INTO codes(code_hash, account_id, expires) VALUES ($1, $2, $3)",
          {Bytes(code_hash), Int(account_id), Int(expires)});
}

std::optional<int64_t> PostgresStore::TakeCode(const std::string& code_hash, int64_t now) {
  Lease c(*this);
  // Deleting and reading in one statement makes a code work once, even when two requests bring it
  // together. An expired code is used up as well, since its expiry is tested after the delete.
  Result r = c->Exec("DELETE FROM codes WHERE code_hash = $1 RETURNING code_hash, account_id, expires",
                     {Bytes(code_hash)});
  if (r.Rows() == 0 || !Secrets::ConstantTimeEqual(r.Bytes(0, 0), code_hash)) return std::nullopt;
  if (r.Int(0, 2) < now) return std::nullopt;
  return r.Int(0, 1);
}

void PostgresStore::SetValue(int64_t account_id, const std::string& key, const std::string& value) {
  Lease c(*this);
  c->Exec("INSERT INTO key_data(account_id, key, value) VALUES ($1, $2, $3) "
          "ON CONFLICT (account_id, key) DO UPDATE SET value = excluded.value",
          {Int(account_id), Bytes(key), Bytes(value)});
}

std::optional<std::string> PostgresStore::GetValue(int64_t account_id, const std::string& key) {
  Lease c(*this);
  Result r = c->Exec("SELECT value FROM key_data WHERE account_id = $1 AND key = $2", {Int(account_id), Bytes(key)});
  if (r.Rows() == 0) return std::nullopt;
  return r.Bytes(0, 0);
}

void PostgresStore::AddTraceBatch(const TraceBatchRow& batch, int64_t now, int64_t max_bytes) {
  const int64_t bytes = batch.Bytes();
  Lease c(*this);
  Transaction tx(*c);
  // 0 stands for no proven learner. Account ids come from a sequence that starts at 1, so such a
  // batch does not match a real account in AccountTraces.
  int64_t batch_id = c->Exec(
                          "INSERT INTO trace_batches(received, device_id, device_info, app_info, bytes, proven_account) "
                          "VALUES ($1, $2, $3, $4, $5, $6) RETURNING id",
                          {Int(now), Bytes(batch.device_id), Bytes(batch.device_info), Bytes(batch.app_info), Int(bytes),
                           Int(batch.proven_account.value_or(0))})
                         .Int(0, 0);
  for (const auto& r : batch.traces) {
    c->Exec("INSERT INTO trace_records(batch_id, create_time, trace_type, user_type, user_id, tags, msg, att) "
            "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
            {Int(batch_id), Bytes(r.create_time), Int(r.trace_type), Int(r.user_type), Int(r.user_id), Bytes(r.tags),
             Bytes(r.msg), Bytes(r.att)});
  }
  // This connection's own counter row, taken last so that its lock is held only to the commit.
  // The total is what has been committed plus this batch; uploads committing meanwhile may let
  // the store pass its bound by their own size until the next upload drops for them.
  c->Exec("UPDATE trace_counts SET batches = batches + 1, bytes = bytes + $1 WHERE shard = pg_backend_pid() % 128",
          {Int(bytes)});
  int64_t total = c->Exec("SELECT COALESCE(SUM(bytes), 0) FROM trace_counts", {}).Int(0, 0);
  // Drops whole batches from the oldest on: with a bound of 100 and a total of 130, batches of 20
  // and 15 go and 95 remain. The new batch is a candidate too and is dropped when it alone exceeds
  // the bound. The loop also ends when no unlocked batch is left.
  while (total > max_bytes) {
    // Concurrent uploads each drop a batch of their own rather than wait for the same one.
    Result oldest = c->Exec("SELECT id, bytes FROM trace_batches ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED", {});
    if (oldest.Rows() == 0) break;
    int64_t id = oldest.Int(0, 0), size = oldest.Int(0, 1);
    // Records go first, because their foreign key forbids deleting a batch they still refer to.
    c->Exec("DELETE FROM trace_records WHERE batch_id = $1", {Int(id)});
    c->Exec("DELETE FROM trace_batches WHERE id = $1", {Int(id)});
    // Subtracts from this connection's row, whichever row once counted the batch. A single row can
    // fall below zero; only the sum over all rows has a meaning.
    c->Exec("UPDATE trace_counts SET batches = batches - 1, bytes = bytes - $1, dropped = dropped + 1 "
            "WHERE shard = pg_backend_pid() % 128",
            {Int(size)});
    total -= size;
  }
  tx.Commit();
}

// The seven columns of a trace record in row `i`, from column `first` on.
template <class Rows>
TraceRecordRow ReadRecord(Rows& r, int i, int first) {
  TraceRecordRow t;
  t.create_time = r.Bytes(i, first);
  t.trace_type = r.Int(i, first + 1);
  t.user_type = r.Int(i, first + 2);
  t.user_id = r.Int(i, first + 3);
  t.tags = r.Bytes(i, first + 4);
  t.msg = r.Bytes(i, first + 5);
  t.att = r.Bytes(i, first + 6);
  return t;
}

std::vector<StoredTrace> PostgresStore::LastTraces(int64_t count) {
  Lease c(*this);
  Result r = c->Exec(
      "SELECT r.id, b.received, b.device_id, b.app_info, r.create_time, r.trace_type, r.user_type, "
      "r.user_id, r.tags, r.msg, r.att FROM trace_records r JOIN trace_batches b ON b.id = r.batch_id "
      "ORDER BY r.id DESC LIMIT $1",
      {Int(count)});
  std::vector<StoredTrace> out;
  // The query returns the newest records first to make LIMIT keep them; walking backwards gives
  // the caller oldest first.
  for (int i = r.Rows() - 1; i >= 0; --i) {
    StoredTrace t;
    t.id = r.Int(i, 0);
    t.received = r.Int(i, 1);
    t.device_id = r.Bytes(i, 2);
    t.app_info = r.Bytes(i, 3);
    t.record = ReadRecord(r, i, 4);
    out.push_back(std::move(t));
  }
  return out;
}

std::vector<TraceRecordRow> PostgresStore::AccountTraces(int64_t account_id, int64_t since, int64_t max_records) {
  Lease c(*this);
  // Static so that its address stays the same, as StatementName requires. The tag list is pasted
  // in as SQL text and must be a valid list of literals. Filters apply before LIMIT, so skipped
  // records do not use up max_records, and an overlong message drops its record instead of being
  // cut.
  static const std::string sql =
      "SELECT create_time, trace_type, user_type, user_id, tags, msg, att FROM ("
      "SELECT r.id, r.create_time, r.trace_type, r.user_type, r.user_id, r.tags, r.msg, r.att FROM trace_records r "
      "JOIN trace_batches b ON b.id = r.batch_id WHERE r.user_id = $1 AND b.proven_account = $1 AND b.received >= $2 "
      "AND r.tags IN (" + std::string(kReportTraceTags) + ") AND octet_length(r.msg) <= $3 "
      "ORDER BY r.id DESC LIMIT $4) AS newest ORDER BY id";
  Result r = c->Exec(sql.c_str(), {Int(account_id), Int(since), Int(kReportMaxMessageBytes), Int(max_records)});
  std::vector<TraceRecordRow> out;
  for (int i = 0; i < r.Rows(); ++i) out.push_back(ReadRecord(r, i, 0));
  return out;
}

TraceStats PostgresStore::GetTraceStats() {
  Lease c(*this);
  Result r = c->Exec(
      "SELECT COALESCE(SUM(batches), 0), COALESCE(SUM(bytes), 0), COALESCE(SUM(dropped), 0) FROM trace_counts", {});
  if (r.Rows() == 0) return {};
  return {r.Int(0, 0), r.Int(0, 1), r.Int(0, 2)};
}

// Returns nullopt when the amount was spent, otherwise the time to wait. With limit 10, window 60,
// a start of 100 and 8 used, spending 3 at 130 is refused with 100 + 60 - 130 = 30; at 160 a new
// window starts with 3 used. A refused request adds nothing to the count.
std::optional<int64_t> PostgresStore::SpendQuota(const std::string& subject, int64_t now, int64_t window,
                                                 int64_t amount, int64_t limit) {
  // The insert for a new subject has no limit check of its own, so an amount that can never fit is
  // turned away before it.
  if (amount > limit) return window;
  Lease c(*this);
  // Test and update are one statement, so concurrent spenders take turns on the row and cannot
  // together pass the limit. When the WHERE fails, no row is changed or returned.
  Result r = c->Exec(
      "INSERT INTO quotas AS q (subject, window_start, used) VALUES ($1, $2::bigint, $3::bigint) "
      "ON CONFLICT (subject) DO UPDATE SET "
      "window_start = CASE WHEN q.window_start + $4::bigint <= $2::bigint THEN $2::bigint ELSE q.window_start END, "
      "used = CASE WHEN q.window_start + $4::bigint <= $2::bigint THEN $3::bigint ELSE q.used + $3::bigint END "
      "WHERE q.window_start + $4::bigint <= $2::bigint OR q.used + $3::bigint <= $5::bigint "
      "RETURNING used",
      {Bytes(subject), Int(now), Int(amount), Int(window), Int(limit)});
  if (r.Rows() > 0) return std::nullopt;
  Result w = c->Exec("SELECT window_start FROM quotas WHERE subject = $1", {Bytes(subject)});
  // The row may be gone by now, for example through the cleanup in AddLoginSession; the full
  // window is then the answer. The window may also have moved or ended, hence the minimum of 1
  // below.
  if (w.Rows() == 0) return window;
  return std::max<int64_t>(1, w.Int(0, 0) + window - now);
}

}  // namespace service
