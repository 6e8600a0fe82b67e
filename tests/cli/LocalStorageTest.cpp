// What tavi-cli keeps on the device, run as a parent or a second local user would run it: a
// data folder someone else made is refused, a full disk is reported command by command without
// half-stored logins or values, and two learners on one TV never read each other's progress.
// Against the real tavi-service over HTTPS, the test playing the learners' phones.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kit/RunCli.h"
#include "kit/SmallDisk.h"
#include "kit/UnsafePlaces.h"
#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace {

using test_kit::CliResult;
using test_kit::RunCli;
namespace fs = std::filesystem;

// A learner's phone: it keeps the service's cookie, so a second login is the same learner.
struct Phone {
  std::string cookie;
};

class LocalStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("TAVI_DATA_DIR");
    unsetenv("TAVI_SERVICE_HOST");
    dir_ = fs::path(::testing::TempDir()) / ("tavi-cli-local-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> Online() const {
    return {"--service-host", "127.0.0.1:" + std::to_string(svc_.Port()), "--ca-file", svc_.CaPath()};
  }
  // Nobody listens there: the TV without its network.
  static std::vector<std::string> Offline() { return {"--service-host", "127.0.0.1:1"}; }

  static CliResult Cli(const std::string& tv, std::vector<std::string> args, const std::vector<std::string>& where) {
    args.insert(args.end(), {"--data-dir", tv});
    args.insert(args.end(), where.begin(), where.end());
    return RunCli(args);
  }

  // The QR login of `tv`, confirmed on `phone`.
  CliResult LoginQr(const std::string& tv, Phone& phone) {
    std::vector<std::string> args = {"login-qr", "--data-dir", tv};
    for (const auto& a : Online()) args.push_back(a);
    test_kit::CliRun run(args);
    std::string url;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         url.empty() && std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
      std::string out = run.Out();
      auto at = out.find("open: ");
      auto end = at == std::string::npos ? at : out.find('\n', at);
      if (end != std::string::npos) url = out.substr(at + 6, end - at - 6);
    }
    if (url.rfind(svc_.BaseUrl(), 0) != 0) {
      ADD_FAILURE() << "no login address printed: '" << url << "'";
      return run.Finish();
    }
    service_test::HttpsClient client(svc_.BaseUrl(), svc_.CaPath());
    auto confirm = service_test::ConfirmOnPhone(client, svc_.BaseUrl(), url.substr(svc_.BaseUrl().size()), phone.cookie);
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    if (std::string set = confirm.Header("Set-Cookie"); !set.empty()) phone.cookie = set.substr(0, set.find(';'));
    return run.Finish();
  }

  static int AccountOf(const CliResult& login) {
    auto at = login.out.find("Logged in: account ");
    return at == std::string::npos ? -1 : std::stoi(login.out.substr(at + 19));
  }

  fs::path dir_;
  service_test::ServiceProcess svc_;
};

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// As ssh treats its folder: refused with the reason and exit 2, before anything is written there
// (not even the log), whatever the command.
void ExpectRefused(const fs::path& root, const std::vector<test_kit::UnsafePlace>& places) {
  const std::vector<std::vector<std::string>> commands = {
      {"kv", "get", "now_day"}, {"kv", "set", "now_day", "1"}, {"login-qr"}, {"account"}, {"logout"}};
  for (std::size_t i = 0; i < places.size(); ++i) {
    const auto& place = places[i];
    SCOPED_TRACE(place.name);
    const std::string tv = (root / std::to_string(i)).string();
    ASSERT_EQ(::mkdir(tv.c_str(), 0700), 0);
    place.make(tv);
    const auto before = Entries(tv);
    for (const auto& command : commands) {
      std::vector<std::string> args = command;
      args.insert(args.end(), {"--data-dir", tv, "--service-host", "127.0.0.1:1"});
      auto r = RunCli(args);
      EXPECT_EQ(r.exit_code, 2) << command[0] << "\n" << r.err;
      EXPECT_NE(r.err.find("tavi-cli " + command[0] + ": "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(place.why), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(tv), std::string::npos) << r.err;
    }
    EXPECT_EQ(Entries(tv), before);
  }
}

TEST_F(LocalStorageTest, ADataFolderOthersMayWriteIsRefused) {
  ExpectRefused(dir_, test_kit::UnsafePlaces(test_kit::Maker::TheUser));
  // The user's own folder that others may only read is taken (and closed).
  const std::string own = (dir_ / "own").string();
  ASSERT_EQ(::mkdir(own.c_str(), 0755), 0);
  ::chmod(own.c_str(), 0755);
  EXPECT_EQ(Cli(own, {"kv", "set", "now_day", "1"}, Offline()).exit_code, 0);
  EXPECT_EQ(Cli(own, {"kv", "get", "now_day"}, Offline()).out, "1\n");
  struct stat st{};
  ASSERT_EQ(::stat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(LocalStorageTest, ADataFolderAnotherUserMadeIsRefused) {
  if (auto why = test_kit::CannotActAsAnotherUser(); !why.empty()) GTEST_SKIP() << why;
  ExpectRefused(dir_, test_kit::UnsafePlaces(test_kit::Maker::AnotherUser));
}

// On a full disk every command that must store something fails with exit 1 and says why, never
// with an abort; once there is room again, the login and the values are as they were before.
TEST_F(LocalStorageTest, AFullDiskIsReportedAndNothingIsHalfStored) {
  test_kit::SmallDisk disk("4m");
  if (!disk.mounted()) GTEST_SKIP() << disk.skip_reason;
  svc_.Start();
  const std::string tv = disk.root() + "/tv";
  Phone phone;
  auto says_full = [](const CliResult& r, const std::string& words) {
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find(words), std::string::npos) << r.err;
    EXPECT_TRUE(test_kit::SaysTheDiskIsFull(r.err)) << r.err;
  };

  // Nobody logged in.
  ASSERT_EQ(Cli(tv, {"kv", "set", "now_day", "3"}, Offline()).exit_code, 0);
  disk.Fill();
  says_full(Cli(tv, {"kv", "set", "now_day", "4"}, Offline()), "tavi-cli kv set: not saved on this device");
  says_full(LoginQr(tv, phone), "tavi-cli login-qr: ");
  disk.Free();
  EXPECT_EQ(Cli(tv, {"kv", "get", "now_day"}, Offline()).out, "3\n");
  auto account = Cli(tv, {"account"}, Online());
  EXPECT_EQ(account.out, "Not logged in\n") << "a login the device could not store is not half there";

  // Logged in.
  auto login = LoginQr(tv, phone);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const int id = AccountOf(login);
  disk.Fill();
  says_full(Cli(tv, {"kv", "set", "now_day", "7"}, Online()), "tavi-cli kv set: not saved on this device");
  says_full(Cli(tv, {"logout"}, Online()), "tavi-cli logout: ");
  disk.Free();
  account = Cli(tv, {"account"}, Online());
  EXPECT_EQ(account.out, "account_id " + std::to_string(id) + "\n") << account.err;
  EXPECT_EQ(Cli(tv, {"kv", "get", "now_day"}, Online()).out, "3\n") << "the 7 was reported as not saved";
}

// Learner A studies offline, then learner B logs in on the same TV: B reads none of A's values,
// online (the service has none of B's) or offline; when A logs in again, A's unsent value
// reaches A's account, and B's reaches B's.
TEST_F(LocalStorageTest, OneLearnersValuesAreNotAnothersProgress) {
  svc_.Start();
  const std::string tv = (dir_ / "tv").string();
  Phone phone_a, phone_b;
  auto get = [&](const std::string& key, const std::vector<std::string>& where) {
    auto r = Cli(tv, {"kv", "get", key}, where);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
  };

  auto login = LoginQr(tv, phone_a);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const int a = AccountOf(login);
  ASSERT_EQ(Cli(tv, {"kv", "set", "now_day", "5"}, Online()).exit_code, 0);
  ASSERT_EQ(Cli(tv, {"kv", "set", "now_day", "9"}, Offline()).exit_code, 0);  // waits for the service

  login = LoginQr(tv, phone_b);
  ASSERT_EQ(login.exit_code, 0) << login.err;
  const int b = AccountOf(login);
  ASSERT_NE(a, b);
  EXPECT_EQ(get("now_day", Online()), "\n") << "the service has nothing of B's: not A's 5 or 9";
  EXPECT_EQ(get("now_day", Offline()), "\n");
  ASSERT_EQ(Cli(tv, {"kv", "set", "study_index", "2"}, Offline()).exit_code, 0);

  login = LoginQr(tv, phone_a);  // sends what waited for A
  ASSERT_EQ(AccountOf(login), a) << login.out << login.err;
  EXPECT_EQ(get("now_day", Online()), "9\n");
  EXPECT_EQ(get("study_index", Online()), "\n") << "B's unsent value is not A's";

  login = LoginQr(tv, phone_b);
  ASSERT_EQ(AccountOf(login), b) << login.out << login.err;
  EXPECT_EQ(get("study_index", Online()), "2\n");
  EXPECT_EQ(get("now_day", Online()), "\n");
}

}  // namespace
