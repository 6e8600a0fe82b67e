// The phone login page in a real browser: headless Chromium opens it, presses "确认登录", and the
// TV's poll then gets its login; a page of another origin posting the confirm form of a third
// login, from the same browser with and without the phone's cookie, logs nobody in.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "service/HttpsClient.h"
#include "service/ServiceProcess.h"

namespace service_test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kBrowserDir = std::string(TAVI_SOURCE_DIR) + "/tests/service/browser";

// Installs the browser driver from the lock file the first time.
void EnsureDriver() {
  if (fs::exists(kBrowserDir + "/node_modules/playwright-core/package.json")) return;
  std::string cmd = "cd '" + kBrowserDir + "' && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund >&2";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "npm ci failed in " << kBrowserDir;
}

TEST(PhonePageTest, ConfirmingInChromiumLogsTheTvInAndTheCookieKeepsTheLearner) {
  ASSERT_TRUE(fs::exists("/usr/bin/chromium") || std::getenv("TAVI_CHROMIUM")) << "chromium is not installed";
  EnsureDriver();
  if (HasFatalFailure()) return;
  ServiceProcess svc;
  svc.Start();
  HttpsClient http(svc.BaseUrl(), svc.CaPath());

  std::vector<std::string> sessions, urls;
  for (int i = 0; i < 3; ++i) {
    json c = json::parse(http.PostNoBody("/ott/v1/get_wxpublic_code").body);
    sessions.push_back(c.at("session"));
    urls.push_back(c.at("url"));
    EXPECT_EQ(http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", sessions.back()}}.dump()).status, 202);
  }

  std::string shots = std::string(TAVI_BINARY_DIR) + "/tests/service/screenshots";
  fs::create_directories(shots);
  // The third login is the other site's: its TV waits for a confirmation from the parent's phone.
  const std::string attacked_session = sessions.back(), attacked_url = urls.back();
  sessions.pop_back();
  urls.pop_back();
  std::string cmd = "node '" + kBrowserDir + "/phone-page.mjs' '" + svc.DataDir() + "/tls/server.pem' '" +
                    svc.DataDir() + "/tls/server-key.pem' '" + shots + "' '" + attacked_url + "'";
  for (const auto& u : urls) cmd += " '" + u + "'";
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << "browser run failed; service log:\n" << svc.Log();

  std::vector<int64_t> accounts;
  for (const auto& s : sessions) {
    HttpResult r = http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", s}}.dump());
    ASSERT_EQ(r.status, 200) << r.body;
    accounts.push_back(json::parse(r.body).at("account_id").get<int64_t>());
  }
  EXPECT_EQ(accounts[0], accounts[1]) << "the second confirmation from the same phone names the same learner";
  EXPECT_EQ(http.Post("/ott/v1/get_wxpublic_code_result", json{{"session", attacked_session}}.dump()).status, 202)
      << "the other site's TV is still waiting";
  std::string out;
  EXPECT_NE(svc.RunTool({"mint-code", std::to_string(accounts[0] + 1), "--data-dir", svc.DataDir()}, out), 0)
      << "one account was made, by the one phone that confirmed";
}

}  // namespace
}  // namespace service_test
