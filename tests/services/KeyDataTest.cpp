// The cloud key-value store: local copies, the 600-second cache and its modes, and unsent saves
// that wait for the service instead of being lost (also those a run that ends cannot wait for).
#include <gtest/gtest.h>

#include <csignal>

#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

using platform::SettingsStore;

class KeyDataTest : public ServicesFixture {
 protected:
  std::string Load(const std::string& key, int mode) {
    auto out = Run(CacheHelper::LoadData(key, mode));
    EXPECT_TRUE(out->completed) << out->error.value_or("");
    return out->values.empty() ? "<none>" : out->values[0];
  }
  int Requests(const std::string& path) {
    PumpFor(0.15);
    return CountRequests(service(), path);
  }
  static constexpr const char* kGet = "/ott/v1/get_key_data";
  static constexpr const char* kSet = "/ott/v1/set_key_data";
};

TEST_F(KeyDataTest, LoggedOutUsesOnlyLocalCopies) {
  int before = Requests(kSet) + Requests(kGet);
  auto saved = Watch(CacheHelper::SaveData("now_day", "3"));
  EXPECT_TRUE(saved->completed);
  EXPECT_EQ(Load("now_day", 1), "3");
  EXPECT_EQ(Load("never_saved", 1), "");
  EXPECT_EQ(Requests(kSet) + Requests(kGet), before);
  EXPECT_TRUE(CacheHelper::s_key_data_cache.empty());
}

TEST_F(KeyDataTest, FirstLoadAnsweredEmptyGivesTheLocalCopy) {
  SettingsStore::Instance().SetString("key_data:first_day", "2024-01-01");
  QrLogin(service());
  int before = Requests(kGet);
  EXPECT_EQ(Load("first_day", 1), "2024-01-01");
  EXPECT_EQ(Load("study_index", 1), "");
  EXPECT_EQ(Requests(kGet), before + 2);
  EXPECT_TRUE(LogHas("LoadData: 204, "));
}

// The copies made while nobody was logged in are read by the learner who logs in next, as ever;
// that learner's copies are not read by the next one, neither when the service has nothing of
// hers nor as the fall-back of a read that failed, and they are gone from the device.
TEST_F(KeyDataTest, ALearnersCopiesAreNotTheNextLearners) {
  ASSERT_TRUE(Run(CacheHelper::SaveData("first_day", "2024-01-01"))->completed);
  QrLogin(service());  // A
  EXPECT_EQ(Load("first_day", 1), "2024-01-01");
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "5"))->completed);
  QrLogin(service());  // B, on another phone
  EXPECT_EQ(Load("now_day", 1), "");
  EXPECT_EQ(Load("first_day", 1), "");
  EXPECT_EQ(CacheHelper::LocalCopy("now_day"), "");
  EXPECT_FALSE(SettingsStore::Instance().HasKey("key_data:now_day"));
  // B's own copies are B's.
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "1"))->completed);
  CacheHelper::s_session_token.reset();  // offline with B's credential
  EXPECT_EQ(Load("now_day", 1), "1");
}

TEST_F(KeyDataTest, CacheModesAndAges) {
  QrLogin(service());
  Run(CacheHelper::SaveData("now_day", "8"));
  CacheHelper::s_key_data_cache.clear();
  SettingsStore::Instance().SetString("key_data:now_day", "local");

  // Mode 0, not cached: the empty string at once even with a local copy; fetched behind.
  int before = Requests(kGet);
  auto first = Watch(CacheHelper::LoadData("now_day", 0));
  ASSERT_TRUE(first->completed);
  EXPECT_EQ(first->values, std::vector<std::string>{""});
  PumpUntil([] { return CacheHelper::s_key_data_cache.count("now_day") > 0; });
  EXPECT_EQ(Requests(kGet), before + 1);
  EXPECT_EQ(SettingsStore::Instance().GetString("key_data:now_day"), "8");

  struct Step {
    double age;
    int mode;
    bool waits;
    int new_requests;
  };
  const Step steps[] = {{0, 0, false, 0}, {600, 1, false, 0}, {601, 1, false, 1}, {0, 2, true, 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE("mode " + std::to_string(s.mode) + " age " + std::to_string(s.age));
    clock_->Set(CacheHelper::s_key_data_cache["now_day"].expire + s.age);
    int n = Requests(kGet);
    auto out = Watch(CacheHelper::LoadData("now_day", s.mode));
    EXPECT_EQ(out->completed, !s.waits);
    PumpUntil([&] { return out->ended(); });
    EXPECT_EQ(out->values, std::vector<std::string>{"8"});
    EXPECT_EQ(Requests(kGet) - n, s.new_requests);
  }
}

TEST_F(KeyDataTest, RefusedLoadFailsWhenWaitedFor) {
  QrLogin(service());
  CacheHelper::s_session_token = "not-a-session";
  auto out = Run(CacheHelper::LoadData("now_day", 1));
  EXPECT_EQ(out->error, "LoadData");
  EXPECT_TRUE(LogHas("LoadData: 401, "));
}

TEST_F(KeyDataTest, AcceptedLoadStatusesOfAScriptedPeer) {
  ScriptedPeer peer(service().DataDir() + "/tls");
  peer.server().Post("/ott/v1/get_key_data", [](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("\"k202\"") != std::string::npos) res.status = 202, res.set_content("from-202", "text/plain");
    else res.status = 404, res.set_content("gone", "text/plain");
  });
  PointAt(peer.Start(), service().CaPath());
  CacheHelper::s_session_token = "any";
  EXPECT_EQ(Load("k202", 1), "from-202");
  EXPECT_EQ(SettingsStore::Instance().GetString("key_data:k202"), "from-202");
  auto refused = Run(CacheHelper::LoadData("k404", 1));
  EXPECT_EQ(refused->error, "LoadData");
}

TEST_F(KeyDataTest, AfterLogoutEveryKeyReadsEmpty) {
  QrLogin(service());
  Run(CacheHelper::SaveData("now_day", "5"));
  Run(CacheHelper::SaveData("card_old_list", "[1,2]"));
  CacheHelper::Logout();
  for (const char* key : {"now_day", "card_old_list", "study_index"}) EXPECT_EQ(Load(key, 1), "") << key;
}

// A save the service never got keeps its value locally and as a pending write, is answered by
// reads, and is sent again once the service answers — also after a restart of both programs.
TEST_F(KeyDataTest, FailedSavesWaitAndAreSentAgainAfterARestart) {
  service_test::ServiceProcess svc;
  svc.Start();
  UseService(svc);
  QrLogin(svc);
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "5"))->completed);
  EXPECT_EQ(Load("now_day", 1), "5");

  svc.Stop();  // the network drops
  for (auto [key, value] : {std::pair{"now_day", "6"}, {"card_old_list", "[1,2]"}, {"now_day", "7"}}) {
    auto out = Run(CacheHelper::SaveData(key, value));
    EXPECT_TRUE(out->error.has_value()) << key;
  }
  // The latest value of a key wins and takes its place at the end of the queue.
  EXPECT_EQ(SettingsStore::Instance().GetString(PendingKeyWrites::kStoreKey),
            R"([{"key":"card_old_list","data":"[1,2]","account_id":1},{"key":"now_day","data":"7","account_id":1}])");
  EXPECT_EQ(SettingsStore::Instance().GetString("key_data:now_day"), "7");
  EXPECT_EQ(Load("now_day", 1), "7");
  EXPECT_EQ(Load("now_day", 2), "7");

  // Both programs restart.
  CacheHelper::ForgetRunState();
  ReopenStore();
  svc.Start();
  UseService(svc);
  EXPECT_EQ(Load("now_day", 1), "7") << "logged out, the local copy answers";
  ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
  PumpUntil([] { return CacheHelper::pendingWrites().Items().empty(); });
  EXPECT_FALSE(SettingsStore::Instance().HasKey(PendingKeyWrites::kStoreKey));
  CacheHelper::s_key_data_cache.clear();
  EXPECT_EQ(Load("now_day", 2), "7");
  EXPECT_EQ(Load("card_old_list", 2), "[1,2]");
}

TEST_F(KeyDataTest, ProgressOfAnOfflineStartReachesTheServiceAtTheNextOnlineStart) {
  service_test::ServiceProcess svc;
  svc.Start();
  UseService(svc);
  QrLogin(svc);
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "5"))->completed);

  // The TV starts with the network down: the session cannot be resumed.
  svc.Stop();
  CacheHelper::ForgetRunState();
  ReopenStore();
  EXPECT_TRUE(Run(CacheHelper::ReLogin())->error.has_value());
  ASSERT_FALSE(CacheHelper::s_session_token.has_value());
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "6"))->completed);
  EXPECT_EQ(Load("now_day", 1), "6");

  // The next start is online: the value the child reached wins over the service's older one.
  CacheHelper::ForgetRunState();
  ReopenStore();
  svc.Start();
  UseService(svc);
  ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
  EXPECT_EQ(Load("now_day", 1), "6");
  PumpUntil([] { return CacheHelper::pendingWrites().Items().empty(); });
  CacheHelper::s_key_data_cache.clear();
  EXPECT_EQ(Load("now_day", 2), "6");

  // Nobody has ever logged in on this TV: nothing is queued.
  CacheHelper::Logout();
  ASSERT_TRUE(Run(CacheHelper::SaveData("now_day", "9"))->completed);
  EXPECT_TRUE(CacheHelper::pendingWrites().Items().empty());
}

TEST_F(KeyDataTest, RefusedSaveWaitsUntilTheNextSuccessfulExchange) {
  QrLogin(service());
  ASSERT_TRUE(Run(CacheHelper::SaveData("study_index", "1"))->completed);
  auto session = CacheHelper::s_session_token;
  CacheHelper::s_session_token = "expired-session";
  auto failed = Run(CacheHelper::SaveData("study_index", "2"));
  EXPECT_EQ(failed->error, "SaveData");
  EXPECT_TRUE(LogHas("SaveData: 401, "));
  // Reads answer the unsent value rather than the older cached one.
  EXPECT_EQ(Load("study_index", 1), "2");
  CacheHelper::s_session_token = session;
  // Any answered call sends it.
  EXPECT_TRUE(Run(CacheHelper::CheckNewVersion())->completed);
  PumpUntil([] { return CacheHelper::pendingWrites().Items().empty(); });
  CacheHelper::s_key_data_cache.clear();
  EXPECT_EQ(Load("study_index", 2), "2");
}

// A run that must end while the service is not answering (a stop signal) keeps its unanswered
// saves as unsent writes, newest last per key; the next start sends them.
TEST_F(KeyDataTest, SavesUnansweredWhenARunEndsAreSentAtTheNextStart) {
  service_test::ServiceProcess svc;
  svc.Start();
  UseService(svc);
  QrLogin(svc);
  ASSERT_TRUE(Run(CacheHelper::SaveData("study_index", "1"))->completed);
  EXPECT_FALSE(CacheHelper::HasUnansweredSaves());

  svc.Freeze();  // the service hangs: connections open, no answers
  for (auto [key, value] : {std::pair{"study_index", "6"}, {"card_old_list", "[1,2]"}, {"study_index", "7"}})
    Watch(CacheHelper::SaveData(key, value));
  PumpFor(0.3);
  EXPECT_TRUE(CacheHelper::HasUnansweredSaves());
  EXPECT_FALSE(SettingsStore::Instance().HasKey(PendingKeyWrites::kStoreKey)) << "nothing has failed yet";

  CacheHelper::KeepUnansweredSaves();
  EXPECT_FALSE(CacheHelper::HasUnansweredSaves());
  EXPECT_EQ(SettingsStore::Instance().GetString(PendingKeyWrites::kStoreKey),
            R"([{"key":"card_old_list","data":"[1,2]","account_id":1},{"key":"study_index","data":"7","account_id":1}])");
  EXPECT_EQ(SettingsStore::Instance().GetString("key_data:study_index"), "7");
  EXPECT_TRUE(LogHas("3 values the service has not answered are kept")) << [&] {
    std::string all;
    for (const auto& l : log_->lines()) all += l.text + "\n";
    return all;
  }();

  // The process ends: its requests go with it, and so does the hung service.
  for (auto& s : subscriptions_) s.Dispose();
  kill(svc.Pid(), SIGKILL);
  svc.Stop();
  CacheHelper::ForgetRunState();
  ReopenStore();
  svc.Start();
  UseService(svc);
  ASSERT_TRUE(Run(CacheHelper::ReLogin())->completed);
  PumpUntil([] { return CacheHelper::pendingWrites().Items().empty(); });
  CacheHelper::s_key_data_cache.clear();
  EXPECT_EQ(Load("study_index", 2), "7");
  EXPECT_EQ(Load("card_old_list", 2), "[1,2]");
}

}  // namespace
}  // namespace services_test
