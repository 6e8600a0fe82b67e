// CacheHelper's identity side against tavi-service over verified HTTPS, with the audio clock
// set by hand and frame time stepped by the test.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>

#include "service/HttpsClient.h"
#include "platform/Texture.h"
#include "services/ScriptedPeer.h"
#include "services/ServicesFixture.h"

namespace services_test {
namespace {

// Reads one settings value straight from the database file over a second, read-only connection, so
// a test sees what is stored and not what the store or CacheHelper hands back. A file that can't
// be opened and a key without a row both give nullopt. The CAST turns a number such as the account
// id into text, ready to compare with std::to_string.
std::optional<std::string> RawSetting(const std::string& db_path, const std::string& key) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT CAST(value AS TEXT) FROM settings WHERE key = ?1", -1, &st, nullptr);
    sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied into
    // out first.
    if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  // Reached after a failed open too: SQLite usually hands out a handle even then, and it has to be
  // closed. Closing a null handle does nothing.
  sqlite3_close(db);
  return out;
}

class CacheHelperTest : public ServicesFixture {
 protected:
  std::string DbPath() const { return data_dir_ + "/settings.db"; }
};

TEST_F(CacheHelperTest, QrLoginPollsASecondApartAndStoresTheTokenSealed) {
  std::shared_ptr<LoginImage> image;
  // The login is watched, not run to its end: it can't finish before the phone confirms further
  // down, so the test steps it in between.
  auto out = Watch(CacheHelper::Login([&image](std::shared_ptr<LoginImage> img) { image = img; }));
  PumpUntil([&] { return image != nullptr; });
  EXPECT_EQ(image->format, LoginImage::Format::Png);
  EXPECT_GT(image->width, 2);
  // Let the TV poll a few times before the phone confirms.
  auto polls = [&] {
    std::vector<double> t;
    for (const auto& l : log_->lines())
      if (l.text == "Login/2: 202, ") t.push_back(l.time);
    return t;
  };
  // Three waiting polls give at least two gaps to measure below.
  PumpUntil([&] { return polls().size() >= 3; });
  service_test::HttpsClient phone(service().BaseUrl(), service().CaPath());
  // The confirmation takes a path, so the base URL is cut off the front of the code's URL. This
  // relies on the service building that URL from the same base.
  ASSERT_EQ(service_test::ConfirmOnPhone(phone, service().BaseUrl(), image->url.substr(service().BaseUrl().size())).status,
            200);
  PumpUntil([&] { return out->ended(); });
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(out->values, std::vector<int>{0});
  auto t = polls();
  for (size_t i = 1; i < t.size(); ++i) {
    // The tiny allowance absorbs rounding in the summed frame times. The upper bound leaves half a
    // second for the request itself: polls at 2.00 and 3.02 pass, polls at 2.00 and 3.60 don't.
    EXPECT_GE(t[i] - t[i - 1], 1.0 - 1e-9);
    EXPECT_LT(t[i] - t[i - 1], 1.5);
  }
  EXPECT_TRUE(LogHas("Login Done"));
  EXPECT_TRUE(LogHas("Login/1: 200, "));

  Credential c = CacheHelper::GetCredential();
  ASSERT_GT(c.account_id, 0);
  // Both are dereferenced below, so the test has to stop here if either is missing.
  ASSERT_TRUE(c.token && CacheHelper::s_session_token);
  EXPECT_EQ(RawSetting(DbPath(), CacheHelper::kAccountIdKey), std::to_string(c.account_id));
  auto raw_token = RawSetting(DbPath(), CacheHelper::kTokenKey);
  ASSERT_TRUE(raw_token);
  EXPECT_EQ(raw_token->find(*c.token), std::string::npos);
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  EXPECT_EQ(raw_token->rfind("aesgcm2:", 0), 0u);
  // Neither secret reaches a log line.
  for (const auto& l : log_->lines()) {
    EXPECT_EQ(l.text.find(*c.token), std::string::npos) << l.text;
    EXPECT_EQ(l.text.find(*CacheHelper::s_session_token), std::string::npos) << l.text;
  }

  // A new run reads the sealed token back and resumes the login with it.
  CacheHelper::ForgetRunState();
  // Forgetting the run's state and reopening the store belong together: without both, the token
  // could come from memory and the check would say nothing about the stored copy.
  ReopenStore();
  EXPECT_EQ(CacheHelper::GetCredential().token, c.token);
  auto relogin = Run(CacheHelper::ReLogin());
  EXPECT_TRUE(relogin->completed) << relogin->error.value_or("");
  EXPECT_TRUE(LogHas("ReLogin Done"));
}

// The token is put into the store unsealed. The first GetCredential has to return it and also
// replace the stored text; the second, after the run state is forgotten, has to get the same token
// back out of the replaced form.
TEST_F(CacheHelperTest, PlainTokenIsReadAndSealedInPlace) {
  platform::SettingsStore::Instance().SetInt(CacheHelper::kAccountIdKey, 7);
  platform::SettingsStore::Instance().SetString(CacheHelper::kTokenKey, "plain-token-123");
  Credential c = CacheHelper::GetCredential();
  EXPECT_EQ(c.account_id, 7);
  EXPECT_EQ(c.token, "plain-token-123");
  auto raw = RawSetting(DbPath(), CacheHelper::kTokenKey);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->find("plain-token-123"), std::string::npos);
  CacheHelper::ForgetRunState();
  EXPECT_EQ(CacheHelper::GetCredential().token, "plain-token-123");
}

// The service's picture redrawn for the TV: the same modules, whole pixels each, pure black and
// white, a white margin of four modules, as large as the area allows.
TEST_F(CacheHelperTest, QrCodeIsRedrawnCrispWithAQuietZone) {
  std::shared_ptr<LoginImage> image;
  auto out = Watch(CacheHelper::Login([&image](std::shared_ptr<LoginImage> img) { image = img; }));
  PumpUntil([&] { return image != nullptr; });
  ASSERT_TRUE(image);
  // The served picture is the reference twice over: its width gives the module count, its pixels
  // the expected colour of each module.
  auto original = platform::Texture::Decode(std::string(image->bytes.begin(), image->bytes.end()), "served");
  ASSERT_TRUE(original) << original.error();
  // The service draws 10 pixels a module with a margin of 4 modules.
  const int modules = original.value()->width() / 10 - 8;
  // The last area is smaller than one pixel per module, since a QR code has at least 21 modules a
  // side. It covers the case where the scale must not drop to zero.
  for (int area : {520, 300, 10}) {
    SCOPED_TRACE(area);
    auto crisp = image->CrispTexture(area);
    ASSERT_TRUE(crisp) << crisp.error();
    const auto& t = *crisp.value();
    EXPECT_EQ(t.filter(), platform::Texture::Filter::Nearest);
    // Whole pixels per module, rounded down, at least 1. A 21-module code is 29 across with its
    // margins: area 520 gives scale 17 and 493 pixels, 300 gives 10 and 290, and 10 gives 0,
    // raised to 1, so the picture is 29 pixels and larger than the area.
    const int scale = std::max(1, area / (modules + 8));
    ASSERT_EQ(t.width(), (modules + 8) * scale);
    ASSERT_EQ(t.height(), t.width());
    for (int y = 0; y < t.height(); ++y)
      for (int x = 0; x < t.width(); ++x) {
        platform::Color c = t.GetPixel(x, y);
        ASSERT_TRUE(c == platform::Color::Black() || c == platform::Color::White()) << x << "," << y;
        // Integer division finds the module a pixel belongs to, margin included. At scale 17, x =
        // 70 gives 4, the first module after the left margin.
        const int mx = x / scale, my = y / scale;
        const bool margin = mx < 4 || my < 4 || mx >= modules + 4 || my >= modules + 4;
        if (margin) { ASSERT_EQ(c, platform::Color::White()) << x << "," << y; }
        // Every pixel matches the served module it stands for.
        platform::Color served = original.value()->GetPixel(mx * 10 + 5, my * 10 + 5);
        // The served picture is sampled in the middle of its 10-pixel square, for module 4 at
        // pixel 45, away from the edges. Comparing dark against light means the served colours
        // needn't be pure black and white.
        ASSERT_EQ(c.r < 0.5f, served.r < 0.5f) << "module " << mx << "," << my;
      }
  }
  // Nobody confirms this login, so it is dropped here instead of being left to poll.
  subscriptions_.back().Dispose();
}

TEST_F(CacheHelperTest, ReLoginWithNothingStoredFailsWithoutARequest) {
  int before = CountRequests(service(), "/ott/v1/login");
  auto out = Run(CacheHelper::ReLogin());
  EXPECT_EQ(out->error, "no credential");
  // Gives an unwanted request time to reach the service; counted at once, it could still be on its
  // way.
  PumpFor(0.2);
  EXPECT_EQ(CountRequests(service(), "/ott/v1/login"), before);
}

TEST_F(CacheHelperTest, ReLoginRetriesThreeTimesThreeSecondsApart) {
  // A service process of this test's own, so the faults don't touch the one the fixture runs.
  service_test::ServiceProcess faulty({"--fault-rate", "1"});
  faulty.Start();
  UseService(faulty);
  CacheHelper::SaveCredential(5, std::string("some-token"), std::string("s"));
  // SaveCredential was given a session token as well; without it, the stored account id and token
  // are what is left to log in with.
  CacheHelper::s_session_token.reset();
  double start = app_->time();
  auto out = Run(CacheHelper::ReLogin(), 20.0);
  EXPECT_EQ(out->error, "ReLogin");
  std::vector<double> t;
  for (const auto& l : log_->lines())
    if (l.text.rfind("ReLogin: 500, ", 0) == 0) t.push_back(l.time - start);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_GE(t[1] - t[0], 3.0 - 1e-9);
  EXPECT_GE(t[2] - t[1], 3.0 - 1e-9);
  // Two waits of three seconds make 6, which leaves under a second for the requests between them
  // and rules out a delay that grows with each attempt.
  EXPECT_LT(t[2] - t[0], 7.0);
  // The service saw as many requests as the log has lines, so no lower layer repeats them unseen.
  EXPECT_EQ(CountRequests(faulty, "/ott/v1/login"), 3);
}

// Answers the reference service does not give on demand.
class ScriptedAnswersTest : public CacheHelperTest {
 protected:
  void SetUp() override {
    CacheHelperTest::SetUp();
    // The peer takes its certificate from the service's own directory, so the service's CA file,
    // passed to PointAt below, also verifies the peer. The base SetUp has to run first, as it
    // brings up the service.
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    auto& s = peer_->server();
    // Read with a content reader: the request has no body and no Content-Length.
    s.Post("/ott/v1/get_wxpublic_code", [this](const httplib::Request&, httplib::Response& res,
                                               const httplib::ContentReader&) {
      // The port is read when a request comes in, by which time the peer has started and has one.
      res.set_content(R"({"url":"https://127.0.0.1:)" + std::to_string(peer_->port()) +
                          R"(/ott/scan/abc","session":"abc"})",
                      "application/json");
    });
    // Status 200 with bytes no decoder knows: the step itself succeeds and the login goes on to
    // poll.
    s.Post("/ott/v1/proxy", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("not an image", "image/png");
    });
    s.Post("/ott/v1/get_wxpublic_code_result", [this](const httplib::Request&, httplib::Response& res) {
      ++polls_;
      res.status = 500;
      res.set_content("broken", "text/plain");
    });
    // An answer that carries tokens but account id 0, which the client has to treat as being
    // logged out.
    s.Post("/ott/v1/login", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"account_id":0,"token":"t0","session_token":"s0"})", "application/json");
    });
    // Started after all routes are in place, so no request can meet a missing one.
    PointAt(peer_->Start(), service().CaPath());
  }
  std::unique_ptr<ScriptedPeer> peer_;
  // Counted on the server's threads and read on the test's, hence atomic.
  std::atomic<int> polls_{0};
};

// The poll's one layer of repeats is the restart: each poll the peer sees is one the log shows.
TEST_F(ScriptedAnswersTest, FailingPollRestartsAfterThreeSecondsAndTheThirdFailureEndsTheLogin) {
  std::shared_ptr<LoginImage> image;
  double start = app_->time();
  auto out = Run(CacheHelper::Login([&image](std::shared_ptr<LoginImage> img) { image = img; }), 20.0);
  EXPECT_EQ(out->error, "Login/2");
  EXPECT_EQ(polls_.load(), 3);
  int poll_lines = 0;
  // Adds 1 for each poll line whatever its status. Together with the three 500 lines below, this
  // shows that no poll got a different answer.
  for (const auto& l : log_->lines()) poll_lines += l.text.rfind("Login/2: ", 0) == 0;
  EXPECT_EQ(poll_lines, 3);
  ASSERT_TRUE(image);
  // An unrecognised picture still reaches the caller, marked Unknown and 2 wide. That is why the
  // login test above asks for a width greater than 2 to know a real one.
  EXPECT_EQ(image->format, LoginImage::Format::Unknown);
  EXPECT_EQ(image->width, 2);
  std::vector<double> t;
  for (const auto& l : log_->lines())
    if (l.text == "Login/2: 500, ") t.push_back(l.time - start);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_GE(t[1] - t[0], 3.0 - 1e-9);
  EXPECT_GE(t[2] - t[1], 3.0 - 1e-9);
  EXPECT_TRUE(LogHas("Login/1.5: 200, not an image"));
}

// The login steps before the phone's confirmation are asked again after a passing failure; the
// code only reaches the screen once both have answered.
TEST_F(CacheHelperTest, LoginStepsOutlastPassingFailures) {
  // One counter for the code step and one for the picture step. The handlers hold the shared
  // pointer by value, so the counters live as long as either handler does.
  auto counts = std::make_shared<std::array<std::atomic<int>, 2>>();
  ScriptedPeer peer(service().DataDir() + "/tls");
  // Answers the first two calls with a failure and returns true; from the third on it returns
  // false and leaves the answer to the caller.
  auto flaky = [](std::atomic<int>& count, httplib::Response& res) {
    if (count++ < 2) {
      // The test above has already raised the count: the first call sees 1 here and gets 500, the
      // second sees 2 and gets 503.
      res.status = count == 1 ? 500 : 503;
      res.set_content("busy", "text/plain");
      return true;
    }
    return false;
  };
  peer.server().Post("/ott/v1/get_wxpublic_code", [&, counts](const httplib::Request&, httplib::Response& res,
                                                               const httplib::ContentReader&) {
    if (!flaky((*counts)[0], res)) res.set_content(R"({"url":"https://x/ott/scan/abc","session":"abc"})", "application/json");
  });
  peer.server().Post("/ott/v1/proxy", [&, counts](const httplib::Request&, httplib::Response& res) {
    if (!flaky((*counts)[1], res)) res.set_content("picture", "image/png");
  });
  PointAt(peer.Start(), service().CaPath());
  std::shared_ptr<LoginImage> image;
  auto out = Watch(CacheHelper::Login([&image](std::shared_ptr<LoginImage> img) { image = img; }));
  // Also stops when the login ends, so a failed login shows its error at once instead of using up
  // the 20 seconds.
  PumpUntil([&] { return image != nullptr || out->ended(); }, 20.0);
  ASSERT_TRUE(image) << out->error.value_or("");
  EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), "picture");
  EXPECT_EQ((*counts)[0].load(), 3);
  EXPECT_EQ((*counts)[1].load(), 3);
  // Every answer is logged, the ones the repeats passed over too, each once and in order; the
  // code step's lines keep its body (the login session) out.
  std::vector<std::string> lines;
  for (const auto& l : log_->lines())
    if (l.text.rfind("Login/1", 0) == 0) lines.push_back(l.text);
  // The order shows too that the picture is not asked for until the code step has its 200. The
  // code step leaves out the body even of its failures, while the picture step shows "busy".
  EXPECT_EQ(lines, (std::vector<std::string>{"Login/1: 500, ", "Login/1: 503, ", "Login/1: 200, ",
                                             "Login/1.5: 500, busy", "Login/1.5: 503, busy", "Login/1.5: 200, picture"}));
  subscriptions_.back().Dispose();
}

TEST_F(ScriptedAnswersTest, AccountIdZeroLogsOutButTheCallSucceeds) {
  // Something has to be stored first, or the checks for an emptied store would pass without any
  // logout.
  CacheHelper::SaveCredential(9, std::string("tok"), std::string("sess"));
  auto out = Run(CacheHelper::ReLogin());
  EXPECT_TRUE(out->completed) << out->error.value_or("");
  // The same value a successful login gives, so a caller can't tell the two apart by the result;
  // the credential, with account id -1, does.
  EXPECT_EQ(out->values, std::vector<int>{0});
  EXPECT_FALSE(CacheHelper::s_session_token);
  EXPECT_FALSE(platform::SettingsStore::Instance().HasKey(CacheHelper::kAccountIdKey));
  EXPECT_FALSE(platform::SettingsStore::Instance().HasKey(CacheHelper::kTokenKey));
  EXPECT_EQ(CacheHelper::GetCredential().account_id, -1);
}

// The first two login steps answered badly: each fails with its own step's error, before any
// picture is handed out or any poll is sent.
struct LoginStepCase {
  // Printed by PrintTo when a case fails.
  const char* what;
  int code_status;
  // Each "PORT" in it is replaced by the peer's port when the request is answered.
  std::string code_body;
  int proxy_status;
  std::string error;
  // Whether the login's callback must have been called.
  bool picture;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing case would be shown as
// raw bytes.
void PrintTo(const LoginStepCase& c, std::ostream* os) { *os << c.what; }

class LoginStepsTest : public CacheHelperTest, public ::testing::WithParamInterface<LoginStepCase> {
 protected:
  void SetUp() override {
    CacheHelperTest::SetUp();
    const LoginStepCase& c = GetParam();
    peer_ = std::make_unique<ScriptedPeer>(service().DataDir() + "/tls");
    auto& s = peer_->server();
    s.Post("/ott/v1/get_wxpublic_code", [this, c](const httplib::Request&, httplib::Response& res,
                                                  const httplib::ContentReader&) {
      res.status = c.code_status;
      std::string body = c.code_body;
      // Runs until no "PORT" is left. It ends because the digits put in can't form a new one, and
      // a body without the word stays as it is.
      for (size_t at; (at = body.find("PORT")) != std::string::npos;) body.replace(at, 4, std::to_string(peer_->port()));
      res.set_content(body, "application/json");
    });
    s.Post("/ott/v1/proxy", [this, c](const httplib::Request&, httplib::Response& res) {
      ++proxies_;
      res.status = c.proxy_status;
      res.set_content("not an image", "image/png");
    });
    s.Post("/ott/v1/get_wxpublic_code_result", [this](const httplib::Request&, httplib::Response& res) {
      ++polls_;
      // The "not confirmed yet" answer: a login that wrongly got this far would keep polling and
      // be caught by the poll count.
      res.status = 202;
    });
    PointAt(peer_->Start(), service().CaPath());
  }
  std::unique_ptr<ScriptedPeer> peer_;
  std::atomic<int> proxies_{0}, polls_{0};
};

TEST_P(LoginStepsTest, FailsWithTheStepsOwnError) {
  const LoginStepCase& c = GetParam();
  bool picture = false;
  auto out = Run(CacheHelper::Login([&picture](std::shared_ptr<LoginImage>) { picture = true; }), 20.0);
  EXPECT_EQ(out->error, c.error);
  EXPECT_EQ(picture, c.picture);
  EXPECT_EQ(polls_.load(), 0);
  // After a failed code step there is no picture to ask for. For "Login/1.5" the number of picture
  // requests is left open.
  if (c.error == "Login/1") {
    EXPECT_EQ(proxies_.load(), 0);
  }
}

// The first three cases stop at the code step, so their picture status plays no part; the fourth
// gets a complete code and fails on the 404. Tests are named by index, case0 to case3, because the
// descriptions contain spaces, which GoogleTest doesn't allow in names.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginStepsTest,
    ::testing::Values(
        LoginStepCase{"the code refused", 403, "{}", 200, "Login/1", false},
        LoginStepCase{"no session in the answer", 200, R"({"url":"https://127.0.0.1:PORT/ott/scan/a"})", 200,
                      "Login/1", false},
        LoginStepCase{"no url in the answer", 200, R"({"session":"a"})", 200, "Login/1", false},
        LoginStepCase{"the picture refused", 200, R"({"url":"https://127.0.0.1:PORT/ott/scan/a","session":"a"})",
                      404, "Login/1.5", false}),
    [](const ::testing::TestParamInfo<LoginStepCase>& info) { return "case" + std::to_string(info.index); });

TEST_F(CacheHelperTest, LoginByWeixinTakesAMintedCodeOnce) {
  // This login is there to give the service an account to mint a code for. The logout that follows
  // makes sure the credential checked later comes from LoginByWeixin.
  QrLogin(service());
  int account = CacheHelper::GetCredential().account_id;
  CacheHelper::Logout();
  std::string code;
  // The tool's output ends in a line break, which is trimmed next, as it is no part of the code.
  ASSERT_EQ(service().RunTool({"mint-code", std::to_string(account), "--data-dir", service().DataDir()}, code), 0);
  while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();

  auto out = Run(CacheHelper::LoginByWeixin(code));
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  EXPECT_EQ(out->values, std::vector<int>{0});
  EXPECT_EQ(CacheHelper::GetCredential().account_id, account);
  EXPECT_TRUE(CacheHelper::s_session_token);
  EXPECT_TRUE(LogHas("LoginByWeixin Done"));
  EXPECT_TRUE(LogHas("LoginByWeixin: 200, ")) << "the answer carries the token: its body stays out of the log";

  auto again = Run(CacheHelper::LoginByWeixin(code));
  EXPECT_EQ(again->error, "LoginByWeixin") << "a code is good for one login";
}

// What a camera reads from a QR picture (zbarimg), or "" when it reads nothing.
std::string ReadQrCode(const std::vector<std::uint8_t>& png) {
  // The process id keeps test processes running side by side from writing the same file.
  std::string file = (std::filesystem::temp_directory_path() / ("tavi-report-qr-" + std::to_string(getpid()) + ".png")).string();
  // The stream is a temporary, destroyed at the end of this statement, so the file is written out
  // and closed before zbarimg opens it.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  std::string text;
  // --raw prints the content without its symbol type in front. If zbarimg isn't installed, the
  // shell's complaint is discarded and the text stays empty, so the caller's comparison fails.
  if (FILE* p = popen(("zbarimg -q --raw '" + file + "' 2>/dev/null").c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    pclose(p);
  }
  std::filesystem::remove(file);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST_F(CacheHelperTest, TheReportQrCodeNamesTheLoggedInLearner) {
  auto none = Run(CacheHelper::ReportQrCode());
  EXPECT_TRUE(none->error) << "no one logged in";
  QrLogin(service());
  const int account = CacheHelper::GetCredential().account_id;
  auto out = Run(CacheHelper::ReportQrCode());
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  ASSERT_EQ(out->values.size(), 1u);
  EXPECT_EQ(out->values[0]->format, LoginImage::Format::Png);
  // Reading the picture back checks what the code says, not just that a PNG came.
  EXPECT_EQ(ReadQrCode(out->values[0]->bytes), service().BaseUrl() + "/ott/scan/report?learner=" + std::to_string(account));
  CacheHelper::s_session_token = std::string("no-such-session");
  EXPECT_TRUE(Run(CacheHelper::ReportQrCode())->error) << "the service draws it only for a live session";
}

TEST_F(CacheHelperTest, AFailedBackgroundRefreshKeepsTheCache) {
  QrLogin(service());
  auto fetched = Run(CacheHelper::GetAccountInfo(2));
  ASSERT_TRUE(fetched->completed) << fetched->error.value_or("");
  auto cached = CacheHelper::s_account_info;
  ASSERT_TRUE(cached);
  // Going by these tests, this holds the time of the fetch and not of expiry: ages are counted
  // from it.
  double fetched_at = CacheHelper::s_account_info_expire;

  CacheHelper::s_session_token = std::string("no-such-session");  // the service now answers 401
  // One second past 600, so the copy is old enough to be fetched again; AccountInfoModesAndAges
  // shows 599 still being fresh.
  clock_->Set(fetched_at + 601);
  int before = CountRequests(service(), "/ott/v1/get_account_info");
  // Mode 0 hands out the old copy at once and refreshes behind the caller's back, so the 401 must
  // not reach this outcome.
  auto out = Watch(CacheHelper::GetAccountInfo(0));
  ASSERT_TRUE(out->completed);
  EXPECT_EQ(out->values, std::vector<std::shared_ptr<AccountInfo>>{cached});
  PumpUntil([&] { return LogHas("GetAccountInfo: 401"); });
  // A little more time after the logged answer, so that a repeat of the request would show in the
  // count.
  PumpFor(0.1);
  EXPECT_EQ(CountRequests(service(), "/ott/v1/get_account_info"), before + 1);
  EXPECT_EQ(CacheHelper::s_account_info, cached);
  // A failed refresh must not make the old copy look fresh, or the next call would not try again.
  EXPECT_EQ(CacheHelper::s_account_info_expire, fetched_at);
}

TEST_F(CacheHelperTest, AccountInfoModesAndAges) {
  // No session: null at once and nothing sent, whatever the mode.
  for (int mode : {0, 1, 2}) {
    auto out = Watch(CacheHelper::GetAccountInfo(mode));
    ASSERT_TRUE(out->completed) << mode;
    EXPECT_EQ(out->values, std::vector<std::shared_ptr<AccountInfo>>{nullptr});
  }
  QrLogin(service());
  int account = CacheHelper::GetCredential().account_id;
  const std::string path = "/ott/v1/get_account_info";
  // Steps some frames before counting, so that a request sent in the background has reached the
  // service by then.
  auto requests = [&] {
    PumpFor(0.15);
    return CountRequests(service(), path);
  };
  int base = requests();

  // Mode 0 with nothing cached: null at once, fetched in the background.
  auto first = Watch(CacheHelper::GetAccountInfo(0));
  ASSERT_TRUE(first->completed);
  EXPECT_EQ(first->values, std::vector<std::shared_ptr<AccountInfo>>{nullptr});
  PumpUntil([] { return CacheHelper::s_account_info != nullptr; });
  EXPECT_EQ(CacheHelper::s_account_info->account_id, account);
  EXPECT_EQ(requests(), base + 1);

  // One call against a cached copy: its age, the mode, and what the call may cost.
  struct Step {
    double advance;  // audio-clock seconds since the fetch
    int mode;
    bool waits;      // result only after an answer
    int new_requests;
  };
  // A fresh copy costs nothing in modes 0 and 1. Past 600 seconds, mode 1 still answers at once
  // from the copy but sends one request; mode 2 asks and waits even at age 0.
  const Step steps[] = {
      {0, 0, false, 0}, {599, 0, false, 0}, {599, 1, false, 0}, {601, 1, false, 1}, {0, 2, true, 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE("mode " + std::to_string(s.mode) + " at +" + std::to_string(s.advance));
    // Set relative to the latest fetch, because the steps that send a request move that time on.
    clock_->Set(CacheHelper::s_account_info_expire + s.advance);
    int before = requests();
    auto out = Watch(CacheHelper::GetAccountInfo(s.mode));
    // Looked at before any frame is stepped, so completed here means the answer came from the copy
    // and not from the service.
    EXPECT_EQ(out->completed, !s.waits);
    PumpUntil([&] { return out->ended(); });
    ASSERT_EQ(out->values.size(), 1u);
    ASSERT_TRUE(out->values[0]);
    EXPECT_EQ(out->values[0]->account_id, account);
    EXPECT_EQ(requests() - before, s.new_requests);
  }
  // Mode 1 waits when nothing is cached.
  CacheHelper::s_account_info.reset();
  auto waiting = Watch(CacheHelper::GetAccountInfo(1));
  EXPECT_FALSE(waiting->ended());
  PumpUntil([&] { return waiting->ended(); });
  ASSERT_EQ(waiting->values.size(), 1u);
  EXPECT_TRUE(waiting->values[0]);
}

TEST_F(CacheHelperTest, ClearCacheKeepingTheCredentialKeepsTheLoginButNotTheCopies) {
  QrLogin(service());
  // Leaves a copy in the store under the "key_data:" prefix, which ClearCache then has to remove
  // along with the one in memory.
  Run(CacheHelper::SaveData("now_day", "4"));
  ASSERT_TRUE(platform::SettingsStore::Instance().HasKey("key_data:now_day"));
  auto session = CacheHelper::s_session_token;
  int account = CacheHelper::GetCredential().account_id;
  CacheHelper::ClearCache(true);
  EXPECT_FALSE(platform::SettingsStore::Instance().HasKey("key_data:now_day"));
  EXPECT_TRUE(CacheHelper::s_key_data_cache.empty());
  EXPECT_EQ(CacheHelper::s_session_token, session);
  // Makes the next read come from the store, to show the credential was kept there and not just in
  // memory.
  CacheHelper::ForgetRunState();
  EXPECT_EQ(CacheHelper::GetCredential().account_id, account);

  // Puts the session back after the run state was forgotten, so that Logout has one to drop.
  CacheHelper::s_session_token = session;
  CacheHelper::Logout();
  EXPECT_FALSE(CacheHelper::s_session_token);
  EXPECT_EQ(CacheHelper::GetCredential().account_id, -1);
}

TEST_F(CacheHelperTest, CheckNewVersionGivesNullWithoutANewerVersion) {
  auto out = Run(CacheHelper::CheckNewVersion());
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  // One value that is null, not an empty result: the caller is told there is no newer version.
  EXPECT_EQ(out->values, std::vector<std::optional<std::string>>{std::nullopt});
  EXPECT_TRUE(LogHas("CheckNewVersion: 204, "));
}

TEST_F(CacheHelperTest, ResponseLinesLeaveOutBodiesThatCarrySecrets) {
  struct Case {
    std::string tag;
    std::string body;
    std::string line;
  };
  // The first four tags show their body and the last four leave it out. The bytes ff fe are not
  // valid UTF-8 and are replaced by a fixed text, while e6 96 b0 is one valid character and passes
  // unchanged.
  const Case cases[] = {
      {"LoadData", "12", "LoadData: 200, 12"},
      {"SaveData", "", "SaveData: 200, "},
      {"GetAccountInfo", "\xff\xfe", "GetAccountInfo: 200, <not string>"},
      {"CheckNewVersion", "\xe6\x96\xb0", "CheckNewVersion: 200, \xe6\x96\xb0"},
      {"Login/1", R"({"session":"s"})", "Login/1: 200, "},
      {"Login/2", R"({"token":"t"})", "Login/2: 200, "},
      {"ReLogin", R"({"token":"t"})", "ReLogin: 200, "},
      {"LoginByWeixin", R"({"token":"t"})", "LoginByWeixin: 200, "},
  };
  for (const auto& c : cases) {
    ResponseData r;
    r.status_code = 200;
    r.data.assign(c.body.begin(), c.body.end());
    // Emptied for each case, so that the count of one line below holds for this call alone.
    log_->clear();
    CacheHelper::LogResponseData(c.tag, r);
    ASSERT_EQ(log_->lines().size(), 1u);
    EXPECT_EQ(log_->lines()[0].text, c.line);
  }
}

}  // namespace
}  // namespace services_test
