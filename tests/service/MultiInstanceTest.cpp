// Two instances of tavi-service on one database (the suite's database: SQLite by default, or
// PostgreSQL) behind one public URL: a QR login whose steps alternate between them, then the
// learner's data through either. Nothing a request needs may live in one instance's memory, and
// every URL either hands out names the public address, which either accepts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;

TEST(MultiInstanceTest, AQrLoginAlternatingBetweenTwoInstancesSucceeds) {
  const std::string kPublic = "https://tv.example.test:8443";
  ServiceProcess a({"--public-url", kPublic});
  a.Start();
  ServiceProcess b({"--public-url", kPublic});
  b.ShareDirectoriesOf(a);
  b.Start();
  ASSERT_NE(a.Port(), b.Port());
  HttpsClient ta(a.BaseUrl(), a.CaPath()), tb(b.BaseUrl(), b.CaPath());
  auto post = [](HttpsClient& c, const std::string& path, const json& body) { return c.Post(path, body.dump()); };

  HttpResult code = ta.PostNoBody("/ott/v1/get_wxpublic_code");
  ASSERT_EQ(code.status, 200);
  json c = json::parse(code.body);
  std::string session = c.at("session"), url = c.at("url");
  ASSERT_EQ(url.rfind(kPublic + "/ott/scan/", 0), 0u) << url;
  std::string path = url.substr(kPublic.size());
  // The QR image from B for A's URL as A gave it, the first poll at A, the phone page at B.
  EXPECT_EQ(post(tb, "/ott/v1/proxy", {{"url", url}}).status, 200);
  EXPECT_EQ(post(tb, "/ott/v1/proxy", {{"url", b.BaseUrl() + path}}).status, 403) << "only the public URL is drawn";
  EXPECT_EQ(post(ta, "/ott/v1/get_wxpublic_code_result", {{"session", session}}).status, 202);
  LoginPage page = OpenLoginPage(tb, path);
  EXPECT_EQ(page.page.status, 200);
  EXPECT_EQ(post(tb, "/ott/v1/get_wxpublic_code_result", {{"session", session}}).status, 202);
  // The phone confirms at A with the form B gave it; B hands out the login, once, and A no
  // longer knows the session.
  HttpResult confirm = PostConfirm(ta, path, page.form_token, page.form_cookie, {"Origin: " + kPublic});
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  HttpResult done = post(tb, "/ott/v1/get_wxpublic_code_result", {{"session", session}});
  ASSERT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(post(ta, "/ott/v1/get_wxpublic_code_result", {{"session", session}}).status, 404);
  json login = json::parse(done.body);
  const std::string st = login.at("session_token");

  HttpResult info = post(ta, "/ott/v1/get_account_info", {{"session_token", st}, {"app_tag", "TAVI"}});
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(json::parse(info.body).at("account_id"), login.at("account_id"));
  ASSERT_EQ(post(tb, "/ott/v1/set_key_data", {{"session_token", st}, {"app_tag", "TAVI"}, {"key", "now_day"}, {"data", "4"}})
                .status,
            200);
  HttpResult value = post(ta, "/ott/v1/get_key_data", {{"session_token", st}, {"app_tag", "TAVI"}, {"key", "now_day"}});
  EXPECT_EQ(value.status, 200);
  EXPECT_EQ(value.body, "4");
  // The stored credential logs in again at B; the phone's cookie names the same learner at B.
  EXPECT_EQ(post(tb, "/ott/v1/login", {{"account_id", login["account_id"]}, {"token", login["token"]}}).status, 200);
  std::string cookie = confirm.Header("Set-Cookie");
  HttpResult again = tb.PostNoBody("/ott/v1/get_wxpublic_code");
  std::string path2 = json::parse(again.body).at("url").get<std::string>().substr(kPublic.size());
  HttpResult second = ConfirmOnPhone(ta, kPublic, path2, cookie.substr(0, cookie.find(';')));
  EXPECT_EQ(second.status, 200);
  EXPECT_NE(second.body.find(std::to_string(login["account_id"].get<int64_t>())), std::string::npos);
}

}  // namespace
}  // namespace service_test
