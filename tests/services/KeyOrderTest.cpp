// Writes of one key reach the service in the order they were made, and unsent values reach only
// the account that made them: against tavi-service, in this process and through the real
// tavi-cli.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"

extern char** environ;

namespace services_test {
namespace {

using platform::SettingsStore;

class KeyOrderTest : public ServicesFixture {
 protected:
  std::string OnService(const std::string& key) {
    CacheHelper::s_key_data_cache.clear();
    auto out = Run(CacheHelper::LoadData(key, 2));
    EXPECT_TRUE(out->completed) << key << ": " << out->error.value_or("");
    return out->values.empty() ? "<none>" : out->values[0];
  }
  // Logs in again with a credential kept from an earlier login (the learner's own phone).
  void LoginAs(const Credential& c) {
    CacheHelper::SaveCredential(c.account_id, c.token, std::nullopt);
    auto out = Run(CacheHelper::ReLogin());
    ASSERT_TRUE(out->completed) << out->error.value_or("");
    ASSERT_EQ(CacheHelper::GetCredential().account_id, c.account_id);
  }
};

// A save of a key whose older value is being re-sent waits for that re-send, and a re-send
// that waited behind a newer save does not follow it with the older value.
TEST_F(KeyOrderTest, ASaveAndTheResendOfItsKeyGoOutOneAtATimeNewestLast) {
  service_test::ServiceProcess svc;
  svc.Start();
  UseService(svc);
  QrLogin(svc);
  svc.Stop();
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "old"))->error.has_value());
  svc.Start();
  UseService(svc);
  // Every frame offset between the session's return (which schedules the re-send) and the new
  // save, the same frame included.
  for (int offset : {0, 1, 2, 4}) {
    SCOPED_TRACE("new save " + std::to_string(offset) + " frames after the login");
    CacheHelper::pendingWrites().Put(CacheHelper::GetCredential().account_id, "now_day", "old");
    ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
    for (int i = 0; i < offset; ++i) app_->Step(1.0 / 60);
    auto saved = Watch(CacheHelper::SaveData("now_day", "new" + std::to_string(offset)));
    PumpUntil([&] { return saved->ended() && !CacheHelper::HasPendingWrites(); });
    EXPECT_TRUE(saved->completed) << saved->error.value_or("");
    PumpFor(0.3);
    EXPECT_EQ(OnService("now_day"), "new" + std::to_string(offset));
  }
}

// One learner's unsent progress never lands in another learner's account: it waits for its own
// learner, whether another login replaced the session or a login answer with account id 0
// logged the TV out first.
TEST_F(KeyOrderTest, UnsentValuesWaitForTheirOwnAccount) {
  for (bool zero_answer_first : {false, true}) {
    SCOPED_TRACE(zero_answer_first ? "account id 0 answer first" : "another login over it");
    CacheHelper::ForgetRunState();
    SettingsStore::Instance().DeleteAll();
    service_test::ServiceProcess svc;
    svc.Start();
    UseService(svc);
    QrLogin(svc);  // learner B
    const Credential b = CacheHelper::GetCredential();
    ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "20"))->completed);
    CacheHelper::Logout();
    QrLogin(svc);  // learner A, on A's phone: a new account
    const Credential a = CacheHelper::GetCredential();
    ASSERT_NE(a.account_id, b.account_id);
    ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "5"))->completed);
    svc.Stop();
    EXPECT_TRUE(Run(CacheHelper::SaveData("now_day", "9"))->error.has_value());  // A studies offline
    EXPECT_EQ(CacheHelper::pendingWrites().Get(a.account_id, "now_day"), "9");
    svc.Start();

    if (zero_answer_first) {
      ScriptedPeer peer(svc.DataDir() + "/tls");
      peer.server().Post("/ott/v1/login", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"account_id":0,"token":"t0","session_token":"s0"})", "application/json");
      });
      PointAt(peer.Start(), svc.CaPath());
      ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
      ASSERT_FALSE(CacheHelper::s_session_token);
      // Logged out: nothing more is queued for anyone.
      ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "7"))->completed);
    }
    UseService(svc);
    LoginAs(b);
    EXPECT_EQ(Run(CacheHelper::LoadData("now_day", 1))->values, std::vector<std::string>{"20"});
    EXPECT_FALSE(CacheHelper::HasPendingWrites());
    PumpFor(0.5);
    EXPECT_EQ(OnService("now_day"), "20");
    EXPECT_EQ(CacheHelper::pendingWrites().Get(a.account_id, "now_day"), "9") << "kept for A";
    EXPECT_EQ(CountRequests(svc, "/ott/v1/set_key_data"), 2) << "B's 20 and A's 5 only";

    // A comes back: A's value goes to A.
    LoginAs(a);
    PumpUntil([] { return !CacheHelper::HasPendingWrites(); });
    EXPECT_EQ(OnService("now_day"), "9");
    LoginAs(b);
    EXPECT_EQ(OnService("now_day"), "20");

    // Logging out drops what still waits, and says so.
    CacheHelper::pendingWrites().Put(a.account_id, "study_index", "3");
    CacheHelper::Logout();
    EXPECT_TRUE(LogHas("values the service never got are dropped at logout"));
    EXPECT_TRUE(CacheHelper::pendingWrites().Items().empty());
  }
}

// A read that the service answers slowly, and a save of the key made meanwhile: the save waits
// for the read, so the read's older value does not land in the cache after the save's.
TEST_F(KeyOrderTest, ASlowReadDoesNotPutAnOlderValueBackAfterASave) {
  ScriptedPeer peer(service().DataDir() + "/tls");
  std::mutex mutex;
  std::string stored = "a";
  peer.server().Post("/ott/v1/get_key_data", [&](const httplib::Request&, httplib::Response& res) {
    std::string value;
    {
      std::lock_guard lock(mutex);
      value = stored;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.set_content(value, "text/plain");
  });
  peer.server().Post("/ott/v1/set_key_data", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    stored = req.body.find("\"data\":\"b\"") != std::string::npos ? "b" : stored;
    res.set_content("", "text/plain");
  });
  PointAt(peer.Start(), service().CaPath());
  CacheHelper::SaveCredential(5, std::string("token"), std::string("session"));
  auto read = Watch(CacheHelper::LoadData("study_index", 2));
  PumpFor(0.05);
  auto saved = Watch(CacheHelper::SaveData("study_index", "b"));
  PumpUntil([&] { return read->ended() && saved->ended(); });
  EXPECT_EQ(read->values, std::vector<std::string>{"a"});
  EXPECT_TRUE(saved->completed);
  auto again = Run(CacheHelper::LoadData("study_index", 1));
  EXPECT_EQ(again->values, std::vector<std::string>{"b"}) << "answered from the cache";
  EXPECT_EQ(SettingsStore::Instance().GetString("key_data:study_index"), "b");
}

// A caller that gives up on a save while it waits for its key does not hold the key up: the save
// is not sent, and the next one goes out once the one in flight has ended.
TEST_F(KeyOrderTest, ASaveGivenUpWhileItWaitsIsNeitherSentNorInTheWay) {
  ScriptedPeer peer(service().DataDir() + "/tls");
  std::mutex mutex;
  std::vector<std::string> bodies;
  peer.server().Post("/ott/v1/set_key_data", [&](const httplib::Request& req, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex);
    bodies.push_back(req.body);
    res.set_content("", "text/plain");
  });
  PointAt(peer.Start(), service().CaPath());
  CacheHelper::SaveCredential(5, std::string("token"), std::string("session"));
  auto first = Watch(CacheHelper::SaveData("card_old_list", "[1]"));
  PumpFor(0.05);
  auto abandoned = CacheHelper::SaveData("card_old_list", "[1,2]").Subscribe();
  abandoned.Dispose();
  auto last = Watch(CacheHelper::SaveData("card_old_list", "[1,2,3]"));
  PumpUntil([&] { return first->ended() && last->ended(); });
  EXPECT_TRUE(first->completed);
  EXPECT_TRUE(last->completed);
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find(R"("data":"[1]")"), std::string::npos) << bodies[0];
  EXPECT_NE(bodies[1].find(R"("data":"[1,2,3]")"), std::string::npos) << bodies[1];
}

// A queue stored by a build whose entries did not name their account belongs to the learner
// whose credential is stored.
TEST_F(KeyOrderTest, AnOlderQueueIsTakenForTheStoredLearner) {
  SettingsStore::Instance().SetInt(CacheHelper::kAccountIdKey, 42);
  SettingsStore::Instance().SetString(PendingKeyWrites::kStoreKey, R"([{"key":"now_day","data":"4"}])");
  CacheHelper::ForgetRunState();
  EXPECT_EQ(CacheHelper::pendingWrites().Get(42, "now_day"), "4");
  EXPECT_EQ(SettingsStore::Instance().GetString(PendingKeyWrites::kStoreKey),
            R"([{"key":"now_day","data":"4","account_id":42}])");
}

// --- through the real tavi-cli -----------------------------------------------------------------

struct CliRun {
  pid_t pid = -1;
  std::string out_path;
};

CliRun StartCli(const std::vector<std::string>& args, const std::string& out_path) {
  std::vector<std::string> argv = {TAVI_BINARY_DIR "/cli/tavi-cli"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  CliRun run{-1, out_path};
  if (posix_spawn(&run.pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The exit code (-1 when it did not run or was killed) and what it printed.
std::pair<int, std::string> Finish(const CliRun& run) {
  if (run.pid < 0) return {-1, ""};
  int status = 0;
  waitpid(run.pid, &status, 0);
  std::ifstream in(run.out_path);
  std::stringstream text;
  text << in.rdbuf();
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text.str()};
}

// The offline-then-online race: a value queued while the service was down, then a newer one set
// as soon as it is back. Twenty TVs of one learner, each on its own key, so the slow offline
// runs (the login is tried three times) overlap; the online runs go one after another.
TEST_F(KeyOrderTest, CliValueSetOnlineIsNotOvertakenByTheOneQueuedOffline) {
  constexpr int kTrials = 20;
  service_test::ServiceProcess svc;
  svc.Start();
  UseService(svc);
  QrLogin(svc);
  SettingsStore::SetInstance(nullptr);  // the TVs' programs own the store from here
  std::vector<std::string> tvs;
  for (int i = 0; i < kTrials; ++i) {
    tvs.push_back(data_dir_ + "/tv" + std::to_string(i));
    std::filesystem::create_directories(tvs.back());
    for (const auto& entry : std::filesystem::directory_iterator(data_dir_))
      if (entry.is_regular_file()) std::filesystem::copy_file(entry.path(), tvs.back() / entry.path().filename());
  }
  auto cli = [&](int tv, std::vector<std::string> args, const std::string& what) {
    args.insert(args.end(), {"--service-host", "127.0.0.1:" + std::to_string(svc.Port()), "--ca-file",
                             svc.CaPath(), "--data-dir", tvs[tv]});
    return StartCli(args, tvs[tv] + "/" + what + ".out");
  };

  auto key = [](int tv) { return "k" + std::to_string(tv); };

  svc.Stop();
  std::vector<CliRun> offline;
  for (int i = 0; i < kTrials; ++i) offline.push_back(cli(i, {"kv", "set", key(i), "old"}, "offline"));
  for (int i = 0; i < kTrials; ++i) EXPECT_EQ(Finish(offline[i]).first, 0) << "queued on tv" << i;

  svc.Start();
  for (int i = 0; i < kTrials; ++i) {
    const std::string value = "new" + std::to_string(i);
    EXPECT_EQ(Finish(cli(i, {"kv", "set", key(i), value}, "set")).first, 0) << "tv" << i;
    auto [code, printed] = Finish(cli(i, {"kv", "get", key(i)}, "get"));
    EXPECT_EQ(code, 0) << "tv" << i;
    EXPECT_EQ(printed, value + "\n") << "tv" << i;
  }

  // The service's own values, read by a TV that never queued anything.
  ReopenStore();
  CacheHelper::ForgetRunState();
  UseService(svc);
  ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
  int stale = 0;
  for (int i = 0; i < kTrials; ++i) stale += OnService(key(i)) != "new" + std::to_string(i);
  EXPECT_EQ(stale, 0) << "of " << kTrials << " trials";
}

}  // namespace
}  // namespace services_test
