// The parent's report against the real tavi-service: two learners' reports kept apart, a phone
// that never confirmed a login, the word files behind the phone cookie, the page's policy, and
// (in headless Chromium at phone size) a first day and three weeks of history.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A zip of (entry, bytes), as the content build writes packages.
std::string Zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  // The process id keeps test processes running at the same time from writing the same file.
  fs::path file = fs::temp_directory_path() / ("tavi-report-zip-" + std::to_string(getpid()) + ".zip");
  fs::remove(file);
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it only in zip_close, so entries
    // must stay alive until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  // The archive is written to disk here, so the file can be read back only after this call.
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  fs::remove(file);
  return ss.str();
}

// A file that cannot be opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One account seen from both sides: the TV acts with session_token, the phone with cookie.
struct Learner {
  int64_t account_id = 0;
  std::string session_token;
  std::string cookie;  // "tavi_phone=…"
};

class ReportPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    svc_ = std::make_unique<ServiceProcess>();
    // Thirty words in three themes, with a real picture for each.
    std::string picture = Slurp(std::string(TAVI_SOURCE_DIR) + "/resources/sprites/marker.png");
    json catalog = json::object();
    std::vector<int> order;
    std::vector<std::pair<std::string, std::string>> files[3];
    const char* themes[] = {"动物", "水果", "颜色"};
    const char* en[] = {"cat", "apple", "red"};
    // k fixes everything about a word. For k = 4 the remainder is 1, so the word is apple4 with id
    // 104, group 1 and path "001/apple4/".
    for (int k = 0; k < 30; ++k) {
      std::string word = std::string(en[k % 3]) + std::to_string(k);
      catalog[std::to_string(100 + k)] = {{"zh", std::string("词") + std::to_string(k)}, {"en", word}, {"level", 1},
                                          {"group_id", k % 3}, {"group_name", themes[k % 3]},
                                          {"path", "00" + std::to_string(k % 3) + "/" + word + "/"}};
      order.push_back(100 + k);
      files[k % 3].push_back({word + "/pic.png", picture});
      // The sound files hold plain text that names language and word, so a test can tell from the
      // bytes which file was served.
      files[k % 3].push_back({word + "/aud_en.mp3", "en-" + word});
      files[k % 3].push_back({word + "/aud_zh.mp3", "zh-" + word});
    }
    // list1.json holds the study order, here simply ids 100 to 129, so index 27 is id 127.
    svc_->AddAsset("TAVI/v1.0.1/words/contents.ab",
                   Zip({{"contents.json", catalog.dump()}, {"list1.json", json(order).dump()}}));
    // The package number equals the first part of each word's path: the files under "001/" are in
    // 001.ab.
    for (int g = 0; g < 3; ++g) svc_->AddAsset("TAVI/v1.0.1/words/00" + std::to_string(g) + ".ab", Zip(files[g]));
    svc_->Start();
    http_ = std::make_unique<HttpsClient>(svc_->BaseUrl(), svc_->CaPath());
  }

  // A QR login confirmed on a phone: the TV's session and the phone's cookie. A new phone
  // unless `phone` names one; `pick` is the button its page offers ("new", an account id).
  Learner NewLearner(const std::string& phone = "", const std::string& pick = "") {
    Learner out;
    json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
    std::string path = c.at("url").get<std::string>().substr(svc_->BaseUrl().size());
    HttpResult confirm = ConfirmOnPhone(*http_, svc_->BaseUrl(), path, phone, pick);
    EXPECT_EQ(confirm.status, 200);
    EXPECT_NE(confirm.body.find("href=\"/ott/scan/report?learner="), std::string::npos) << "the done page links the report";
    std::string set_cookie = confirm.Header("Set-Cookie");
    if (phone.empty()) {
      for (const char* attribute : {"Secure", "HttpOnly", "SameSite=Strict", "Path=/ott/scan;"})
        EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute;
      out.cookie = set_cookie.substr(0, set_cookie.find(';'));
    } else {
      EXPECT_EQ(set_cookie, "") << "the phone keeps its cookie";
      out.cookie = phone;
    }
    json r = json::parse(http_->Post("/ott/v1/get_wxpublic_code_result", json{{"session", c.at("session")}}.dump()).body);
    out.account_id = r.at("account_id");
    out.session_token = r.at("session_token");
    return out;
  }
  void Set(const Learner& l, const std::string& key, const std::string& value) {
    json body = {{"session_token", l.session_token}, {"app_tag", "TAVI"}, {"key", key}, {"data", value}};
    ASSERT_EQ(http_->Post("/ott/v1/set_key_data", body.dump()).status, 200);
  }
  using Records = std::vector<std::tuple<std::string, std::string, std::string>>;
  // One batch as the TV uploads it, its records naming the learner, with the learner's session.
  void Upload(const Learner& l, const Records& records) { UploadAs(l.account_id, records, l.session_token); }
  // A batch whose records name `account_id`, sent with `session` (none when empty).
  void UploadAs(int64_t account_id, const Records& records, const std::string& session) {
    json traces = json::array();
    for (const auto& [time, tags, msg] : records)
      traces.push_back({{"create_time", time}, {"trace_type", 0}, {"user_type", 0}, {"user_id", account_id},
                        {"tags", tags}, {"msg", msg}, {"att", ""}});
    json batch = {{"device_id", "tv-" + std::to_string(account_id)}, {"device_info", "DM:test"},
                  {"app_info", "TAVI;1.0.4;Pilo;OTT"}, {"traces", traces}};
    std::vector<std::string> headers;
    if (!session.empty()) headers.push_back("X-Session-Token: " + session);
    ASSERT_EQ(http_->Post("/tracer/v1/upload2_h", batch.dump(), headers).status, 200);
  }
  HttpResult Report(const std::string& cookie, const std::string& query = "") {
    std::vector<std::string> headers;
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    return http_->Get("/ott/scan/report" + query, headers);
  }
  HttpResult Name(const std::string& cookie, int64_t learner, const std::string& name,
                  const std::string& fetch_site = "same-origin") {
    return http_->Post("/ott/scan/report/name", "learner=" + std::to_string(learner) + "&name=" + name,
                       {"Cookie: " + cookie, "Content-Type: application/x-www-form-urlencoded",
                        "Origin: " + svc_->BaseUrl(), "Sec-Fetch-Site: " + fetch_site});
  }

  // Three weeks of study: a day's cards and minutes on every day but two, ending today.
  void ThreeWeeks(const Learner& l) {
    std::vector<std::tuple<std::string, std::string, std::string>> records;
    std::time_t now = std::time(nullptr);
    // Counting back from 20 to 0 covers 21 days, and the two skipped ones leave 19 days with
    // study. The gap at 9 leaves days 8 to 0 unbroken, a streak of 9. ThreeWeeksOfHistory expects
    // both numbers, so a change here must be made there too.
    for (int back = 20; back >= 0; --back) {
      if (back == 9 || back == 15) continue;
      std::time_t t = now - back * 86400;
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      // Earlier days vary between 15 and 20 cards: 20 days back gives 20 - 2 = 18. Today is fixed
      // at 12.
      int cards = back == 0 ? 12 : 20 - back % 6;
      records.emplace_back(stamp, "study_progress", json{{"seen", cards}, {"total", 20}}.dump());
      // The durations run from 240 to 360 in steps of 30, so neighbouring days differ.
      records.emplace_back(stamp, "page_reading",
                           json{{"info", ""}, {"duration", 240.0 + 30 * (back % 5)}, {"unit", "today"}}.dump());
    }
    Upload(l, records);
    Set(l, "now_day", "19");
    // Day 19's first new word is index 125 of the study order, id 105.
    Set(l, "card_old_list", "[105]");
  }

  // Thirty days ending today, three of them missed, as a current TV records them: the study day,
  // the cards each showing put on screen (every card on most days, the first few on some), the
  // minutes; the child has a name.
  void ThirtyDays(const Learner& l) {
    Records records;
    std::time_t now = std::time(nullptr);
    int day = 0;
    std::string all = "[";
    for (int id = 100; id < 130; ++id) all += (id > 100 ? "," : "") + std::to_string(id);
    all += "]";
    for (int back = 29; back >= 0; --back) {
      if (back == 11 || back == 17 || back == 24) continue;
      std::time_t t = now - back * 86400;
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      const bool partly = back % 5 == 3 || back == 0;
      std::string shown = partly ? "[100,101,102,103,104,105,106,107]" : all;
      records.emplace_back(stamp, "study_progress",
                           json{{"seen", partly ? 8 : 20}, {"total", 20}, {"day", day}, {"shown", shown}}.dump());
      records.emplace_back(stamp, "page_reading",
                           json{{"info", ""}, {"duration", 180.0 + 45 * (back % 7)}, {"unit", "today"}}.dump());
      if (!partly) ++day;
    }
    Upload(l, records);
    Set(l, "now_day", std::to_string(day));
    Set(l, "card_old_list", all);
    ASSERT_EQ(Name(l.cookie, l.account_id, "%E5%B0%8F%E6%98%8E").status, 303);  // 小明
  }

  // Members are destroyed in reverse order, so the client closes its connection before the service
  // goes away.
  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<HttpsClient> http_;
};

TEST_F(ReportPageTest, EachPhoneSeesOnlyItsOwnLearner) {
  Learner a = NewLearner(), b = NewLearner();
  ASSERT_NE(a.account_id, b.account_id);
  // now_day counts from zero: the value 3 appears on the page as day 4.
  Set(a, "now_day", "3");
  // Id 127 is index 27 of the study order, and 27 divides by 3, so its word is cat27, which the
  // page must show.
  Set(a, "card_old_list", "[127,128]");
  Upload(a, {{"2024-03-10T04:00:00Z", "study_progress", R"({"seen":16,"total":16})"}});
  // This record is activity but not study, so B must still get the first-day page.
  Upload(b, {{"2024-03-10T04:00:00Z", "click_settings", ""}});

  HttpResult ra = Report(a.cookie);
  ASSERT_EQ(ra.status, 200);
  EXPECT_NE(ra.body.find("学习者 " + std::to_string(a.account_id)), std::string::npos);
  EXPECT_NE(ra.body.find("学习第 4 天"), std::string::npos);
  EXPECT_NE(ra.body.find("cat27"), std::string::npos) << "day 3's new words start at index 27";
  EXPECT_NE(ra.body.find("id=\"days\">1<"), std::string::npos);
  for (const char* header : {"Content-Security-Policy", "X-Content-Type-Options"})
    EXPECT_FALSE(ra.Header(header).empty()) << header;
  EXPECT_NE(ra.Header("Content-Security-Policy").find("default-src 'none'"), std::string::npos);

  HttpResult rb = Report(b.cookie);
  ASSERT_EQ(rb.status, 200);
  EXPECT_NE(rb.body.find("学习者 " + std::to_string(b.account_id)), std::string::npos);
  EXPECT_EQ(rb.body.find("学习者 " + std::to_string(a.account_id)), std::string::npos);
  EXPECT_NE(rb.body.find("id=\"first-day\""), std::string::npos) << "B has studied nothing";

  // Three ways to have no valid login: no cookie, an invented value, and A's bare account id,
  // which must not work in place of the real cookie value.
  for (const std::string& cookie : {std::string(), std::string("tavi_phone=made-up"), "tavi_phone=" + std::to_string(a.account_id)}) {
    HttpResult none = Report(cookie);
    EXPECT_EQ(none.status, 403) << cookie;
    // Besides the status, the refusal must not contain the study-day line of a report.
    EXPECT_EQ(none.body.find("学习第"), std::string::npos) << cookie;
  }
}

// Account numbers are no secret and anyone may upload traces: only the learner's own session
// makes records count. Forged ones are still stored (the trace tool lists them).
TEST_F(ReportPageTest, ForgedUploadsNeverReachTheReport) {
  Learner victim = NewLearner(), other = NewLearner();
  auto days = [&](int first, int last) {
    Records out;
    std::time_t now = std::time(nullptr);
    for (int back = first; back <= last; ++back) {
      std::time_t t = now - back * 86400;
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      out.emplace_back(stamp, "study_progress", R"({"seen":9,"total":9})");
    }
    return out;
  };
  Upload(victim, days(0, 0));
  UploadAs(victim.account_id, days(1, 3), "");                         // no session
  UploadAs(victim.account_id, days(4, 6), other.session_token);        // another learner's session
  UploadAs(victim.account_id, days(7, 9), "not-a-session");            // a made-up one
  HttpResult r = Report(victim.cookie);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("id=\"streak\">1<"), std::string::npos) << "only today's own record counts";
  EXPECT_NE(r.body.find("id=\"days\">1<"), std::string::npos);
  EXPECT_NE(Report(other.cookie).body.find("id=\"first-day\""), std::string::npos)
      << "records naming another learner count for no one";
  std::string listed;
  ASSERT_EQ(svc_->RunTool({"traces", "--last", "20", "--data-dir", svc_->DataDir()}, listed), 0);
  EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 10) << listed;
}

// Each TV login from a phone adds a child or picks one; the TV's QR code names its child, which
// only picks among the phone's own.
TEST_F(ReportPageTest, SeveralChildrenOnOnePhone) {
  Learner first = NewLearner();
  Learner second = NewLearner(first.cookie, "new");
  ASSERT_NE(second.account_id, first.account_id);
  Learner again = NewLearner(first.cookie, std::to_string(second.account_id));
  EXPECT_EQ(again.account_id, second.account_id) << "the button picked the second child";
  EXPECT_EQ(NewLearner(first.cookie).account_id, first.account_id) << "no choice sent: the first child";
  Set(second, "now_day", "2");
  Upload(second, {{"2024-03-10T04:00:00Z", "study_progress", R"({"seen":15,"total":15})"}});

  const std::string a = std::to_string(first.account_id), b = std::to_string(second.account_id);
  HttpResult by_default = Report(first.cookie);
  ASSERT_EQ(by_default.status, 200);
  EXPECT_NE(by_default.body.find("id=\"who\">学习者 " + a + "<"), std::string::npos);
  EXPECT_NE(by_default.body.find("href=\"/ott/scan/report?learner=" + b + "\""), std::string::npos) << "a way to the other";
  HttpResult picked = Report(first.cookie, "?learner=" + b);
  ASSERT_EQ(picked.status, 200);
  EXPECT_NE(picked.body.find("id=\"who\">学习者 " + b + "<"), std::string::npos);
  EXPECT_NE(picked.body.find("学习第 3 天"), std::string::npos);

  // The confirmation page offers both children and a new one.
  json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  LoginPage page = OpenLoginPage(*http_, c.at("url").get<std::string>().substr(svc_->BaseUrl().size()), first.cookie);
  for (const std::string& value : {a, b, std::string("new")})
    EXPECT_NE(page.page.body.find("name=\"learner\" value=\"" + value + "\""), std::string::npos) << value;

  // Another phone, or none (an onlooker who scanned the TV's code), reads neither child.
  Learner stranger = NewLearner();
  for (const std::string& cookie : {stranger.cookie, std::string()}) {
    HttpResult r = Report(cookie, "?learner=" + b);
    EXPECT_EQ(r.status, 403) << cookie;
    EXPECT_EQ(r.body.find("学习第"), std::string::npos) << cookie;
  }
  // A choice the phone does not have is refused, and the page shown again.
  json c2 = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  HttpResult foreign = ConfirmOnPhone(*http_, svc_->BaseUrl(), c2.at("url").get<std::string>().substr(svc_->BaseUrl().size()),
                                      first.cookie, std::to_string(stranger.account_id));
  EXPECT_EQ(foreign.status, 409);
  EXPECT_EQ(http_->Post("/ott/v1/get_wxpublic_code_result", json{{"session", c2.at("session")}}.dump()).status, 202);
}

TEST_F(ReportPageTest, TheChildsNameIsSetOnThePhone) {
  Learner a = NewLearner(), other = NewLearner();
  HttpResult set = Name(a.cookie, a.account_id, "%E5%B0%8F%E6%98%8E%3Cb%3E");  // 小明<b>
  EXPECT_EQ(set.status, 303);
  EXPECT_EQ(set.Header("Location"), "/ott/scan/report?learner=" + std::to_string(a.account_id));
  HttpResult r = Report(a.cookie);
  EXPECT_NE(r.body.find("id=\"who\">小明&lt;b&gt;<"), std::string::npos);
  EXPECT_NE(r.body.find("value=\"小明&lt;b&gt;\""), std::string::npos) << "the form shows the name kept";
  // Only from the report's own page, and only for a learner of this phone.
  EXPECT_EQ(Name(a.cookie, a.account_id, "Mallory", "cross-site").status, 403);
  EXPECT_EQ(Name(a.cookie, other.account_id, "Mallory").status, 403);
  EXPECT_EQ(Report(other.cookie).body.find("Mallory"), std::string::npos);
  EXPECT_EQ(Report(a.cookie).body.find("Mallory"), std::string::npos);
  // The TV's next confirmation page names the child.
  json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  LoginPage page = OpenLoginPage(*http_, c.at("url").get<std::string>().substr(svc_->BaseUrl().size()), a.cookie);
  EXPECT_NE(page.page.body.find("小明&lt;b&gt;"), std::string::npos);
}

TEST_F(ReportPageTest, TheNoReportPageKeepsItsStyleUnderThePolicy) {
  HttpResult none = Report("");
  EXPECT_EQ(none.status, 403);
  EXPECT_NE(none.Header("Content-Security-Policy").find("style-src 'self'"), std::string::npos);
  EXPECT_EQ(none.body.find("<style"), std::string::npos) << "the policy forbids inline style";
  EXPECT_NE(none.body.find("href=\"/ott/scan/report/phone.css\""), std::string::npos);
  HttpResult css = http_->Get("/ott/scan/report/phone.css");
  EXPECT_EQ(css.status, 200);
  EXPECT_NE(css.body.find("background: #fdf8ef"), std::string::npos);
}

TEST_F(ReportPageTest, WordFilesComeFromThePackagesBehindThePhoneCookie) {
  Learner a = NewLearner();
  HttpResult pic = http_->Get("/ott/scan/report/word/100/pic.png", {"Cookie: " + a.cookie});
  ASSERT_EQ(pic.status, 200);
  EXPECT_EQ(pic.Header("Content-Type"), "image/png");
  EXPECT_EQ(pic.body, Slurp(std::string(TAVI_SOURCE_DIR) + "/resources/sprites/marker.png"));
  // Id 104 is apple4, so the expected bytes also show that the file came from the right package
  // and word.
  HttpResult zh = http_->Get("/ott/scan/report/word/104/aud_zh.mp3", {"Cookie: " + a.cookie});
  EXPECT_EQ(zh.status, 200);
  EXPECT_EQ(zh.body, "zh-apple4");
  // The same picture that was served above is refused without the cookie.
  EXPECT_EQ(http_->Get("/ott/scan/report/word/100/pic.png").status, 403);
  // The catalog starts at id 100, so 99 is an unknown word.
  EXPECT_EQ(http_->Get("/ott/scan/report/word/99/pic.png", {"Cookie: " + a.cookie}).status, 404);
  // contents.json does exist in a package, but it is not one of the word's files, so even a valid
  // cookie gets 404.
  EXPECT_EQ(http_->Get("/ott/scan/report/word/100/contents.json", {"Cookie: " + a.cookie}).status, 404);
  // The style sheet holds nothing about a learner and is served without a cookie.
  EXPECT_EQ(http_->Get("/ott/scan/report/style.css").status, 200);
}

TEST_F(ReportPageTest, ThreeWeeksOfHistory) {
  Learner a = NewLearner();
  ThreeWeeks(a);
  HttpResult r = Report(a.cookie);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("id=\"days\">19<"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"streak\">9<"), std::string::npos) << "back to the gap nine days ago";
  // The expected 1 matches the single id in card_old_list, not the 12 cards in today's
  // study_progress record.
  EXPECT_NE(r.body.find("id=\"today-seen\">1<"), std::string::npos);
  EXPECT_NE(r.body.find("<svg id=\"plot\""), std::string::npos);
}

// Headless Chromium at phone size (412 x 915): the first day, thirty days of history, and the page
// of a phone that never logged in; screenshots kept in the build folder.
TEST_F(ReportPageTest, InChromiumAtPhoneSize) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium") || std::getenv("TAVI_CHROMIUM")) << "chromium is not installed";
  const std::string dir = std::string(TAVI_SOURCE_DIR) + "/tests/service/browser";
  if (!fs::exists(dir + "/node_modules/playwright-core/package.json")) {
    ASSERT_EQ(std::system(("cd '" + dir + "' && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >&2").c_str()), 0);
  }
  Learner fresh = NewLearner(), busy = NewLearner();
  ThirtyDays(busy);
  HttpResult page = Report(busy.cookie);
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("id=\"days\">27<"), std::string::npos);
  EXPECT_NE(page.body.find("id=\"streak\">11<"), std::string::npos) << "back to the gap eleven days ago";
  // Today's showing put 100-107 on screen; three of them are in today's (wrapped) list of 16.
  EXPECT_NE(page.body.find("id=\"today-seen\">3</b> / <span id=\"today-total\">16<"), std::string::npos);
  const std::string shots = std::string(TAVI_BINARY_DIR) + "/report-screenshots";
  fs::create_directories(shots);
  std::string cmd = "node '" + dir + "/report-page.mjs' '" + svc_->DataDir() + "/tls/server.pem' '" + shots + "' '" +
                    svc_->BaseUrl() + "' first-day '" + fresh.cookie + "' thirty-days '" + busy.cookie +
                    "' no-report 'tavi_phone=none'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const char* shot : {"first-day", "thirty-days", "no-report"})
    EXPECT_TRUE(fs::exists(shots + "/" + shot + ".png")) << shot;
}

// The TV may write any key, the name's among them: the pages show it as the phone's form keeps
// it, whoever wrote it.
TEST_F(ReportPageTest, ANameWrittenByTheTvIsShownAsThePhoneWouldKeepIt) {
  Learner a = NewLearner();
  Set(a, "child_name", std::string(3000, 'x') + "\x1b[2J");
  HttpResult r = Report(a.cookie);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("id=\"who\">" + std::string(20, 'x') + "<"), std::string::npos) << "20 characters at most";
  EXPECT_EQ(r.body.find('\x1b'), std::string::npos) << "no control characters";
  json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  LoginPage page = OpenLoginPage(*http_, c.at("url").get<std::string>().substr(svc_->BaseUrl().size()), a.cookie);
  EXPECT_EQ(page.page.body.find(std::string(21, 'x')), std::string::npos);
}

}  // namespace
}  // namespace service_test
