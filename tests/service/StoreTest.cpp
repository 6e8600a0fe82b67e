// The storage's time rules, driven with explicit clock readings: login sessions, codes and
// sessions expire; a confirmed login is handed out once; quotas and the trace store's bound.
// Each case runs on SQLite and, where it is installed, on a throwaway PostgreSQL cluster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "service/PostgresCluster.h"
#include "service/Secrets.h"
#include "service/Service.h"
#include "service/ServiceOptions.h"
#include "service/SqliteStore.h"

namespace service {
namespace {

// Drives a Store through its public calls and compares the answers, with every clock reading
// passed in as an argument, so expiry is tested without sleeping. The fixture opens one store per
// case, picked by the test parameter, and removes its files afterwards; cases on PostgreSQL share
// one cluster but each get a database of their own. Times ending in ms are milliseconds, the other
// clock readings seconds. The plain tests at the end need no fixture: one upgrades a hand-made
// SQLite file, the others check how command line arguments are parsed and refused.
class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The process id keeps test processes running side by side off each other's file. Without
  // PostgreSQL, store_ stays null here and SetUp turns that into a skip.
  StoreTest() : path_(std::filesystem::temp_directory_path() / ("tavi-store-" + std::to_string(getpid()) + ".db")) {
    if (GetParam() == "sqlite") {
      store_ = Store::Open("sqlite:" + path_.string());
    } else if (service_test::PostgresCluster::Available()) {
      store_ = Store::Open(Cluster().CreateDatabase());
    }
  }
  // The store is closed before its files go, including the write-ahead log and shared memory files
  // SQLite keeps beside a database. Removing a file that does not exist is no error, so the same
  // loop serves the PostgreSQL cases.
  ~StoreTest() override {
    store_.reset();
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(path_.string() + ext);
  }
  // Skipping in SetUp keeps the test body from running, which is why the cases use store_ without
  // checking it for null.
  void SetUp() override {
    if (!store_) GTEST_SKIP() << "PostgreSQL is not installed";
  }
  // A function-local static: the cluster starts at the first call, so a run of SQLite cases alone
  // never starts one, and it lives until the process ends.
  static service_test::PostgresCluster& Cluster() {
    static service_test::PostgresCluster cluster;
    return cluster;
  }
  std::filesystem::path path_;
  std::unique_ptr<Store> store_;
};

// The parameter also becomes the end of the test's name, so it may hold only letters, digits and
// underscores. The constructor treats any value other than "sqlite" as PostgreSQL.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(StoreTest, LoginSessionsExpireAndAreHandedOutOnce) {
  // The same instant in both units: session expiry is judged in seconds, the TV's polls in
  // milliseconds.
  const int64_t t0 = 1000000, ms0 = t0 * 1000;
  const std::string id = Secrets::Sha256("session"), page = Secrets::Sha256("page");
  // One session under two hashes: id is what the TV polls and collects the login with, page is
  // what the phone's side looks up and confirms.
  store_->AddLoginSession(id, page, t0 + Service::kLoginSessionSeconds, ms0);
  int64_t account = store_->CreateAccount(t0);
  struct Step {
    int64_t at;
    // The last second still counts: a session expiring at t0 + 600 is pending at that reading and
    // unknown one second later, for both ids.
    LoginSessionState state;
  } pending[] = {{t0, LoginSessionState::Pending}, {t0 + 600, LoginSessionState::Pending},
                 {t0 + 601, LoginSessionState::Unknown}};
  for (const auto& s : pending) {
    // The last argument is the oldest poll time, in milliseconds, that still counts as a living
    // TV. Zero accepts any poll, so this case sees expiry alone.
    EXPECT_EQ(store_->GetLoginPage(page, s.at, 0), s.state) << s.at;
    EXPECT_EQ(store_->PollLoginSession(id, s.at, ms0), s.state) << s.at;
  }
  // The readings step backwards from here: after being seen as expired at t0 + 601, the session
  // must still be found at t0 + 10. Expiry is therefore judged from the time passed in, and these
  // lookups must not delete the row.
  EXPECT_FALSE(store_->ConfirmLoginSession(page, account, t0 + 601, 0)) << "too late to confirm";
  EXPECT_FALSE(store_->ConfirmLoginSession(id, account, t0 + 10, 0)) << "the TV's secret does not name the page";
  ASSERT_TRUE(store_->ConfirmLoginSession(page, account, t0 + 10, 0));
  EXPECT_FALSE(store_->ConfirmLoginSession(page, account, t0 + 11, 0)) << "confirmed once";
  EXPECT_EQ(store_->GetLoginPage(page, t0 + 12, 0), LoginSessionState::Confirmed);
  // A refused take must leave the login in place, because the TV's own id still has to collect it
  // below.
  EXPECT_EQ(store_->TakeConfirmedLoginSession(page, t0 + 13), std::nullopt) << "the page id cannot take the login";
  EXPECT_EQ(store_->PollLoginSession(page, t0 + 13, ms0), LoginSessionState::Unknown);
  EXPECT_EQ(store_->PollLoginSession(id, t0 + 13, ms0), LoginSessionState::Confirmed);
  // Taking the login ends the session: afterwards both ids read as unknown, not as confirmed.
  EXPECT_EQ(store_->TakeConfirmedLoginSession(id, t0 + 13), account);
  EXPECT_EQ(store_->TakeConfirmedLoginSession(id, t0 + 14), std::nullopt);
  EXPECT_EQ(store_->PollLoginSession(id, t0 + 15, ms0), LoginSessionState::Unknown);
  EXPECT_EQ(store_->GetLoginPage(page, t0 + 15, 0), LoginSessionState::Unknown);
  EXPECT_EQ(store_->GetLoginPage(Secrets::Sha256("other"), t0, 0), LoginSessionState::Unknown);
}

TEST_P(StoreTest, ALoginWhoseTvStoppedPollingCannotBeConfirmed) {
  // The timeout is applied by the caller: the store receives only the cutoff, which is the current
  // time minus these 15000 ms.
  const int64_t t0 = 1500000, ms0 = t0 * 1000, timeout = 15000;
  const std::string id = Secrets::Sha256("tv"), page = Secrets::Sha256("tv-page");
  store_->AddLoginSession(id, page, t0 + 600, ms0);
  int64_t account = store_->CreateAccount(t0);
  // The start counts as a poll; then the TV polls every second for ten seconds and stops.
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(store_->PollLoginSession(id, t0 + i, ms0 + i * 1000), LoginSessionState::Pending);
  // The last poll came at ms0 + 10000. At ms0 + 25000 the cutoff equals that poll and the login is
  // still pending; one millisecond later the cutoff is 10001 past ms0 and the login counts as
  // abandoned.
  struct Step {
    int64_t at_ms;
    LoginSessionState state;
  } steps[] = {{ms0 + 10000 + timeout, LoginSessionState::Pending},
               {ms0 + 10000 + timeout + 1, LoginSessionState::Abandoned}};
  for (const auto& st : steps) {
    EXPECT_EQ(store_->GetLoginPage(page, st.at_ms / 1000, st.at_ms - timeout), st.state) << st.at_ms - ms0;
  }
  // Thirty seconds in, the cutoff is ms0 + 15000, later than the last poll, while the session's
  // own expiry is still 570 seconds away. Only the TV's silence can cause the refusals.
  const int64_t late = ms0 + 30000;
  EXPECT_FALSE(store_->ConfirmLoginSession(page, account, late / 1000, late - timeout));
  EXPECT_EQ(store_->ConfirmLoginSessionWithNewAccount(page, Secrets::Sha256("cookie"), late / 1000, late - timeout),
            std::nullopt);
  // The refused confirmation must not have tied the cookie to an account either.
  EXPECT_EQ(store_->PhoneAccount(Secrets::Sha256("cookie")), std::nullopt);
  EXPECT_EQ(store_->PollLoginSession(id, late / 1000, late), LoginSessionState::Pending) << "not confirmed";
}

TEST_P(StoreTest, SessionsDieAfterThirtyDaysUnused) {
  const int64_t t0 = 2000000, day = 24 * 3600, idle = Service::kSessionIdleSeconds;
  int64_t account = store_->CreateAccount(t0);
  const std::string used = Secrets::Sha256("used"), idle_token = Secrets::Sha256("idle");
  store_->AddSession(account, used, t0);
  store_->AddSession(account, idle_token, t0);
  // Using a session every 20 days keeps it alive well past 30 days.
  for (int64_t at : {t0 + 20 * day, t0 + 40 * day, t0 + 60 * day}) {
    // Each successful lookup also renews the session. At day 40 it was last used on day 20, so it
    // has been idle for 20 days; counted from its creation it would already be dead.
    EXPECT_EQ(store_->SessionAccount(used, at, idle), account) << at;
  }
  // Exactly 30 days idle is still accepted, and this lookup renews the session to day 30. Its new
  // limit is day 60, so the next check, one second past that, fails.
  EXPECT_EQ(store_->SessionAccount(idle_token, t0 + 30 * day, idle), account);
  EXPECT_EQ(store_->SessionAccount(idle_token, t0 + 60 * day + 1, idle), std::nullopt);
  // Last renewed on day 60, so day 91 is 31 days idle.
  EXPECT_EQ(store_->SessionAccount(used, t0 + 91 * day, idle), std::nullopt);
}

TEST_P(StoreTest, CodesWorkOnceWithinTenMinutes) {
  const int64_t t0 = 3000000;
  int64_t account = store_->CreateAccount(t0);
  const std::string fresh = Secrets::Sha256("fresh"), stale = Secrets::Sha256("stale");
  store_->AddCode(fresh, account, t0 + Service::kCodeSeconds);
  store_->AddCode(stale, account, t0 + Service::kCodeSeconds);
  // Taking a code uses it up: the second attempt carries the same clock reading, so it fails
  // because the code is gone and not because it is late.
  EXPECT_EQ(store_->TakeCode(fresh, t0 + 599), account);
  EXPECT_EQ(store_->TakeCode(fresh, t0 + 599), std::nullopt);
  // This code was never tried before, so only its age can refuse it.
  EXPECT_EQ(store_->TakeCode(stale, t0 + 601), std::nullopt);
}

TEST_P(StoreTest, CredentialsMatchOnlyTheirAccount) {
  int64_t a = store_->CreateAccount(1), b = store_->CreateAccount(1);
  store_->AddCredential(a, Secrets::Sha256("ta1"), 1);
  store_->AddCredential(a, Secrets::Sha256("ta2"), 1);
  store_->AddCredential(b, Secrets::Sha256("tb"), 1);
  // An account may hold several credentials at once, and a token that is valid for one account
  // must not open another.
  struct Case {
    int64_t account;
    const char* token;
    bool ok;
  } cases[] = {{a, "ta1", true}, {a, "ta2", true}, {b, "tb", true}, {a, "tb", false}, {b, "ta1", false}, {a, "", false}};
  for (const auto& c : cases) EXPECT_EQ(store_->CheckCredential(c.account, Secrets::Sha256(c.token)), c.ok) << c.token;
}

TEST_P(StoreTest, NewAccountsAreMadeOnlyWithTheirConfirmation) {
  const int64_t t0 = 4000000;
  const std::string live = Secrets::Sha256("live"), page = Secrets::Sha256("live-page"), gone = Secrets::Sha256("gone");
  store_->AddLoginSession(live, page, t0 + 600, t0 * 1000);
  auto account = store_->ConfirmLoginSessionWithNewAccount(page, Secrets::Sha256("cookie-1"), t0, 0);
  ASSERT_TRUE(account);
  // The confirmation creates the account and ties the phone's cookie to it in one call, so the
  // cookie finds the account straight away.
  EXPECT_EQ(store_->PhoneAccount(Secrets::Sha256("cookie-1")), account);
  EXPECT_EQ(store_->GetLoginPage(page, t0, 0), LoginSessionState::Confirmed);
  // A session that is unknown (or already confirmed) leaves neither an account nor a phone.
  EXPECT_EQ(store_->ConfirmLoginSessionWithNewAccount(gone, Secrets::Sha256("cookie-2"), t0, 0), std::nullopt);
  EXPECT_EQ(store_->ConfirmLoginSessionWithNewAccount(page, Secrets::Sha256("cookie-3"), t0, 0), std::nullopt);
  EXPECT_EQ(store_->PhoneAccount(Secrets::Sha256("cookie-2")), std::nullopt);
  EXPECT_EQ(store_->PhoneAccount(Secrets::Sha256("cookie-3")), std::nullopt);
  // An account left behind by a refused call would take the next id, so that id is the one probed.
  EXPECT_FALSE(store_->AccountExists(*account + 1)) << "the refused confirmations made no account";
}

TEST_P(StoreTest, QuotasCountWithinTheirWindow) {
  const int64_t t0 = 5000000;
  struct Step {
    int64_t at;
    int64_t amount;
    // The limit is 3 per 60 seconds, in a window that opens with the first spending. 2 and 1 fill
    // it, so t0 + 20 must wait 40 seconds for t0 + 60, where a full 3 fits again. A sliding window
    // would still count the 1 from t0 + 10 there. Refused amounts are not charged. An amount of 4
    // can never fit and is told to wait a whole window.
    std::optional<int64_t> wait;  // nothing: allowed
  } steps[] = {
      {t0, 2, std::nullopt}, {t0 + 10, 1, std::nullopt}, {t0 + 20, 1, 40}, {t0 + 59, 1, 1},
      {t0 + 60, 3, std::nullopt}, {t0 + 61, 1, 59}, {t0 + 200, 4, 60},  // more than the limit at once
  };
  for (const auto& s : steps) EXPECT_EQ(store_->SpendQuota("subject", s.at, 60, s.amount, 3), s.wait) << s.at;
  EXPECT_EQ(store_->SpendQuota("other", t0 + 20, 60, 3, 3), std::nullopt) << "subjects count apart";
}

TEST_P(StoreTest, TheTraceStoreDropsItsOldestBatchesToKeepItsSize) {
  TraceBatchRow batch;
  batch.device_id = "dev";
  batch.traces.push_back({"2024-05-01T08:00:00Z", 0, -1, -1, "batch-0", std::string(900, 'm'), ""});
  // Measured with the tag "batch-0". The loop's tags have the same length, so each batch weighs
  // exactly this much and the bound below is exactly three batches.
  const int64_t each = batch.Bytes();
  for (int i = 0; i < 5; ++i) {
    batch.traces[0].tags = "batch-" + std::to_string(i);
    // Batches 0 to 2 fill the bound exactly, which is allowed; batch 3 then pushes out batch 0,
    // and batch 4 pushes out batch 1.
    store_->AddTraceBatch(batch, 100 + i, 3 * each);
  }
  TraceStats stats = store_->GetTraceStats();
  EXPECT_EQ(stats.batches, 3);
  EXPECT_EQ(stats.bytes, 3 * each);
  EXPECT_EQ(stats.dropped_batches, 2);
  auto kept = store_->LastTraces(10);
  // Has to stop the test on failure, since front() and back() on an empty vector are undefined.
  ASSERT_EQ(kept.size(), 3u);
  // LastTraces returns the records oldest first, so the survivors run from batch 2 to batch 4.
  EXPECT_EQ(kept.front().record.tags, "batch-2");
  EXPECT_EQ(kept.back().record.tags, "batch-4");
  EXPECT_EQ(kept.back().record.msg, std::string(900, 'm'));
}

// A report reads its own kinds of record, newest first up to the bound it asks for, and no
// message longer than a TV writes: however much a learner uploaded, a report stays small.
TEST_P(StoreTest, AReportReadsABoundedShareOfItsLearnersTraces) {
  TraceBatchRow batch;
  batch.proven_account = 7;
  // One byte over the longest message a report reads.
  const std::string big(Store::kReportMaxMessageBytes + 1, 'm');
  const std::vector<std::pair<std::string, std::string>> records = {
      {"study_progress", "a"}, {"page_reading", "b"}, {"other", "c"}, {"speak_word", "d"},
      {"study_progress", big}, {"page_reading", "e"}, {"speak_word", "f"}};
  for (const auto& [tags, msg] : records) batch.traces.push_back({"2024-05-01T08:00:00Z", 0, 0, 7, tags, msg, ""});
  store_->AddTraceBatch(batch, 100, int64_t{1} << 30);
  // Joins the messages in the order returned, so a single string shows both which records were
  // read and how they were sorted.
  auto msgs = [&](int64_t max_records) {
    std::string out;
    for (const auto& r : store_->AccountTraces(7, 0, max_records)) out += r.msg;
    return out;
  };
  // Missing are "c", whose tag no report reads, and the oversized message.
  EXPECT_EQ(msgs(100), "abdef");
  // The oversized record lies between "d" and "e" and must not use up one of the three places, or
  // the answer would be "ef".
  EXPECT_EQ(msgs(3), "def") << "the newest, oldest first";
}

// Uploads from many connections at once (on PostgreSQL each counts in a row of its own): every
// batch is counted once, and the bound holds once they are done.
TEST_P(StoreTest, ConcurrentUploadsAreCountedExactlyAndTheBoundHolds) {
  TraceBatchRow batch;
  batch.device_id = "dev";
  batch.traces.push_back({"2024-05-01T08:00:00Z", 0, -1, -1, "t", std::string(200, 'm'), ""});
  const int64_t each = batch.Bytes();
  constexpr int kThreads = 8, kBatches = 40;
  // The first bound is out of reach, so that round tests counting alone. The second holds 50
  // batches, so the threads also compete in dropping old ones.
  for (int64_t bound : {int64_t{1} << 40, 50 * each}) {
    // The second round starts with the rows of the first still stored, so the counts are compared
    // with this snapshot and not with zero.
    TraceStats before = store_->GetTraceStats();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // Capturing by reference is sound because the threads only read batch and bound, and are
      // joined before either goes out of scope.
      threads.emplace_back([&] {
        for (int i = 0; i < kBatches; ++i) store_->AddTraceBatch(batch, 100, bound);
      });
    }
    for (auto& t : threads) t.join();
    TraceStats after = store_->GetTraceStats();
    const int64_t added = kThreads * kBatches;
    // A dropped batch moves from one count to the other, so the sum grows by exactly 8 * 40 = 320
    // however many were dropped.
    EXPECT_EQ(after.batches + after.dropped_batches, before.batches + before.dropped_batches + added) << bound;
    EXPECT_EQ(after.bytes, after.batches * each) << bound;
    // Each batch holds one record, so rows and batches must agree; the limit passed is far above
    // the number of rows ever stored here.
    EXPECT_EQ(static_cast<int64_t>(store_->LastTraces(100000).size()), after.batches) << "the figures match the rows";
    // Batches committing side by side may each miss the others' bytes for a moment; the next
    // upload drops for them.
    store_->AddTraceBatch(batch, 101, bound);
    EXPECT_LE(store_->GetTraceStats().bytes, bound) << bound;
  }
}

TEST_P(StoreTest, ValuesAreKeptByteForByte) {
  int64_t account = store_->CreateAccount(1);
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and hold just "a".
  const std::string odd("a\0b\xff\n\"", 6);  // a NUL, a byte that is no UTF-8, a line feed
  store_->SetValue(account, odd, odd);
  EXPECT_EQ(store_->GetValue(account, odd), odd);
  store_->SetValue(account, odd, "second");
  EXPECT_EQ(store_->GetValue(account, odd), "second");
  // "a" is the odd key up to its NUL. Finding a value here would mean keys are cut off at that
  // byte.
  EXPECT_EQ(store_->GetValue(account, "a"), std::nullopt);
}

TEST_P(StoreTest, PooledConnectionsSurviveADatabaseRestart) {
  if (GetParam() != "postgresql") GTEST_SKIP() << "a server restart is a PostgreSQL matter";
  int64_t account = store_->CreateAccount(1);
  store_->SetValue(account, "k", "before");
  // This restarts the cluster all PostgreSQL cases share. Cases run one after another and each
  // closes its store, so only this case's connections are cut.
  Cluster().Restart();
  // The pooled connection is dead now: it is opened again, once, and the call goes through.
  EXPECT_EQ(store_->GetValue(account, "k"), "before");
  store_->SetValue(account, "k", "after");
  EXPECT_EQ(store_->GetValue(account, "k"), "after");
  TraceBatchRow batch;
  batch.traces.push_back({"t", 0, -1, -1, "x", "", ""});
  // The calls above have opened a working connection again, so a second restart is needed to give
  // the transaction a dead one.
  Cluster().Restart();
  store_->AddTraceBatch(batch, 1, 1 << 20);  // a transaction's BEGIN meets the dead connection
  // Exactly one: repeating the transaction must not store the batch twice.
  EXPECT_EQ(store_->GetTraceStats().batches, 1);
}

// A database written by the service before its schema had versions: the same tables without the
// trace store's sizes and the quotas. It is upgraded in place and keeps its data.
TEST(SqliteStoreUpgradeTest, AnUnversionedDatabaseIsUpgradedInPlace) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("tavi-old-" + std::to_string(getpid()) + ".db")).string();
  // The login session's expiry lies far in the future, so when it is missing after the upgrade,
  // the upgrade removed it and not the clock.
  const std::string old_schema = R"sql(
CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, created INTEGER NOT NULL);
CREATE TABLE credentials (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), created INTEGER NOT NULL);
CREATE INDEX credentials_account ON credentials(account_id);
CREATE TABLE sessions (token_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), last_used INTEGER NOT NULL);
CREATE TABLE login_sessions (id_hash BLOB PRIMARY KEY, expires INTEGER NOT NULL, account_id INTEGER);
CREATE TABLE phones (cookie_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), created INTEGER NOT NULL);
CREATE TABLE codes (code_hash BLOB PRIMARY KEY, account_id INTEGER NOT NULL REFERENCES accounts(id), expires INTEGER NOT NULL);
CREATE TABLE key_data (account_id INTEGER NOT NULL REFERENCES accounts(id), key TEXT NOT NULL, value TEXT NOT NULL, PRIMARY KEY (account_id, key));
CREATE TABLE trace_batches (id INTEGER PRIMARY KEY AUTOINCREMENT, received INTEGER NOT NULL, device_id TEXT NOT NULL, device_info TEXT NOT NULL, app_info TEXT NOT NULL);
CREATE TABLE trace_records (id INTEGER PRIMARY KEY AUTOINCREMENT, batch_id INTEGER NOT NULL REFERENCES trace_batches(id), create_time TEXT NOT NULL, trace_type INTEGER NOT NULL, user_type INTEGER NOT NULL, user_id INTEGER NOT NULL, tags TEXT NOT NULL, msg TEXT NOT NULL, att TEXT NOT NULL);
INSERT INTO accounts(created) VALUES (1);
INSERT INTO login_sessions VALUES (x'01', 9999999999, NULL);
INSERT INTO key_data VALUES (1, 'now_day', '7');
INSERT INTO trace_batches(received, device_id, device_info, app_info) VALUES (5, 'dev', 'info', 'app');
INSERT INTO trace_records(batch_id, create_time, trace_type, user_type, user_id, tags, msg, att)
  VALUES (1, '2024-05-01T08:00:00Z', 0, -1, -1, 'app_start', '', '');
)sql";
  // A file left by a run that ended early would make the CREATE TABLE statements fail.
  std::filesystem::remove(path);
  {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // script before the shell reads it.
    std::ofstream(path + ".sql") << old_schema;
  }
  // Building the file with the command line tool keeps SqliteStore, and thus its current schema,
  // out of the old database.
  ASSERT_EQ(std::system(("sqlite3 '" + path + "' < '" + path + ".sql'").c_str()), 0) << "needs the sqlite3 command";
  {
    SqliteStore store(path);
    EXPECT_EQ(store.GetValue(1, "now_day"), "7");
    // Mirrors the inserted batch field by field, so that Bytes() gives the size the upgrade has to
    // work out for the old row.
    TraceBatchRow old;
    old.device_id = "dev";
    old.device_info = "info";
    old.app_info = "app";
    old.traces.push_back({"2024-05-01T08:00:00Z", 0, -1, -1, "app_start", "", ""});
    TraceStats stats = store.GetTraceStats();
    EXPECT_EQ(stats.batches, 1);
    EXPECT_EQ(stats.bytes, old.Bytes()) << "the old batch's size is counted";
    // The new parts work: quotas, and the bound drops the old batch first.
    EXPECT_EQ(store.SpendQuota("s", 10, 60, 1, 1), std::nullopt);
    // The bound has room for exactly one such batch, so adding the second must drop the one from
    // the old file.
    store.AddTraceBatch(old, 6, old.Bytes());
    EXPECT_EQ(store.GetTraceStats().dropped_batches, 1);
    ASSERT_EQ(store.LastTraces(10).size(), 1u);
    // The old batch was received at 5 and the new one at 6, so this tells which of the two equal
    // batches survived.
    EXPECT_EQ(store.LastTraces(10)[0].received, 6);
    // A login in progress had no page of its own and is gone; new ones have both ids.
    EXPECT_EQ(store.PollLoginSession(std::string("\x01", 1), 10, 10000), LoginSessionState::Unknown);
    store.AddLoginSession("tv", "page", 1000, 10000);
    EXPECT_EQ(store.GetLoginPage("page", 10, 0), LoginSessionState::Pending);
  }
  // Opening the upgraded file again changes nothing.
  {
    // The first store has been closed by the end of its scope. The count must stay at 1: running
    // the upgrade again must not count the batch twice.
    SqliteStore again(path);
    EXPECT_EQ(again.GetTraceStats().batches, 1);
  }
  for (const char* ext : {"", "-wal", "-shm", ".sql"}) std::filesystem::remove(path + ext);
}

TEST(ServiceOptionsTest, ParsesAndRefusesArguments) {
  auto o = ServiceOptions::Parse({"--data-dir", "/d", "--port", "0", "--fault-rate", "0.25", "--cut-after", "10",
                                  "--latest-version", "1.0.5", "--body-budget", "1000", "--login-poll-timeout", "2500"});
  EXPECT_EQ(o.body_budget, 1000);
  EXPECT_EQ(o.login_poll_timeout_ms, 2500);
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d"}).body_budget, 64 << 20);
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d"}).login_poll_timeout_ms, 15000);
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d"}).requests_per_connection, 1000);
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d", "--requests-per-connection", "5"}).requests_per_connection, 5);
  EXPECT_EQ(o.port, 0);
  // Not given as an argument: the content directory is derived from the data directory.
  EXPECT_EQ(o.content_dir, "/d/content");
  EXPECT_DOUBLE_EQ(o.fault_rate, 0.25);
  EXPECT_EQ(o.cut_after, 10);
  EXPECT_NE(o.notice_text.find("1.0.5"), std::string::npos);
  // Without --host the service listens on loopback only; naming another address makes it listen on
  // all interfaces, not just on that one.
  EXPECT_EQ(o.BindAddress(), "127.0.0.1");
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d", "--host", "192.168.1.5"}).BindAddress(), "0.0.0.0");
  // The data directory is required and each option needs a value. "12x" checks that trailing
  // characters are refused, not ignored. "nan" needs care because every ordered comparison with it
  // is false: a test for below 0 or above 1 would let it through.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--data-dir"},
      {"--data-dir", "/d", "--port", "70000"},
      {"--data-dir", "/d", "--port", "12x"},
      {"--data-dir", "/d", "--fault-rate", "1.5"},
      {"--data-dir", "/d", "--fault-rate", "nan"},
      {"--data-dir", "/d", "--latency", "-1"},
      {"--data-dir", "/d", "--body-budget", "0"},
      {"--data-dir", "/d", "--login-poll-timeout", "0"},
      {"--data-dir", "/d", "--requests-per-connection", "0"},
      {"--data-dir", "/d", "--what", "1"},
  };
  for (const auto& args : bad) EXPECT_THROW(ServiceOptions::Parse(args), std::invalid_argument) << args.size();
}

TEST(ServiceOptionsTest, APublicUrlIsAnHttpsHostAndPortAndNothingElse) {
  // Each URL is paired with the bare host expected from it: no port, and no brackets around an
  // IPv6 address.
  const std::vector<std::pair<std::string, std::string>> good = {
      {"https://tv.example.org", "tv.example.org"},
      {"https://tv.example.org:8443/", "tv.example.org"},
      {"https://192.0.2.7:443", "192.0.2.7"},
      {"https://[2001:db8::1]:8443", "2001:db8::1"},
  };
  for (const auto& [url, host] : good) {
    auto o = ServiceOptions::Parse({"--data-dir", "/d", "--public-url", url});
    // A trailing slash is dropped, so appending a path that starts with one does not double it.
    EXPECT_EQ(o.public_url.back() == '/', false) << url;
    EXPECT_EQ(o.public_url.rfind("https://", 0), 0u) << url;
    EXPECT_EQ(o.PublicHost(), host) << url;
  }
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d", "--public-url", "https://a.example:8443/"}).public_url,
            "https://a.example:8443");
  // The option may be left out, and the URL is then empty.
  EXPECT_EQ(ServiceOptions::Parse({"--data-dir", "/d"}).public_url, "");
  // Issued URLs are this text and a path: anything that would change where they lead is refused.
  for (const char* bad : {"http://tv.example.org", "tv.example.org", "https://", "https://:443", "https://tv.example.org:",
                          "https://tv.example.org:0", "https://tv.example.org:70000", "https://tv.example.org:+80",
                          "https://tv.example.org/app", "https://tv.example.org?x", "https://evil@tv.example.org",
                          "https://[2001:db8::1", "https://[2001:db8::1]x", "https://tv example.org",
                          "https://tv.example.org#a", "https://tv.example.org\\x"}) {
    // Some of these slip past simple checks: number parsers often accept the sign in "+80", text
    // before an "@" is user information and not the host, and browsers read a backslash as a
    // slash.
    EXPECT_THROW(ServiceOptions::Parse({"--data-dir", "/d", "--public-url", bad}), std::invalid_argument) << bad;
  }
}

}  // namespace
}  // namespace service
