// Integration tests: the real tavi-service binary on a loopback port, spoken to over verified HTTPS.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <thread>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;

// Reads in binary mode, so the text compares byte for byte; a file that cannot be opened gives an
// empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The same seed gives the same bytes on each run, so a failed comparison can be repeated. Each
// byte is the low eight bits of one draw.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// What one QR login yields. `token` goes with the account id into /ott/v1/login to get a new
// session, `session_token` goes with the account and key data calls, and `phone_cookie` ties later
// logins to the same learner.
struct Login {
  int64_t account_id = 0;
  std::string token;
  std::string session_token;
  std::string phone_cookie;  // "tavi_phone=…"
};

class ServiceTest : public ::testing::Test {
 protected:
  void StartWith(std::vector<std::string> args = {}) {
    svc_ = std::make_unique<ServiceProcess>(std::move(args));
    // The client comes after Start because the port is known, and the CA file written, only once
    // the service is up. A later svc_->Start() picks a new port and leaves http_ pointing at the
    // old one.
    svc_->Start();
    http_ = std::make_unique<HttpsClient>(svc_->BaseUrl(), svc_->CaPath());
  }
  void SetUp() override {}

  // dump throws on text that is not valid UTF-8, so tests that send broken bytes or broken JSON
  // call http_->Post directly.
  HttpResult Post(const std::string& path, const json& body) { return http_->Post(path, body.dump()); }

  // The whole QR login as TV and phone do it; `cookie` is the phone's earlier cookie, if any.
  Login QrLogin(const std::string& cookie = "") {
    Login out;
    HttpResult code = http_->PostNoBody("/ott/v1/get_wxpublic_code");
    EXPECT_EQ(code.status, 200) << code.body;
    json c = json::parse(code.body);
    std::string session = c.at("session");
    std::string url = c.at("url");
    std::string path = url.substr(svc_->BaseUrl().size());
    HttpResult confirm = ConfirmOnPhone(*http_, svc_->BaseUrl(), path, cookie);
    EXPECT_EQ(confirm.status, 200) << confirm.body;
    std::string set_cookie = confirm.Header("Set-Cookie");
    out.phone_cookie = set_cookie.empty() ? cookie : set_cookie.substr(0, set_cookie.find(';'));
    HttpResult result = Post("/ott/v1/get_wxpublic_code_result", {{"session", session}});
    EXPECT_EQ(result.status, 200) << result.body;
    json r = json::parse(result.body);
    out.account_id = r.at("account_id").get<int64_t>();
    out.token = r.at("token");
    out.session_token = r.at("session_token");
    return out;
  }

  // A QR login as the TV starts it: its polling secret, and the page its QR code names.
  struct Code {
    std::string session;
    std::string url;
    std::string path;  // the url without the base
  };
  Code NewCode() {
    HttpResult r = http_->PostNoBody("/ott/v1/get_wxpublic_code");
    EXPECT_EQ(r.status, 200) << r.body;
    json c = json::parse(r.body);
    Code out{c.at("session"), c.at("url"), ""};
    out.path = out.url.substr(svc_->BaseUrl().size());
    return out;
  }
  long Poll(const std::string& session) { return Post("/ott/v1/get_wxpublic_code_result", {{"session", session}}).status; }
  // Asked of the service's own tool, which reads the same database.
  bool AccountExists(int64_t id) {
    std::string out;
    return svc_->RunTool({"mint-code", std::to_string(id), "--data-dir", svc_->DataDir()}, out) == 0;
  }

  std::unique_ptr<ServiceProcess> svc_;
  std::unique_ptr<HttpsClient> http_;
};

TEST_F(ServiceTest, QrLoginPollsUntilThePhoneConfirmsThenAnswersOnce) {
  StartWith();
  HttpResult code = http_->PostNoBody("/ott/v1/get_wxpublic_code");
  ASSERT_EQ(code.status, 200) << code.body;
  json c = json::parse(code.body);
  ASSERT_TRUE(c.at("url").is_string());
  ASSERT_TRUE(c.at("session").is_string());
  std::string session = c["session"], url = c["url"];
  EXPECT_GE(session.size(), 22u) << "at least 128 bits of base64url";
  EXPECT_EQ(url.rfind(svc_->BaseUrl() + "/ott/scan/", 0), 0u) << url;
  EXPECT_EQ(url.find(session), std::string::npos) << "the QR code never shows the TV's polling secret";

  HttpResult png = Post("/ott/v1/proxy", {{"url", url}});
  ASSERT_EQ(png.status, 200);
  EXPECT_EQ(png.Header("Content-Type"), "image/png");
  ASSERT_GT(png.body.size(), 8u);
  EXPECT_EQ(png.body.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(Post("/ott/v1/get_wxpublic_code_result", {{"session", session}}).status, 202);
  }
  std::string path = url.substr(svc_->BaseUrl().size());
  HttpResult page = http_->Get(path);
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("在电视上登录"), std::string::npos);
  EXPECT_NE(page.body.find("确认登录"), std::string::npos);
  HttpResult confirm = ConfirmOnPhone(*http_, svc_->BaseUrl(), path);
  EXPECT_EQ(confirm.status, 200);
  EXPECT_NE(confirm.body.find("登录成功"), std::string::npos);
  EXPECT_EQ(confirm.Header("Set-Cookie").rfind("tavi_phone=", 0), 0u);

  HttpResult done = Post("/ott/v1/get_wxpublic_code_result", {{"session", session}});
  ASSERT_EQ(done.status, 200) << done.body;
  json r = json::parse(done.body);
  ASSERT_TRUE(r.at("account_id").is_number_integer());
  EXPECT_GT(r["account_id"].get<int64_t>(), 0);
  EXPECT_GE(r.at("token").get<std::string>().size(), 43u) << "256 bits";
  EXPECT_GE(r.at("session_token").get<std::string>().size(), 43u);
  EXPECT_NE(r["token"], r["session_token"]);

  // Handed out once; the session is gone afterwards, for the poll, the page and the QR image.
  EXPECT_EQ(Post("/ott/v1/get_wxpublic_code_result", {{"session", session}}).status, 404);
  EXPECT_EQ(http_->Get(path).status, 404);
  EXPECT_EQ(Post("/ott/v1/proxy", {{"url", url}}).status, 403);

  HttpResult info = Post("/ott/v1/get_account_info", {{"session_token", r["session_token"]}, {"app_tag", "TAVI"}});
  ASSERT_EQ(info.status, 200);
  EXPECT_EQ(json::parse(info.body).at("account_id"), r["account_id"]);
}

TEST_F(ServiceTest, UnknownLoginSessionsAreRefusedEverywhere) {
  StartWith();
  EXPECT_EQ(Post("/ott/v1/get_wxpublic_code_result", {{"session", "nosuchsession"}}).status, 404);
  HttpResult page = http_->Get("/ott/scan/nosuchsession");
  EXPECT_EQ(page.status, 404);
  EXPECT_NE(page.body.find("二维码已失效"), std::string::npos);
  // A well-formed confirmation (token and cookie agree, own origin) for a login that does not exist.
  EXPECT_EQ(PostConfirm(*http_, "/ott/scan/nosuchsession", "t", "tavi_form=t", {"Origin: " + svc_->BaseUrl()}).status,
            404);
}

// The learner is found through the phone's cookie, and the credentials are made per TV: same
// account, different token.
TEST_F(ServiceTest, APhoneCookieLogsASecondTvIntoTheSameLearner) {
  StartWith();
  Login first = QrLogin();
  ASSERT_FALSE(first.phone_cookie.empty());
  Login second = QrLogin(first.phone_cookie);
  EXPECT_EQ(second.account_id, first.account_id);
  EXPECT_NE(second.token, first.token) << "each TV gets its own credential";
  // No cookie means a new phone, and so a new account.
  Login other_phone = QrLogin();
  EXPECT_NE(other_phone.account_id, first.account_id);
  // A cookie cannot be made up from an account number.
  Login forged = QrLogin("tavi_phone=" + std::to_string(first.account_id));
  EXPECT_NE(forged.account_id, first.account_id);
}

TEST_F(ServiceTest, WhoeverReadsTheQrCodeCannotPollForTheLogin) {
  StartWith();
  for (int i = 0; i < 3; ++i) {
    Code code = NewCode();
    // What an onlooker reads from the code: the page URL and the id at its end.
    const std::string seen = code.url.substr(code.url.rfind('/') + 1);
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen, code.session);
    EXPECT_EQ(Poll(seen), 404) << "the page id is no polling secret";
    EXPECT_EQ(Poll(code.session), 202);
    ASSERT_EQ(ConfirmOnPhone(*http_, svc_->BaseUrl(), code.path).status, 200);
    HttpResult onlooker = Post("/ott/v1/get_wxpublic_code_result", {{"session", seen}});
    EXPECT_EQ(onlooker.status, 404);
    EXPECT_EQ(onlooker.body.find("token"), std::string::npos);
    HttpResult tv = Post("/ott/v1/get_wxpublic_code_result", {{"session", code.session}});
    ASSERT_EQ(tv.status, 200) << "the TV still gets its login";
    EXPECT_GT(json::parse(tv.body).at("account_id").get<int64_t>(), 0);
  }
}

// Another site's page posting the confirm form from the parent's phone: with the phone's cookie
// it would log that site's TV into the child's account; without it, it would make an account
// and plant its cookie on the phone.
TEST_F(ServiceTest, ConfirmationsThatDidNotComeFromThePhonePageAreRefused) {
  StartWith();
  Login child = QrLogin();
  ASSERT_FALSE(child.phone_cookie.empty());
  const std::string other_port = "https://127.0.0.1:" + std::to_string(svc_->Port() == 1 ? 2 : svc_->Port() - 1);
  struct Case {
    const char* name;
    bool with_page_token;   // the attacker opened the page itself and copies its token
    bool with_form_cookie;  // the form cookie of that page (which the parent's phone never got)
    std::vector<std::string> headers;
  } cases[] = {
      {"a bare post", false, false, {}},
      {"the page's token without its cookie", true, false, {}},
      {"the page's token from another origin", true, false, {"Origin: https://elsewhere.example"}},
      {"token and cookie, another site's origin", true, true, {"Origin: https://elsewhere.example"}},
      {"token and cookie, another port of this host", true, true,
       {"Origin: " + other_port, "Sec-Fetch-Site: same-site"}},
      {"token and cookie, a cross-site fetch", true, true, {"Sec-Fetch-Site: cross-site"}},
      {"token and cookie, an opaque origin", true, true, {"Origin: null"}},
  };
  for (const auto& tc : cases) {
    for (const std::string& phone_cookie : {child.phone_cookie, std::string()}) {
      const std::string what = std::string(tc.name) + (phone_cookie.empty() ? ", no phone cookie" : ", phone cookie");
      Code attacker_tv = NewCode();
      LoginPage attacker_page = OpenLoginPage(*http_, attacker_tv.path);
      ASSERT_EQ(attacker_page.page.status, 200) << what;
      std::string token = tc.with_page_token ? attacker_page.form_token : "";
      std::string cookies = tc.with_form_cookie ? attacker_page.form_cookie : "";
      if (!phone_cookie.empty()) cookies += (cookies.empty() ? "" : "; ") + phone_cookie;
      HttpResult r = PostConfirm(*http_, attacker_tv.path, token, cookies, tc.headers);
      EXPECT_EQ(r.status, 403) << what;
      EXPECT_NE(r.body.find("id=\"refused\""), std::string::npos) << what;
      EXPECT_EQ(r.Header("Set-Cookie"), "") << what << ": no cookie planted";
      EXPECT_EQ(Poll(attacker_tv.session), 202) << what << ": the TV was not logged in";
    }
  }
  EXPECT_FALSE(AccountExists(child.account_id + 1)) << "no account was made";
  // The same kind of login confirmed from its own page on the phone goes through.
  Code tv = NewCode();
  HttpResult ok = ConfirmOnPhone(*http_, svc_->BaseUrl(), tv.path, child.phone_cookie);
  ASSERT_EQ(ok.status, 200) << ok.body;
  HttpResult login = Post("/ott/v1/get_wxpublic_code_result", {{"session", tv.session}});
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(json::parse(login.body).at("account_id"), child.account_id);
}

// A page reached by a link on another site comes without the phone's Strict cookie, so it offers
// to make a new learner; the confirmation, sent by the page itself, does carry the cookie. The
// TV must not then be given the learner the page did not show (a stranger's "log my TV in" link
// would get the child's progress): the phone is shown the page again, for the learner it has
// now, and only a confirmation of that page logs the TV in. The same the other way round.
TEST_F(ServiceTest, AConfirmationLogsInOnlyTheLearnerItsPageShowed) {
  StartWith();
  Login child = QrLogin();
  ASSERT_FALSE(child.phone_cookie.empty());
  const std::vector<std::string> same_origin = {"Origin: " + svc_->BaseUrl(), "Sec-Fetch-Site: same-origin"};
  struct Case {
    const char* name;
    bool page_with_cookie, confirm_with_cookie;
    const char* page_says;  // what the page showed, then what the page shown again says
    const char* again_says;
  } cases[] = {
      {"page without the cookie, confirmation with it", false, true, "创建学习账号", "已关联学习者"},
      {"page with the cookie, confirmation without it", true, false, "已关联学习者", "创建学习账号"},
  };
  for (const auto& tc : cases) {
    Code tv = NewCode();
    ASSERT_EQ(Poll(tv.session), 202);
    LoginPage page = OpenLoginPage(*http_, tv.path, tc.page_with_cookie ? child.phone_cookie : "");
    ASSERT_EQ(page.page.status, 200) << tc.name;
    EXPECT_NE(page.page.body.find(tc.page_says), std::string::npos) << tc.name;
    std::string cookies = page.form_cookie + (tc.confirm_with_cookie ? "; " + child.phone_cookie : "");
    HttpResult r = PostConfirm(*http_, tv.path, page.form_token, cookies, same_origin);
    EXPECT_EQ(r.status, 409) << tc.name << ": " << r.body;
    EXPECT_EQ(r.body.find("登录成功"), std::string::npos) << tc.name;
    EXPECT_NE(r.body.find(tc.again_says), std::string::npos) << tc.name;
    EXPECT_EQ(Poll(tv.session), 202) << tc.name << ": the TV was not logged in";
    EXPECT_FALSE(AccountExists(child.account_id + 1)) << tc.name << ": no account was made";
    // The page shown again, confirmed as it now stands, goes through.
    LoginPage again;
    const std::string field = "name=\"form_token\" value=\"";
    size_t at = r.body.find(field);
    ASSERT_NE(at, std::string::npos) << tc.name;
    at += field.size();
    again.form_token = r.body.substr(at, r.body.find('"', at) - at);
    std::string set_cookie = r.Header("Set-Cookie");
    again.form_cookie = set_cookie.substr(0, set_cookie.find(';'));
    ASSERT_EQ(again.form_cookie.rfind("tavi_form=", 0), 0u) << tc.name;
    HttpResult ok = PostConfirm(*http_, tv.path, again.form_token,
                                again.form_cookie + (tc.confirm_with_cookie ? "; " + child.phone_cookie : ""),
                                same_origin);
    ASSERT_EQ(ok.status, 200) << tc.name << ": " << ok.body;
    HttpResult login = Post("/ott/v1/get_wxpublic_code_result", {{"session", tv.session}});
    ASSERT_EQ(login.status, 200) << tc.name;
    int64_t account = json::parse(login.body).at("account_id").get<int64_t>();
    if (tc.confirm_with_cookie) EXPECT_EQ(account, child.account_id) << tc.name;
    else EXPECT_EQ(account, child.account_id + 1) << tc.name << ": a new learner, as the page said";
  }
}

TEST_F(ServiceTest, PhonePageCookiesAreStrictAndThePageIsNeverFramed) {
  StartWith();
  Code code = NewCode();
  LoginPage page = OpenLoginPage(*http_, code.path);
  ASSERT_EQ(page.page.status, 200);
  EXPECT_GE(page.form_token.size(), 32u);
  std::string form_cookie = page.page.Header("Set-Cookie");
  for (const std::string& attribute : {"Path=" + code.path + ";", std::string("Max-Age=600"), std::string("Secure"),
                                       std::string("HttpOnly"), std::string("SameSite=Strict")}) {
    EXPECT_NE(form_cookie.find(attribute), std::string::npos) << form_cookie << " lacks " << attribute;
  }
  EXPECT_EQ(page.page.Header("Content-Security-Policy"), "frame-ancestors 'none'");
  EXPECT_EQ(page.page.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(OpenLoginPage(*http_, code.path).form_token == page.form_token, false) << "a new token for each page";
  HttpResult done = ConfirmOnPhone(*http_, svc_->BaseUrl(), code.path);
  ASSERT_EQ(done.status, 200);
  std::string phone_cookie = done.Header("Set-Cookie");
  for (const char* attribute : {"Path=/ott/scan;", "Secure", "HttpOnly", "SameSite=Strict"}) {
    EXPECT_NE(phone_cookie.find(attribute), std::string::npos) << phone_cookie << " lacks " << attribute;
  }
}

// The TV polls about once a second while its login panel is open. Waits out the real limit.
TEST_F(ServiceTest, APhoneCannotConfirmALoginTheTvLeft) {
  StartWith();
  Login before = QrLogin();
  Code opened_late = NewCode(), opened_early = NewCode(), still_waiting = NewCode();
  for (const Code* c : {&opened_late, &opened_early, &still_waiting}) EXPECT_EQ(Poll(c->session), 202);
  LoginPage early = OpenLoginPage(*http_, opened_early.path);
  ASSERT_EQ(early.page.status, 200);
  // Two of the TVs leave their panels; the third keeps polling.
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(16500)) {
    EXPECT_EQ(Poll(still_waiting.session), 202);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }

  HttpResult late_page = http_->Get(opened_late.path);
  EXPECT_EQ(late_page.status, 410);
  EXPECT_NE(late_page.body.find("电视已不在等待"), std::string::npos);
  EXPECT_EQ(late_page.body.find("确认登录"), std::string::npos) << "nothing to confirm";
  HttpResult early_confirm = PostConfirm(*http_, opened_early.path, early.form_token, early.form_cookie,
                                         {"Origin: " + svc_->BaseUrl(), "Sec-Fetch-Site: same-origin"});
  EXPECT_EQ(early_confirm.status, 410);
  EXPECT_NE(early_confirm.body.find("电视已不在等待"), std::string::npos);
  EXPECT_EQ(early_confirm.body.find("登录成功"), std::string::npos);
  EXPECT_EQ(early_confirm.Header("Set-Cookie"), "");
  EXPECT_FALSE(AccountExists(before.account_id + 1)) << "no account was made";
  // Nothing was confirmed: a TV coming back to either would still be waiting.
  EXPECT_EQ(Poll(opened_early.session), 202);
  EXPECT_EQ(Poll(opened_late.session), 202);

  HttpResult waiting = ConfirmOnPhone(*http_, svc_->BaseUrl(), still_waiting.path);
  ASSERT_EQ(waiting.status, 200) << "a TV that kept polling is still waiting";
  HttpResult login = Post("/ott/v1/get_wxpublic_code_result", {{"session", still_waiting.session}});
  ASSERT_EQ(login.status, 200);
  EXPECT_EQ(json::parse(login.body).at("account_id").get<int64_t>(), before.account_id + 1);
}

// A URL is drawn only if scheme, host, port and path fit this service and the session is live. The
// cases change one of these at a time, all but the first ending in 403.
TEST_F(ServiceTest, ProxyDrawsOnlyLiveLoginUrlsOfThisService) {
  StartWith();
  json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  std::string session = c["session"];
  // Any port other than the service's own will do: 1, or 2 should the service itself be on 1.
  const std::string other_port = "https://127.0.0.1:" + std::to_string(svc_->Port() == 1 ? 2 : 1);
  struct Case {
    std::string url;
    int status;
  } cases[] = {
      {c["url"], 200},
      {"https://example.com/ott/scan/" + session, 403},
      {other_port + "/ott/scan/" + session, 403},
      {"http://127.0.0.1:" + std::to_string(svc_->Port()) + "/ott/scan/" + session, 403},
      {svc_->BaseUrl() + "/ott/scan/unknownsession", 403},
      {svc_->BaseUrl() + "/ott/scan/" + session + "/../../etc/passwd", 403},
      {svc_->BaseUrl() + "/ott/scan/", 403},
      {"file:///etc/passwd", 403},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(Post("/ott/v1/proxy", {{"url", tc.url}}).status, tc.status) << tc.url;
  }
  // A url of the wrong type, or none, is a malformed request and gets 400; 403 is for well-formed
  // strings that are refused.
  EXPECT_EQ(Post("/ott/v1/proxy", {{"url", 5}}).status, 400);
  EXPECT_EQ(Post("/ott/v1/proxy", json::object()).status, 400);
}

// Two accounts are needed so that a token that is valid, but belongs to somebody else, can be
// tried both ways round.
TEST_F(ServiceTest, ReLoginChecksTheCredential) {
  StartWith();
  Login a = QrLogin();
  Login b = QrLogin();
  // Right types with wrong values give 401, even for an empty token or an account that does not
  // exist. A missing field or a wrong type gives 400, such as an account id sent as a string.
  struct Case {
    json body;
    int status;
  } cases[] = {
      {{{"account_id", a.account_id}, {"token", a.token}}, 200},
      {{{"account_id", a.account_id}, {"token", a.token + "x"}}, 401},
      {{{"account_id", a.account_id}, {"token", b.token}}, 401},
      {{{"account_id", b.account_id}, {"token", a.token}}, 401},
      {{{"account_id", 999999}, {"token", a.token}}, 401},
      {{{"account_id", a.account_id}, {"token", ""}}, 401},
      {{{"account_id", std::to_string(a.account_id)}, {"token", a.token}}, 400},
      {{{"account_id", a.account_id}, {"token", 12}}, 400},
      {{{"account_id", a.account_id}}, 400},
      {{{"token", a.token}}, 400},
  };
  for (const auto& tc : cases) {
    HttpResult r = Post("/ott/v1/login", tc.body);
    EXPECT_EQ(r.status, tc.status) << tc.body.dump();
    // Refused logins have no credentials to look at.
    if (r.status != 200) continue;
    json j = json::parse(r.body);
    EXPECT_EQ(j.at("account_id"), a.account_id);
    // Logging in again keeps the long-lived token and only adds a session, so the TV need not
    // store a new token.
    EXPECT_EQ(j.at("token"), a.token);
    std::string fresh = j.at("session_token");
    EXPECT_NE(fresh, a.session_token);
    // Both the old and the new session work.
    for (const auto& st : {fresh, a.session_token}) {
      HttpResult info = Post("/ott/v1/get_account_info", {{"session_token", st}, {"app_tag", "TAVI"}});
      EXPECT_EQ(info.status, 200);
      EXPECT_EQ(json::parse(info.body).at("account_id"), a.account_id);
    }
  }
}

// The code is made by the command-line tool while the service is running on the same data, then
// traded for credentials over HTTP.
TEST_F(ServiceTest, AuthorisationCodesLogInOnceAndOnlyForKnownAccounts) {
  StartWith();
  Login a = QrLogin();
  std::string out;
  ASSERT_EQ(svc_->RunTool({"mint-code", std::to_string(a.account_id), "--data-dir", svc_->DataDir()}, out), 0);
  // The tool prints the code on its first line; the line end must not become part of it.
  std::string code = out.substr(0, out.find('\n'));
  ASSERT_GE(code.size(), 16u);

  HttpResult r = Post("/ott/v1/login", {{"app_tag", "TAVI"}, {"weixin_code", code}});
  ASSERT_EQ(r.status, 200) << r.body;
  json j = json::parse(r.body);
  EXPECT_EQ(j.at("account_id"), a.account_id);
  // The new credential works for a later ReLogin.
  EXPECT_EQ(Post("/ott/v1/login", {{"account_id", a.account_id}, {"token", j.at("token")}}).status, 200);

  // The same code that worked above is now refused exactly like one that was made up.
  EXPECT_EQ(Post("/ott/v1/login", {{"app_tag", "TAVI"}, {"weixin_code", code}}).status, 401) << "one use";
  EXPECT_EQ(Post("/ott/v1/login", {{"app_tag", "TAVI"}, {"weixin_code", "made-up"}}).status, 401);
  EXPECT_EQ(Post("/ott/v1/login", {{"app_tag", "TAVI"}, {"weixin_code", 7}}).status, 400);
  // An account that does not exist makes the tool exit with 1, so a code is never tied to nobody.
  EXPECT_EQ(svc_->RunTool({"mint-code", "424242", "--data-dir", svc_->DataDir()}, out), 1);
}

// The two credentials are not interchangeable: a valid `token` sent as the session token gets 401.
// A null counts as a wrong type and gets 400, like a missing field.
TEST_F(ServiceTest, AccountInfoNeedsALiveSession) {
  StartWith();
  Login a = QrLogin();
  struct Case {
    json body;
    int status;
  } cases[] = {
      {{{"session_token", a.session_token}, {"app_tag", "TAVI"}}, 200},
      {{{"session_token", a.token}, {"app_tag", "TAVI"}}, 401},
      {{{"session_token", "nonsense"}, {"app_tag", "TAVI"}}, 401},
      {{{"session_token", nullptr}, {"app_tag", "TAVI"}}, 400},
      {{{"app_tag", "TAVI"}}, 400},
  };
  for (const auto& tc : cases) EXPECT_EQ(Post("/ott/v1/get_account_info", tc.body).status, tc.status) << tc.body.dump();
}

// Writes overlapping keys for two accounts and reads each back, so a value stored without regard
// to the account would turn up under the wrong learner.
TEST_F(ServiceTest, KeyDataIsKeptPerAccount) {
  StartWith();
  Login a = QrLogin();
  Login b = QrLogin();
  auto set = [&](const Login& who, const std::string& key, const std::string& data) {
    return Post("/ott/v1/set_key_data",
                {{"session_token", who.session_token}, {"app_tag", "TAVI"}, {"key", key}, {"data", data}});
  };
  auto get = [&](const Login& who, const std::string& key) {
    return Post("/ott/v1/get_key_data", {{"session_token", who.session_token}, {"app_tag", "TAVI"}, {"key", key}});
  };
  // A key that was never written gives 204, which differs from 200 with an empty value.
  EXPECT_EQ(get(a, "now_day").status, 204);
  ASSERT_EQ(set(a, "now_day", "5").status, 200);
  ASSERT_EQ(set(a, "card_old_list", "[3,17,42]").status, 200);
  ASSERT_EQ(set(b, "now_day", "2").status, 200);
  // The second write replaces the 5 stored above, so the table expects 6 for this account and an
  // untouched 2 for the other.
  ASSERT_EQ(set(a, "now_day", "6").status, 200);
  // Quotes, a backslash, a newline and multi-byte text all need care on the way through JSON.
  // Escaping once too often or too seldom would change the value.
  const std::string chinese = "学习进度 \"quoted\" \\ 和换行\n";
  ASSERT_EQ(set(b, "before_time", chinese).status, 200);

  struct Case {
    const Login* who;
    std::string key;
    int status;
    std::string body;
  } cases[] = {
      {&a, "now_day", 200, "6"},
      {&a, "card_old_list", 200, "[3,17,42]"},
      {&a, "before_time", 204, ""},
      {&b, "now_day", 200, "2"},
      {&b, "card_old_list", 204, ""},
      {&b, "before_time", 200, chinese},
  };
  for (const auto& tc : cases) {
    HttpResult r = get(*tc.who, tc.key);
    EXPECT_EQ(r.status, tc.status) << tc.key;
    EXPECT_EQ(r.body, tc.body) << tc.key;
  }
  // The value comes back as raw UTF-8 text, not as JSON.
  EXPECT_NE(get(b, "before_time").Header("Content-Type").find("text/plain"), std::string::npos);
}

// Covers both sides of each size limit, then checks that a refused write leaves the stored value
// alone.
TEST_F(ServiceTest, KeyDataRefusesBadSessionsAndOversizedValues) {
  StartWith();
  Login a = QrLogin();
  auto set = [&](const std::string& st, const std::string& key, const std::string& data) {
    return Post("/ott/v1/set_key_data", {{"session_token", st}, {"app_tag", "TAVI"}, {"key", key}, {"data", data}})
        .status;
  };
  // Values may have 65536 bytes and keys 128; one more gives 413. An empty key is malformed, hence
  // 400. The first two rows share key "k", and the read after the loop relies on no later row
  // writing that key for this session.
  struct Case {
    std::string session;
    std::string key;
    size_t data_size;
    int status;
  } cases[] = {
      {a.session_token, "k", 65536, 200},
      {a.session_token, "k", 65537, 413},
      {a.session_token, std::string(128, 'k'), 1, 200},
      {a.session_token, std::string(129, 'k'), 1, 413},
      {a.session_token, "", 1, 400},
      {"bad", "k", 1, 401},
      {a.token, "k", 1, 401},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(set(tc.session, tc.key, std::string(tc.data_size, 'v')), tc.status)
        << tc.key.size() << " " << tc.data_size;
  }
  EXPECT_EQ(Post("/ott/v1/get_key_data", {{"session_token", "bad"}, {"app_tag", "TAVI"}, {"key", "k"}}).status, 401);
  HttpResult big = Post("/ott/v1/get_key_data", {{"session_token", a.session_token}, {"app_tag", "TAVI"}, {"key", "k"}});
  EXPECT_EQ(big.status, 200);
  // Only the 65536-byte write succeeded for this key. The next row's 65537 bytes must neither
  // replace nor extend it.
  EXPECT_EQ(big.body, std::string(65536, 'v')) << "the refused write left the earlier value";
  EXPECT_EQ(Post("/ott/v1/set_key_data", {{"session_token", a.session_token}, {"key", "k"}, {"data", 5}}).status, 400);
}

// Versions compare number by number and not as text: 1.0.9 is older than 1.0.10 although it sorts
// after it. Missing parts do not make a version old, as 1.1 and 2 both count as newer.
TEST_F(ServiceTest, CheckNewAnnouncesOnlyNewerVersions) {
  StartWith({"--latest-version", "1.0.10", "--notice-text", "新版本 1.0.10 已发布"});
  struct Case {
    std::string app_version;
    int status;
  } cases[] = {{"1.0.4", 200}, {"1.0.9", 200}, {"0.9", 200}, {"1.0.10", 204}, {"1.0.11", 204}, {"1.1", 204}, {"2", 204}};
  for (const auto& tc : cases) {
    HttpResult r = Post("/ott/v2/check_new", {{"app_tag", "TAVI"},
                                               {"app_version", tc.app_version},
                                               {"channel_tag", "Pilo"},
                                               {"platform_tag", "OTT"}});
    EXPECT_EQ(r.status, tc.status) << tc.app_version;
    // The notice is the whole body, as plain text; a 204 carries none.
    EXPECT_EQ(r.body, tc.status == 200 ? "新版本 1.0.10 已发布" : "") << tc.app_version;
  }
  // Without app_version there is nothing to compare, so the request is malformed.
  EXPECT_EQ(Post("/ott/v2/check_new", {{"app_tag", "TAVI"}}).status, 400);
}

// With no latest version configured, even a very old client hears nothing.
TEST_F(ServiceTest, CheckNewWithoutALatestVersionAnnouncesNothing) {
  StartWith();
  EXPECT_EQ(Post("/ott/v2/check_new", {{"app_tag", "TAVI"}, {"app_version", "0.0.1"}, {"channel_tag", "Pilo"},
                                       {"platform_tag", "OTT"}})
                .status,
            204);
}

// Adds one large and one empty asset to a running service. They are written after StartWith, so
// these tests also need the service to pick up a catalog that changed while it was running.
class AssetTest : public ServiceTest {
 protected:
  void SetUp() override {
    StartWith();
    svc_->AddAsset(kPath, bytes_);
    svc_->AddAsset("TAVI/v1.0.1/words/empty.ab", "");
  }
  static constexpr const char* kPath = "TAVI/v1.0.1/words/contents.ab";
  // Seeded bytes with no pattern, so a slice taken from the wrong offset does not match by chance.
  const std::string bytes_ = RandomBytes(300000, 7);
};

TEST_F(AssetTest, InfoDescribesKnownAssets) {
  HttpResult r = Post("/ott/v2/get_asset_info2", {{"app_version", "TAVI-1.0.4"},
                                                   {"deviceModel", "test"},
                                                   {"operatingSystem", "Linux"},
                                                   {"asset_path", kPath}});
  ASSERT_EQ(r.status, 200) << r.body;
  json j = json::parse(r.body);
  EXPECT_EQ(j.at("url"), svc_->BaseUrl() + "/assets/" + kPath);
  EXPECT_EQ(j.at("size"), 300000);
  std::string md5 = j.at("md5");
  EXPECT_EQ(md5.size(), 32u);

  // Follows the URL from the answer, which shows that the description leads to the very bytes that
  // were added.
  HttpResult whole = http_->Get(j["url"].get<std::string>().substr(svc_->BaseUrl().size()));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body, bytes_);

  // catalog.json does exist in the content directory but is not listed in itself, so it is as
  // unknown as a path that was never there. An empty path is still a string and gets 404; leaving
  // the field out gets 400.
  for (const char* unknown : {"TAVI/v9/none.ab", "../catalog.json", "", "catalog.json"}) {
    EXPECT_EQ(Post("/ott/v2/get_asset_info2", {{"app_version", "TAVI-1.0.4"}, {"asset_path", unknown}}).status, 404)
        << unknown;
  }
  EXPECT_EQ(Post("/ott/v2/get_asset_info2", {{"app_version", "TAVI-1.0.4"}}).status, 400);
}

// Checks open-ended ranges, the form a client uses to resume a broken download.
TEST_F(AssetTest, RangedReadsServeTheRestOfTheFile) {
  const long size = static_cast<long>(bytes_.size());
  // The file has 300000 bytes, so the last valid start is 299999 and returns one byte. A start of
  // 300000 is already past the end and gives 416.
  struct Case {
    std::string range;
    long status;
    long first;  // expected slice start, -1 for none
  } cases[] = {
      {"", 200, 0},
      {"bytes=0-", 206, 0},
      {"bytes=400-", 206, 400},
      {"bytes=150000-", 206, 150000},
      {"bytes=" + std::to_string(size - 1) + "-", 206, size - 1},
      {"bytes=" + std::to_string(size) + "-", 416, -1},
      {"bytes=" + std::to_string(size + 100) + "-", 416, -1},
  };
  for (const auto& tc : cases) {
    std::vector<std::string> headers;
    // The first row sends no Range header and expects the whole file with a plain 200.
    if (!tc.range.empty()) headers.push_back("Range: " + tc.range);
    HttpResult r = http_->Get(std::string("/assets/") + kPath, headers);
    EXPECT_EQ(r.status, tc.status) << tc.range;
    if (tc.first < 0) {
      EXPECT_EQ(r.Header("Content-Range"), "bytes */" + std::to_string(size)) << tc.range;
      continue;
    }
    EXPECT_EQ(r.body, bytes_.substr(tc.first)) << tc.range;
    if (tc.status == 206) {
      // Both ends are inclusive: a start of 400 gives "bytes 400-299999/300000".
      EXPECT_EQ(r.Header("Content-Range"),
                "bytes " + std::to_string(tc.first) + "-" + std::to_string(size - 1) + "/" + std::to_string(size));
    }
  }
  // An empty file is a normal answer with an empty body, not a missing asset.
  HttpResult empty = http_->Get("/assets/TAVI/v1.0.1/words/empty.ab");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "");
}

// Puts a file next to the content directory and tries to reach it by dot segments, encoded dots
// and slashes, absolute paths and symbolic links, both as a download and through the asset
// description.
TEST_F(AssetTest, PathsOutsideTheContentDirectoryAreRefused) {
  namespace fs = std::filesystem;
  std::ofstream(svc_->Root() + "/outside.txt") << "secret";
  fs::create_symlink(svc_->Root() + "/outside.txt", svc_->ContentDir() + "/TAVI/v1.0.1/link.ab");
  // This link makes the parent directory appear inside the content tree, so the path to the file
  // needs no dot segment at all.
  fs::create_directory_symlink(svc_->Root(), svc_->ContentDir() + "/TAVI/up");
  svc_->AddAsset("TAVI/v1.0.1/dummy.ab", "x");  // rewrites the catalog; now list the links too
  {
    // The links and the outside path are spliced in before the array's closing bracket, so a
    // refusal cannot come merely from their being unlisted. The size 6 is the true length of
    // "secret". This has to follow the last AddAsset, which would write the catalog anew.
    std::string cat = Slurp(svc_->ContentDir() + "/catalog.json");
    cat.insert(cat.rfind(']'), ",{\"path\":\"TAVI/v1.0.1/link.ab\",\"size\":6,\"md5\":\"x\"}"
                               ",{\"path\":\"../outside.txt\",\"size\":6,\"md5\":\"x\"}");
    std::ofstream(svc_->ContentDir() + "/catalog.json") << cat;
  }
  for (const char* path : {"/assets/../outside.txt", "/assets/TAVI/../../outside.txt", "/assets/%2e%2e/outside.txt",
                           "/assets/TAVI/%2E%2E/%2E%2E/outside.txt", "/assets//etc/passwd", "/assets/%2Fetc%2Fpasswd",
                           "/assets/TAVI/v1.0.1/link.ab", "/assets/TAVI/up/outside.txt", "/assets/TAVI/v1.0.1",
                           "/assets/TAVI/v1.0.1/words/contents.ab%00"}) {
    HttpResult r = http_->Get(path);
    EXPECT_EQ(r.status, 404) << path;
    // Checked besides the status, since an error answer could still carry the file's bytes.
    EXPECT_EQ(r.body.find("secret"), std::string::npos) << path;
  }
  // Being listed in the catalog is not enough: the description is refused as well.
  for (const char* asset : {"TAVI/v1.0.1/link.ab", "../outside.txt"}) {
    EXPECT_EQ(Post("/ott/v2/get_asset_info2", {{"app_version", "TAVI-1.0.4"}, {"asset_path", asset}}).status, 404)
        << asset;
  }
  // Shows that the edited catalog still parses; otherwise the 404s above would prove nothing.
  EXPECT_EQ(http_->Get("/assets/TAVI/v1.0.1/dummy.ab").body, "x") << "a plain asset still works";
}

// Builds a valid batch of `n` entries. The first one has user -1, an empty message and the given
// tag, and the rest are page_reading entries for user 12. `n` must not pass 10, because the index
// fills a single digit of the seconds.
json TraceBatch(int n, const std::string& first_tag) {
  json traces = json::array();
  for (int i = 0; i < n; ++i) {
    traces.push_back({{"create_time", "2024-05-01T08:00:0" + std::to_string(i) + "Z"},
                      {"trace_type", 0},
                      {"user_type", i == 0 ? -1 : 0},
                      {"user_id", i == 0 ? -1 : 12},
                      {"tags", i == 0 ? first_tag : "page_reading"},
                      {"msg", i == 0 ? "" : R"({"info":"","duration":3.5,"unit":"u1"})"},
                      {"att", ""}});
  }
  return {{"device_id", "dev-1"}, {"device_info", "DM:x\nDN:y"}, {"app_info", "TAVI;1.0.4;Pilo;OTT"}, {"traces", traces}};
}

// Stores 3 + 1 entries and asks for the last 2. They come oldest first and cross the batch border:
// the third entry of the first batch, then "quit".
TEST_F(ServiceTest, TraceBatchesAreStoredAndListed) {
  StartWith();
  ASSERT_EQ(Post("/tracer/v1/upload2_h", TraceBatch(3, "app_start")).status, 200);
  ASSERT_EQ(Post("/tracer/v1/upload2_h", TraceBatch(1, "quit")).status, 200);
  std::string out;
  ASSERT_EQ(svc_->RunTool({"traces", "--last", "2", "--data-dir", svc_->DataDir()}, out), 0);
  std::vector<json> lines;
  std::stringstream ss(out);
  // The tool prints one JSON object per line, so each line is parsed by itself.
  for (std::string line; std::getline(ss, line);) lines.push_back(json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("tags"), "page_reading");
  EXPECT_EQ(lines[0].at("user_id"), 12);
  // `msg` is itself JSON text and must come back as the same string, neither parsed nor
  // reformatted.
  EXPECT_EQ(lines[0].at("msg"), R"({"info":"","duration":3.5,"unit":"u1"})");
  EXPECT_EQ(lines[1].at("tags"), "quit");
  EXPECT_EQ(lines[1].at("device_id"), "dev-1");
  EXPECT_EQ(lines[1].at("app_info"), "TAVI;1.0.4;Pilo;OTT");
}

// Each broken batch starts from a valid one and spoils a single thing: a type, a missing field, or
// the list itself. The refusal can then have no other cause.
TEST_F(ServiceTest, MalformedTraceBatchesAreRefused) {
  StartWith();
  json wrong_type = TraceBatch(1, "x");
  wrong_type["traces"][0]["trace_type"] = "0";
  json missing = TraceBatch(1, "x");
  missing["traces"][0].erase("user_id");
  json not_array = TraceBatch(1, "x");
  not_array["traces"] = "none";
  // The last body is 9 MiB of spaces. It is not JSON either, yet 413 is expected, so the size has
  // to be judged before the content.
  struct Case {
    std::string body;
    int status;
  } cases[] = {
      {"{\"device_id\":", 400},        {"not json", 400}, {"[]", 400}, {wrong_type.dump(), 400},
      {missing.dump(), 400},           {not_array.dump(), 400},
      {std::string(9u << 20, ' '), 413},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(http_->Post("/tracer/v1/upload2_h", tc.body).status, tc.status) << tc.body.substr(0, 40);
  }
  // An 8 MiB batch is accepted.
  json big = TraceBatch(1, "big");
  // 8 MiB less 1000 bytes for the message leaves room for the other fields, so the whole body
  // stays just under 8 MiB.
  big["traces"][0]["msg"] = std::string((8u << 20) - 1000, 'm');
  EXPECT_EQ(http_->Post("/tracer/v1/upload2_h", big.dump()).status, 200);
  std::string out;
  svc_->RunTool({"traces", "--last", "10", "--data-dir", svc_->DataDir()}, out);
  // The tool prints one line per entry and the large batch holds one entry. A second line would
  // mean that a refused batch was stored in part.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "only the good batch was stored";
}

// Sends each body to each path that needs JSON, and also a request with no body. A crash on one of
// them would make the requests after it fail too.
TEST_F(ServiceTest, BadBodiesGet400AndTheServiceKeepsAnswering) {
  StartWith();
  const char* paths[] = {"/ott/v1/proxy",          "/ott/v1/get_wxpublic_code_result", "/ott/v1/login",
                         "/ott/v1/get_account_info", "/ott/v2/check_new",                 "/ott/v1/set_key_data",
                         "/ott/v1/get_key_data",     "/ott/v2/get_asset_info2",           "/tracer/v1/upload2_h"};
  // Besides broken syntax there is valid JSON that is not an object, fields of the wrong type,
  // bytes that are not UTF-8, a number too large for a double, and 2^64 - 1, which does not fit a
  // signed 64-bit account id.
  const char* bodies[] = {"", "{", "null", "[1,2]", "\"text\"", "{\"key\":{}}", "{\"session\":[],\"url\":1}",
                          "{\"a\":\"\xff\xfe\"}", "{\"account_id\":1e400}", "{\"account_id\":18446744073709551615}"};
  for (const char* path : paths) {
    for (const char* body : bodies) {
      HttpResult r = http_->Post(path, body);
      EXPECT_EQ(r.status, 400) << path << " " << body;
    }
    EXPECT_EQ(http_->PostNoBody(path).status, 400) << path;
  }
  // This path takes no body, which is why it is not in the list; it serves as the sign of life.
  EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 200);
}

// Makes requests that carry a session, a token, a session token and a stored value, then searches
// the log for the request lines and for those four strings.
TEST_F(ServiceTest, RequestLogHasOneLinePerRequestAndNoSecrets) {
  StartWith();
  json c = json::parse(http_->PostNoBody("/ott/v1/get_wxpublic_code").body);
  std::string session = c["session"];
  http_->Get(c["url"].get<std::string>().substr(svc_->BaseUrl().size()));
  Login a = QrLogin();
  Post("/ott/v1/login", {{"account_id", a.account_id}, {"token", a.token}});
  Post("/ott/v1/set_key_data", {{"session_token", a.session_token}, {"app_tag", "TAVI"}, {"key", "k"}, {"data", "BODYVALUE"}});
  // Once the process has been reaped, nothing more can be written to the log.
  svc_->Stop();  // flushes nothing extra, but makes the log complete
  std::string log = svc_->Log();
  EXPECT_NE(log.find("POST /ott/v1/get_wxpublic_code 200 "), std::string::npos) << log;
  // The session is part of the path, so the log has to show a star in its place.
  EXPECT_NE(log.find("GET /ott/scan/* 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /ott/scan/*/confirm 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /ott/v1/login 200 "), std::string::npos) << log;
  EXPECT_NE(log.find("POST /ott/v1/set_key_data 200 "), std::string::npos) << log;
  for (const std::string& secret : {session, a.token, a.session_token, std::string("BODYVALUE")}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "log leaks " << secret;
  }
}

// Restarts on the same directory and expects identical files, then starts a second service with
// another host name on a copy of that directory.
TEST_F(ServiceTest, CertificatesAreKeptAcrossRestartsAndCoverTheHost) {
  StartWith();
  std::string ca = Slurp(svc_->CaPath());
  std::string cert = Slurp(svc_->DataDir() + "/tls/server.pem");
  struct stat st {};
  ASSERT_EQ(stat((svc_->DataDir() + "/tls/ca-key.pem").c_str(), &st), 0);
  // The mask 077 picks the permission bits of group and others, so the file mode may be 0600 but
  // not 0640.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the CA key is private";
  ASSERT_EQ(stat((svc_->DataDir() + "/tls/server-key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
  // Start stops the running service first and keeps the directories, so this is a restart on the
  // same certificates.
  svc_->Start();
  EXPECT_EQ(Slurp(svc_->CaPath()), ca);
  EXPECT_EQ(Slurp(svc_->DataDir() + "/tls/server.pem"), cert);

  // The same data directory with another host: same CA, new certificate naming the host.
  ServiceProcess other({"--host", "tv-service.example", "--bind", "127.0.0.1"});
  other.Stop();
  // The data directory is copied before `other` starts, so it finds an existing CA there instead
  // of making its own.
  std::filesystem::copy(svc_->DataDir(), other.DataDir(), std::filesystem::copy_options::recursive);
  svc_->Stop();
  other.Start();
  EXPECT_EQ(Slurp(other.CaPath()), ca);
  FILE* f = std::fopen((other.DataDir() + "/tls/server.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  // X509_check_host returns 1 for a match, 0 for none and negative values for errors, hence the
  // comparison with exactly 1. The loopback names must stay valid beside the configured host.
  EXPECT_EQ(X509_check_host(x, "tv-service.example", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(x, "127.0.0.1", 0), 1);
  EXPECT_NE(X509_check_host(x, "elsewhere.example", 0, 0, nullptr), 1);
  X509_free(x);
  // The asset and login URLs name the configured host.
  HttpsClient c(other.BaseUrl(), other.CaPath());
  json code = json::parse(c.PostNoBody("/ott/v1/get_wxpublic_code").body);
  EXPECT_EQ(code.at("url").get<std::string>().rfind("https://tv-service.example:" + std::to_string(other.Port()) + "/", 0), 0u);
}

// Behind a balancer: every URL handed out, and the one the QR proxy accepts, is the public one,
// given on the command line or (for a unit file) in TAVI_PUBLIC_URL; the command line wins.
TEST_F(ServiceTest, IssuedAndCheckedUrlsUseThePublicUrl) {
  const std::string kPublic = "https://tv.example.test:9443";
  setenv("TAVI_PUBLIC_URL", "https://from-env.example.test", 1);
  StartWith({"--public-url", kPublic + "/"});
  unsetenv("TAVI_PUBLIC_URL");
  svc_->AddAsset("TAVI/a.ab", "abc");
  Code code = NewCode();
  ASSERT_EQ(code.url.rfind(kPublic + "/ott/scan/", 0), 0u) << code.url;
  const std::string path = code.url.substr(kPublic.size());
  const std::string own = svc_->BaseUrl() + path;
  EXPECT_EQ(Post("/ott/v1/proxy", {{"url", code.url}}).status, 200);
  EXPECT_EQ(Post("/ott/v1/proxy", {{"url", own}}).status, 403) << "the instance's own address is not the service's";
  HttpResult asset = Post("/ott/v2/get_asset_info2", {{"app_version", "TAVI-1.0.4"}, {"asset_path", "TAVI/a.ab"}});
  ASSERT_EQ(asset.status, 200) << asset.body;
  EXPECT_EQ(json::parse(asset.body).at("url"), kPublic + "/assets/TAVI/a.ab");
  // The phone's form comes from the public origin.
  EXPECT_EQ(ConfirmOnPhone(*http_, kPublic, path).status, 200);
  // A balancer passing TLS through shows the instances' certificate under the public name.
  FILE* f = std::fopen((svc_->DataDir() + "/tls/server.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_check_host(x, "tv.example.test", 0, 0, nullptr), 1);
  X509_free(x);

  // From the environment alone.
  setenv("TAVI_PUBLIC_URL", "https://from-env.example.test", 1);
  ServiceProcess env_only;
  env_only.Start();
  unsetenv("TAVI_PUBLIC_URL");
  HttpsClient c(env_only.BaseUrl(), env_only.CaPath());
  std::string url = json::parse(c.PostNoBody("/ott/v1/get_wxpublic_code").body).at("url");
  EXPECT_EQ(url.rfind("https://from-env.example.test/ott/scan/", 0), 0u) << url;
}

// The client trusts the system's authorities instead of the service's own CA. The handshake fails,
// so there is a curl error and no HTTP status.
TEST_F(ServiceTest, ConnectionsFailWithoutTrustingTheServiceCa) {
  StartWith();
  std::ofstream(svc_->Root() + "/other-ca.pem") << "";
  HttpsClient untrusted(svc_->BaseUrl(), "/etc/ssl/certs/ca-certificates.crt");
  HttpResult r = untrusted.PostNoBody("/ott/v1/get_wxpublic_code");
  EXPECT_NE(r.curl, CURLE_OK);
  EXPECT_EQ(r.status, 0);
}

// Fault switches.

TEST_F(ServiceTest, FaultRateOneAnswersEveryRequestWith500) {
  StartWith({"--fault-rate", "1"});
  EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 500);
  EXPECT_EQ(Post("/ott/v1/get_key_data", {{"session_token", "x"}, {"key", "k"}}).status, 500);
  EXPECT_EQ(http_->Get("/assets/anything").status, 500);
}

// No latest version is set, so an answer that is not a fault is 204 and the two outcomes are easy
// to tell apart.
TEST_F(ServiceTest, FaultRateHalfAnswersAboutHalfWith500) {
  StartWith({"--fault-rate", "0.5"});
  int faults = 0, ok = 0;
  const int n = 200;
  for (int i = 0; i < n; ++i) {
    long s = http_->Post("/ott/v2/check_new", R"({"app_version":"1.0.4"})").status;
    // Each comparison adds 0 or 1. The sum check below then catches an answer that is neither 500
    // nor 204.
    faults += s == 500;
    ok += s == 204;
  }
  EXPECT_EQ(faults + ok, n);
  // 200 draws at p=0.5: outside [60, 140] has odds below 1e-8.
  EXPECT_GT(faults, 60);
  // The expected count is 100 with a standard deviation of about 7, so both bounds are more than
  // five deviations away.
  EXPECT_LT(faults, 140);
}

// Only the lower bound is checked; how much longer the answer takes depends on the machine.
TEST_F(ServiceTest, LatencyDelaysEveryAnswer) {
  StartWith({"--latency", "300"});
  auto start = std::chrono::steady_clock::now();
  HttpResult r = http_->PostNoBody("/ott/v1/get_wxpublic_code");
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(ms, 300);
}

// Downloads 2500 bytes from a service that cuts each transfer after 1000, resuming from what has
// arrived. The requests start at 0, 1000 and 2000 and bring 1000, 1000 and 500 bytes.
TEST_F(ServiceTest, CutAfterDropsDownloadsAndRangesResumeThem) {
  StartWith({"--cut-after", "1000"});
  const std::string bytes = RandomBytes(2500, 3);
  svc_->AddAsset("TAVI/a.ab", bytes);
  std::string got;
  int requests = 0;
  // The cap of 10 requests ends the loop if an answer brings no bytes.
  while (got.size() < bytes.size() && requests < 10) {
    ++requests;
    HttpResult r = http_->Get("/assets/TAVI/a.ab", {"Range: bytes=" + std::to_string(got.size()) + "-"});
    EXPECT_EQ(r.status, 206);
    // True while more than 1000 bytes are missing: at 0 and 1000 the transfer is cut, at 2000 the
    // last 500 fit and it ends normally.
    if (got.size() + 1000 < bytes.size()) {
      // The headers promise the full remainder, so curl reports the early end as a partial file
      // although the status was 206.
      EXPECT_EQ(r.curl, CURLE_PARTIAL_FILE) << "cut at " << got.size();
      EXPECT_EQ(r.body.size(), 1000u);
    } else {
      EXPECT_EQ(r.curl, CURLE_OK);
    }
    // The bytes of a cut transfer are good and are kept; their number sets the next range.
    got += r.body;
  }
  EXPECT_EQ(requests, 3);
  EXPECT_EQ(got, bytes);
  // Requests other than downloads are untouched.
  EXPECT_EQ(http_->PostNoBody("/ott/v1/get_wxpublic_code").status, 200);
}

}  // namespace
}  // namespace service_test
