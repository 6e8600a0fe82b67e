// The parent's report against the real tavi-service: two learners' reports kept apart, a phone
// that never confirmed a login, the word files behind the phone cookie, the page's policy, and
// (in headless Chromium at phone size) a first day and three weeks of history.
#include <gtest/gtest.h>
#include <zip.h>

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
  fs::path file = fs::temp_directory_path() / ("tavi-report-zip-" + std::to_string(getpid()) + ".zip");
  fs::remove(file);
  int error = 0;
  zip_t* z = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    EXPECT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  fs::remove(file);
  return ss.str();
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    for (int k = 0; k < 30; ++k) {
      std::string word = std::string(en[k % 3]) + std::to_string(k);
      catalog[std::to_string(100 + k)] = {{"zh", std::string("词") + std::to_string(k)}, {"en", word}, {"level", 1},
                                          {"group_id", k % 3}, {"group_name", themes[k % 3]},
                                          {"path", "00" + std::to_string(k % 3) + "/" + word + "/"}};
      order.push_back(100 + k);
      files[k % 3].push_back({word + "/pic.png", picture});
      files[k % 3].push_back({word + "/aud_en.mp3", "en-" + word});
      files[k % 3].push_back({word + "/aud_zh.mp3", "zh-" + word});
    }
    svc_->AddAsset("TAVI/v1.0.1/words/contents.ab",
                   Zip({{"contents.json", catalog.dump()}, {"list1.json", json(order).dump()}}));
    for (int g = 0; g < 3; ++g) svc_->AddAsset("TAVI/v1.0.1/words/00" + std::to_string(g) + ".ab", Zip(files[g]));
    svc_->Start();
    http_ = std::make_unique<HttpsClient>(svc_->BaseUrl(), svc_->CaPath());
  }

  // A QR login confirmed on a new phone: the TV's session and the phone's cookie.
  Learner NewLearner() {
    Learner out;
    json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
    std::string path = c.at("url").get<std::string>().substr(svc_->BaseUrl().size());
    HttpResult confirm = ConfirmOnPhone(*http_, svc_->BaseUrl(), path);
    EXPECT_EQ(confirm.status, 200);
    EXPECT_NE(confirm.body.find("href=\"/ott/scan/report\""), std::string::npos) << "the done page links the report";
    std::string set_cookie = confirm.Header("Set-Cookie");
    for (const char* attribute : {"Secure", "HttpOnly", "SameSite=Strict", "Path=/ott/scan;"})
      EXPECT_NE(set_cookie.find(attribute), std::string::npos) << attribute;
    out.cookie = set_cookie.substr(0, set_cookie.find(';'));
    json r = json::parse(http_->Post("/ott/v1/get_wxpublic_code_result", json{{"session", c.at("session")}}.dump()).body);
    out.account_id = r.at("account_id");
    out.session_token = r.at("session_token");
    return out;
  }
  void Set(const Learner& l, const std::string& key, const std::string& value) {
    json body = {{"session_token", l.session_token}, {"app_tag", "TAVI"}, {"key", key}, {"data", value}};
    ASSERT_EQ(http_->Post("/ott/v1/set_key_data", body.dump()).status, 200);
  }
  // One batch as the TV uploads it, its records naming the learner.
  void Upload(const Learner& l, const std::vector<std::tuple<std::string, std::string, std::string>>& records) {
    json traces = json::array();
    for (const auto& [time, tags, msg] : records)
      traces.push_back({{"create_time", time}, {"trace_type", 0}, {"user_type", 0}, {"user_id", l.account_id},
                        {"tags", tags}, {"msg", msg}, {"att", ""}});
    json batch = {{"device_id", "tv-" + std::to_string(l.account_id)}, {"device_info", "DM:test"},
                  {"app_info", "TAVI;1.0.4;Pilo;OTT"}, {"traces", traces}};
    ASSERT_EQ(http_->Post("/tracer/v1/upload2_h", batch.dump()).status, 200);
  }
  HttpResult Report(const std::string& cookie) {
    std::vector<std::string> headers;
    if (!cookie.empty()) headers.push_back("Cookie: " + cookie);
    return http_->Get("/ott/scan/report", headers);
  }

  // Three weeks of study: a day's cards and minutes on every day but two, ending today.
  void ThreeWeeks(const Learner& l) {
    std::vector<std::tuple<std::string, std::string, std::string>> records;
    std::time_t now = std::time(nullptr);
    for (int back = 20; back >= 0; --back) {
      if (back == 9 || back == 15) continue;
      std::time_t t = now - back * 86400;
      char stamp[32];
      std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
      int cards = back == 0 ? 12 : 20 - back % 6;
      records.emplace_back(stamp, "study_progress", json{{"seen", cards}, {"total", 20}}.dump());
      records.emplace_back(stamp, "page_reading",
                           json{{"info", ""}, {"duration", 240.0 + 30 * (back % 5)}, {"unit", "today"}}.dump());
    }
    Upload(l, records);
    Set(l, "now_day", "19");
    // Day 19's first new word is index 125 of the study order, id 105.
    Set(l, "card_old_list", "[105]");
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<HttpsClient> http_;
};

TEST_F(ReportPageTest, EachPhoneSeesOnlyItsOwnLearner) {
  Learner a = NewLearner(), b = NewLearner();
  ASSERT_NE(a.account_id, b.account_id);
  Set(a, "now_day", "3");
  Set(a, "card_old_list", "[127,128]");
  Upload(a, {{"2024-03-10T04:00:00Z", "study_progress", R"({"seen":16,"total":16})"}});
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

  for (const std::string& cookie : {std::string(), std::string("tavi_phone=made-up"), "tavi_phone=" + std::to_string(a.account_id)}) {
    HttpResult none = Report(cookie);
    EXPECT_EQ(none.status, 403) << cookie;
    EXPECT_EQ(none.body.find("学习第"), std::string::npos) << cookie;
  }
}

TEST_F(ReportPageTest, WordFilesComeFromThePackagesBehindThePhoneCookie) {
  Learner a = NewLearner();
  HttpResult pic = http_->Get("/ott/scan/report/word/100/pic.png", {"Cookie: " + a.cookie});
  ASSERT_EQ(pic.status, 200);
  EXPECT_EQ(pic.Header("Content-Type"), "image/png");
  EXPECT_EQ(pic.body, Slurp(std::string(TAVI_SOURCE_DIR) + "/resources/sprites/marker.png"));
  HttpResult zh = http_->Get("/ott/scan/report/word/104/aud_zh.mp3", {"Cookie: " + a.cookie});
  EXPECT_EQ(zh.status, 200);
  EXPECT_EQ(zh.body, "zh-apple4");
  EXPECT_EQ(http_->Get("/ott/scan/report/word/100/pic.png").status, 403);
  EXPECT_EQ(http_->Get("/ott/scan/report/word/99/pic.png", {"Cookie: " + a.cookie}).status, 404);
  EXPECT_EQ(http_->Get("/ott/scan/report/word/100/contents.json", {"Cookie: " + a.cookie}).status, 404);
  EXPECT_EQ(http_->Get("/ott/scan/report/style.css").status, 200);
}

TEST_F(ReportPageTest, ThreeWeeksOfHistory) {
  Learner a = NewLearner();
  ThreeWeeks(a);
  HttpResult r = Report(a.cookie);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("id=\"days\">19<"), std::string::npos);
  EXPECT_NE(r.body.find("id=\"streak\">9<"), std::string::npos) << "back to the gap nine days ago";
  EXPECT_NE(r.body.find("id=\"today-seen\">1<"), std::string::npos);
  EXPECT_NE(r.body.find("<svg id=\"plot\""), std::string::npos);
}

// Headless Chromium at phone size: the first day and three weeks of history, screenshots kept.
TEST_F(ReportPageTest, InChromiumAtPhoneSize) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium") || std::getenv("TAVI_CHROMIUM")) << "chromium is not installed";
  const std::string dir = std::string(TAVI_SOURCE_DIR) + "/tests/service/browser";
  if (!fs::exists(dir + "/node_modules/playwright-core/package.json")) {
    ASSERT_EQ(std::system(("cd '" + dir + "' && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >&2").c_str()), 0);
  }
  Learner fresh = NewLearner(), busy = NewLearner();
  ThreeWeeks(busy);
  const std::string shots = std::string(TAVI_BINARY_DIR) + "/report-screenshots";
  fs::create_directories(shots);
  std::string cmd = "node '" + dir + "/report-page.mjs' '" + svc_->DataDir() + "/tls/server.pem' '" + shots + "' '" +
                    svc_->BaseUrl() + "' first-day '" + fresh.cookie + "' three-weeks '" + busy.cookie + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(fs::exists(shots + "/first-day.png"));
  EXPECT_TRUE(fs::exists(shots + "/three-weeks.png"));
}

}  // namespace
}  // namespace service_test
